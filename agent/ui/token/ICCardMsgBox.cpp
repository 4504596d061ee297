/*
 * Decides in each poll round whether the card is in the awaited state. pollRound picks the check
 * by CardStatus_; with a value that is neither state no round is met, so the box ends by cancel or
 * time.
 */
#include "ICCardMsgBox.h"

ICCardMsgBox::ICCardMsgBox(PollClock& clock) : CountdownMsgBox("ICCardMsgBox -init\n", clock) {}

bool ICCardMsgBox::pollRound()
{
    if (!pkcs11_.GetCardStatus)
        return false;
    switch (CardStatus_) {
    case CardRemoved: return cardRemoved();
    case CardInserted: return cardInserted();
    default: return false;
    }
}

bool ICCardMsgBox::cardRemoved()
{
    try {
        return pkcs11_.GetCardStatus() != 0;
    } catch (...) {
        logQueryFailure("Exception call status = pkcs11->GetCardStatus(CardStatus = 1) : ");
        return false;
    }
}

bool ICCardMsgBox::cardInserted()
{
    try {
        if (pkcs11_.GetCardStatus() != 0)
            return false;
        if (serial_.empty())
            return true;
        // Another card keeps the box waiting, and so does a set serial without a GetCardSerial
        // query.
        return pkcs11_.GetCardSerial && pkcs11_.GetCardSerial() == serial_;
    } catch (...) {
        logQueryFailure("Exception call pkcs11->GetCardStatus(CardStatus = 2) : ");
        return false;
    }
}
