#pragma once
// The card countdown: waits until the card has been pulled out of the reader,
// or put in (when a serial number is set, that card), within the time.
#include <functional>
#include <string>

#include "CountdownMsgBox.h"

class ICCardMsgBox : public CountdownMsgBox {
public:
    enum AwaitedState { CardRemoved = 1, CardInserted = 2 };

    // What the box asks the token back-end, on its poller thread (see
    // CountdownMsgBox). Without GetCardStatus no round is ever met.
    struct CardQueries {
        std::function<int()> GetCardStatus;         // 0: a token is present
        std::function<std::string()> GetCardSerial; // UTF-8
        std::function<void()> stop;                 // optional stop hook
    };

    explicit ICCardMsgBox(PollClock& clock = PollClock::steady());

    void setType(int awaited) { CardStatus_ = awaited; }
    // For CardInserted: the card that ends the wait; empty: any card.
    void setSerial(const std::string& serial) { serial_ = serial; }
    void setObjectPKCS11(CardQueries queries)
    {
        setQueryStop(queries.stop);
        pkcs11_ = std::move(queries);
    }

private:
    bool pollRound() override;
    bool cardRemoved();
    bool cardInserted();

    int CardStatus_ = 0;
    std::string serial_;
    CardQueries pkcs11_;
};
