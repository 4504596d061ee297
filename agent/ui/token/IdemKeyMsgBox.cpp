/*
 * Connects the key in prepare(), then asks for a touch in each poll round; without a handle above
 * 0 no round is met.
 */
#include "IdemKeyMsgBox.h"

IdemKeyMsgBox::IdemKeyMsgBox(PollClock& clock) : CountdownMsgBox("IdemKeyMsgBox -init\n", clock) {}

void IdemKeyMsgBox::prepare()
{
    hIdemKeyDevice_ = 0;
    int handle = 0;
    if (idemkey_.ConnectDevice && idemkey_.ConnectDevice(0, &handle) == 0)
        hIdemKeyDevice_ = handle;
}

bool IdemKeyMsgBox::pollRound()
{
    if (hIdemKeyDevice_ <= 0 || !idemkey_.CheckUserTouch)
        return false;
    const PollClock::TimePoint asked = clock().now();
    try {
        if (idemkey_.CheckUserTouch(hIdemKeyDevice_) == 0)
            return true;
        // Whole seconds, rounded down: a query of 2.7 seconds takes off 2, besides the second that
        // close() counts outside endless mode.
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(clock().now() - asked);
        wearDown(static_cast<int>(took.count()));
    } catch (...) {
        logQueryFailure("Exception call status = idemkey->CheckUserTouch() : ");
    }
    return false;
}
