#include "InProcessWx.h"

#include <cstdlib>

#include "app/DialogApp.h"
#include "support/display.h"

// GTK's own allocations that live until the process ends are not leaks of ours.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" ORVANE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

namespace orvane::test {
namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        setenv("LANG", "C.UTF-8", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        wxInit();
    }
    void TearDown() override { wxFinal(); }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace

void InProcessWx::SetUp()
{
    ORVANE_REQUIRE_DISPLAY(wxInitCheck, "no display");
}

int runWith(wxTinyDialog& dialog, const std::function<void()>& steps)
{
    dialog.CallAfter([&dialog, steps] {
        steps();
        // A step that failed leaves the dialog open: end it so the test ends.
        if (!dialog.HasEnded()) {
            ADD_FAILURE() << "the steps did not end the dialog";
            dialog.OnFailure(-1);
        }
    });
    dialog.Run();
    return wxGetErrorCode();
}

} // namespace orvane::test
