// The presence check before a sensitive transaction: the user touches the
// USB key when one is plugged in, or else pulls the card out and puts it back
// (puts it in, when none is present), each within the time given.
#include <algorithm>
#include <optional>

#include "ICCardMsgBox.h"
#include "IdemKey.h"
#include "IdemKeyMsgBox.h"
#include "LibObjectPKCS11.h"

namespace {

const char* const kTouchMessage =
    "為維護交易安全，請於 %d 秒內輕觸您的載具金屬接觸面，謝謝！\nFor security reasons, please insert the smart card in %d seconds";
const char* const kInsertMessage =
    "為維護交易安全，請於%d秒內將您的載具插入，謝謝！\nFor security reasons, please insert the smart card in %d seconds";
const char* const kPullOutMessage =
    "為維護交易安全，請於%d秒內將您的載具拔出，謝謝！\nFor security reasons, please pull out the smart card in %d seconds";
const char* const kInsertAgainMessage =
    "為維護交易安全，請於%d秒內將您的載具重新插入，謝謝！\nFor security reasons, please insert the smart card in %d seconds";

// The longest wait; 0 asks for it without an end.
constexpr int kLongestWait = 600;
// Token type 2: the PKCS#11 modules of the module list.
constexpr int kPkcs11Tokens = 2;

// The time a box gets from the seconds asked for. Below 0 it gets none and
// ends at once as timed out.
void setWaitTime(CountdownMsgBox& box, int seconds)
{
    if (seconds < 0)
        return;
    if (seconds == 0) {
        box.setTime(kLongestWait);
        box.setInfinite();
        return;
    }
    box.setTime(std::min(seconds, kLongestWait));
}

// Closes the key's connection, if the box opened one, when it goes.
class KeyConnection {
public:
    explicit KeyConnection(IdemKey& key) : key_(key) {}
    KeyConnection(const KeyConnection&) = delete;
    KeyConnection& operator=(const KeyConnection&) = delete;
    ~KeyConnection()
    {
        if (handle_)
            key_.DisconnectDevice(*handle_);
    }

    std::int64_t connect(int index, int* handle)
    {
        const std::int64_t result = key_.ConnectDevice(index, handle);
        if (result == 0)
            handle_ = *handle;
        return result;
    }

private:
    IdemKey& key_;
    std::optional<int> handle_;
};

// The key box's result. The connection closes after the box has stopped
// its poller, so the key is asked nothing once the box has ended.
int waitForTouch(IdemKey& key, int seconds, PollClock& clock)
{
    KeyConnection connection(key);
    IdemKeyMsgBox box(clock);
    box.setMsg(kTouchMessage);
    setWaitTime(box, seconds);
    box.setIdemObj({[&connection](int index, int* handle) { return connection.connect(index, handle); },
                    [&key](int handle) { return key.CheckUserTouch(handle); },
                    {}});
    const int result = box.runModal();
    box.exit();
    return result;
}

// A card box's result: waits for the card out (CardRemoved) or in.
int waitForCard(LibObjectPKCS11& token, const char* message, int awaited, int seconds, PollClock& clock)
{
    ICCardMsgBox box(clock);
    box.setMsg(message);
    setWaitTime(box, seconds);
    box.setType(awaited);
    box.setObjectPKCS11({[&token] { return token.GetCardStatus(); }, [&token] { return token.GetCardSerial(); }, {}});
    const int result = box.runModal();
    box.exit();
    return result;
}

} // namespace

int LibObjectPKCS11::presenceResult(int boxResult)
{
    errorMsg.clear();
    switch (boxResult) {
    case CountdownMsgBox::Met: errorCode = 0; break;
    case CountdownMsgBox::Cancelled: errorCode = codes::kUserCancelled; break;
    default: errorCode = codes::kPresenceTimeout; break;
    }
    return errorCode;
}

int LibObjectPKCS11::ICCardInsertCheck(int seconds)
{
    return ICCardInsertCheck(seconds, PollClock::steady());
}

int LibObjectPKCS11::ICCardInsertCheck(int seconds, PollClock& clock)
{
    if (!admit())
        return errorCode;
    IdemKey key;
    if (key.ListDevices() >= 1)
        return presenceResult(waitForTouch(key, seconds, clock));

    if (SetTokenType(kPkcs11Tokens) != 0)
        return errorCode;
    if (GetCardStatus() != 0)
        return presenceResult(waitForCard(*this, kInsertMessage, ICCardMsgBox::CardInserted, seconds, clock));
    const int pulledOut = waitForCard(*this, kPullOutMessage, ICCardMsgBox::CardRemoved, seconds, clock);
    if (pulledOut != CountdownMsgBox::Met)
        return presenceResult(pulledOut);
    return presenceResult(waitForCard(*this, kInsertAgainMessage, ICCardMsgBox::CardInserted, seconds, clock));
}
