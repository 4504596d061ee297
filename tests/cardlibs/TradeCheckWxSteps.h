#pragma once
// The user's part in the framework's transfer confirmation window on the
// real toolkit: pull the emulated card while the countdown runs, put it back,
// and press "確定" once it is enabled. Runs on a UserThread.
#include <stdexcept>
#include <string>

#include <support/card_emulator.h>

#include "WxTestSupport.h"

namespace orvane::test {

inline void moveCardAndConfirm(CardEmulator& card)
{
    card.remove();
    // Two ticks later the window has surely looked while the card was out.
    for (int i = 0; i < 2; ++i) {
        const std::string before = labelOf("time_input");
        waitUntil(
            "time_input", [&](wxWindow& label) { return label.GetLabel().utf8_string() != before; },
            "the countdown ticks");
    }
    card.insert(0);
    waitUntil(
        "confirm", [](wxWindow& button) { return button.IsEnabled(); }, "confirm is enabled");
    if (labelOf("confirm") != "確定")
        throw std::runtime_error("the confirm button reads " + labelOf("confirm"));
    click("confirm");
}

} // namespace orvane::test
