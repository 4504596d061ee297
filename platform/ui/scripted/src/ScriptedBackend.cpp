/*
 * Plays a modal run from a queued test script, then waits until exitModalLoop() has stored a code,
 * which the script itself may do.
 */
#include "ScriptedBackend.h"

#include "ui/ScriptedToolkit.h"

namespace ui {

ScriptedBackend::~ScriptedBackend()
{
    toolkit_.forget(window_);
}

int ScriptedBackend::runModalLoop()
{
    // A code left from an earlier run would end this one at once.
    exitCode_.reset();
    ScriptedToolkit::Script script = toolkit_.takeScript(window_);
    ScriptedWindow hands(window_);
    script(hands);
    toolkit_.waitUntil([this] { return exitCode_.has_value(); }, "modal window \"" + window_.title() + "\" to end");
    return *exitCode_;
}

void ScriptedBackend::exitModalLoop(int code)
{
    exitCode_ = code;
}

} // namespace ui
