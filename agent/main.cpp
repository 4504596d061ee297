// OrvaneAgent: the tray agent. With a display it runs on the real window
// toolkit; without one it still serves pages on the plain run loop, and every
// window a request would open answers as cancelled.
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include <platform/MainThread.h>
#include <ui/WxToolkit.h>

#include "AppDelegate.h"
#include "ProcessLifecycle.h"
#include "orvane/OpenSslMemory.h"

int main(int argc, char** argv)
{
    // System log lines go to stderr as well.
    ::openlog("OrvaneAgent", LOG_PID | LOG_PERROR, LOG_USER);
    // PINs and PFX passwords pass through OpenSSL's scratch buffers.
    if (!orvane::wipeOpenSslMemoryOnFree())
        ::syslog(LOG_WARNING, "OpenSSL memory functions not replaced");
    // Taken before the toolkit removes the arguments it understands.
    ProcessLifecycle lifecycle(std::vector<std::string>(argv, argv + argc));
    const std::unique_ptr<ui::WxToolkit> toolkit = ui::WxToolkit::open(argc, argv);

    // Never destroyed: the server thread uses the delegate until the process
    // ends, which it does through the delegate's quit or restart.
    auto* const delegate = new AppDelegate(lifecycle);
    delegate->applicationDidFinishLaunching();
    if (toolkit)
        toolkit->run();
    else
        platform::RunLoop::shared().run();
    delegate->closeAgent();
}
