#pragma once
// The USB key countdown: waits until the user touches the key's metal
// contact within the time. Time a touch query takes is taken off the time
// left, in endless mode too.
#include <cstdint>
#include <functional>

#include "CountdownMsgBox.h"

class IdemKeyMsgBox : public CountdownMsgBox {
public:
    // What the box asks the key object. ConnectDevice runs on the main thread
    // when the box is shown (it connects the first key found and, on 0,
    // stores the handle); CheckUserTouch (0: touched) on the poller thread
    // (see CountdownMsgBox). The box never disconnects the key.
    struct IdemKeyQueries {
        std::function<std::int64_t(int index, int* handle)> ConnectDevice;
        std::function<std::int64_t(int handle)> CheckUserTouch;
        std::function<void()> stop; // optional stop hook
    };

    explicit IdemKeyMsgBox(PollClock& clock = PollClock::steady());

    void setIdemObj(IdemKeyQueries idemkey)
    {
        setQueryStop(idemkey.stop);
        idemkey_ = std::move(idemkey);
    }

private:
    void prepare() override;
    bool pollRound() override;

    int hIdemKeyDevice_ = 0;
    IdemKeyQueries idemkey_;
};
