// dialoghost with the freed-block scanner linked in (see
// tests/support/freed_secret_scanner.cpp): a password typed on the keypad
// must not stay in any block the program gives back, however the dialog
// ends.
#include <gtest/gtest.h>

#include <utility>

#include "DialoghostDriver.h"
#include "support/display.h"
#include "support/freed_secrets.h"

namespace {

using orvane::test::Dialoghost;

// Letters in the alphabetical layout of mode 0, typed nowhere else.
const std::string kTyped = "vqzjxw";

// Positions on the one-password dialog (mode 0): the letter keys at keypad
// origin y 110, and the buttons.
std::pair<int, int> letterKey(int k)
{
    const int row = k < 20 ? k / 10 : 2;
    const int column = k < 20 ? k % 10 : k - 18;
    return {8 + 30 * column + 13, 110 + 30 + 30 * row + 13};
}
constexpr std::pair<int, int> kOk{297, 37};
constexpr std::pair<int, int> kCancel{297, 77};
constexpr std::pair<int, int> kBackspace{291, 213};

TEST(FreedPassword, NoFreedBlockHoldsTheTypedPasswordHoweverTheDialogEnds)
{
    ORVANE_REQUIRE_DISPLAY(orvane::test::displayAvailable(), "no display");
    struct Way {
        const char* name;
        std::pair<int, int> button;
        std::string line;
    };
    for (const Way& way : {Way{"OK", kOk, "0 , " + kTyped}, Way{"Cancel", kCancel, "5070 , (null)"}}) {
        SCOPED_TRACE(way.name);
        orvane::test::TempDir reportFolder("freed-password");
        const std::string report = reportFolder.file("report");
        Dialoghost program({"wxTestPass", "0", "2"}, true, nullptr,
                           orvane::test::freedSecretScanEnvironment({kTyped}, report), DIALOGHOST_FREE_SCAN);
        program.window("Please input password");
        // One letter too many, taken back: the backspace path too.
        for (const char letter : kTyped + "a")
            program.click(letterKey(letter - 'a').first, letterKey(letter - 'a').second);
        program.click(kBackspace.first, kBackspace.second);
        program.click(way.button.first, way.button.second);
        const orvane::test::Answer answer = program.wait();
        EXPECT_EQ(answer.line(), way.line);
        const std::vector<orvane::test::FreedSecretHit> hits = orvane::test::freedSecretHits(report);
        EXPECT_EQ(orvane::test::hitCount(hits, 0), 0u) << orvane::test::describeHits(hits, 0);
    }
}

} // namespace
