// The exported qvd functions: argument checks and the entry guard around the
// library's procedures.
#include "ZELACARD.h"

#include <cstring>
#include <string>

#include <orvane/CEntry.h>
#include <orvane/Secret.h>

#include "BankCard.h"
#include "CardCodes.h"
#include "CardLayer.h"

namespace {

using namespace cardcmd;

// A bad argument answers the same 8216 as a null pointer caught by the functions below; other
// failures answer -1.
int entryFailure(orvane::EntryFailure failure)
{
    return failure == orvane::EntryFailure::BadArgument ? kBadInput : -1;
}

// Runs the body of an int function through the library's entry guard, with entryFailure turning a
// failure into a number. Functions that answer something else call the guard themselves.
template <class Body>
int guarded(Body&& body)
{
    return orvane::guardedEntry(std::forward<Body>(body), entryFailure);
}

} // namespace

extern "C" {

// The 8 bytes are seven characters and the closing zero. A null out is answered as null with
// nothing written.
char* qvdGetVersion(char* out)
{
    return orvane::guardedEntry(
        [out] {
            if (out != nullptr)
                std::memcpy(out, "2.0.0.1", 8);
            return out;
        },
        [](orvane::EntryFailure) -> char* { return nullptr; });
}

// A null name is treated like a reader that cannot be connected (8194), not as bad input.
int qvdConnectCard(const char* reader)
{
    return guarded([&] { return reader ? zelacard::OpenCard(reader) : static_cast<int>(kNoConnection); });
}

int qvdDisConnectCard(void)
{
    return guarded([] { return zelacard::CloseCard(); });
}

int qvdVerifyANPin(const char* pin)
{
    return guarded([&] {
        if (!pin)
            return static_cast<int>(kBadInput);
        // The PIN is held in a SecretString and handed on as a view of it, with no plain
        // std::string copy made here.
        const orvane::SecretString text(pin);
        return zelacard::VerifyANPin(text.view());
    });
}

int qvdChangeANPin(const char* oldPin, const char* newPin)
{
    return guarded([&] {
        if (!oldPin || !newPin)
            return static_cast<int>(kBadInput);
        // ChangeANPin takes std::string, so the copies are wiped by hand. The result is kept in
        // code so that the wiping comes before the return.
        std::string oldText(oldPin), newText(newPin);
        const int code = zelacard::ChangeANPin(oldText, newText);
        orvane::wipe(oldText);
        orvane::wipe(newText);
        return code;
    });
}

// Writes a full 80 bytes on success, however short the text; a smaller buffer would be overrun.
int qvdGenRandom(char* out)
{
    return guarded([&] { return out ? zelacard::GenRandom(out) : static_cast<int>(kBadInput); });
}

int qvdTermAuth(const char* keyId, const char* b64Cryptogram)
{
    return guarded([&] {
        if (!keyId || !b64Cryptogram)
            return static_cast<int>(kBadInput);
        return zelacard::TermAuth(keyId, b64Cryptogram);
    });
}

int qvdUnlockANPin(void)
{
    return guarded([] { return zelacard::UnlockPin(); });
}

int qvdResetANPin(const char* newPin)
{
    return guarded([&] {
        if (!newPin)
            return static_cast<int>(kBadInput);
        std::string text(newPin);
        // As in qvdChangeANPin, the copy is wiped before the code is returned.
        const int code = zelacard::ResetANPin(text);
        orvane::wipe(text);
        return code;
    });
}

// A caller that treats out as a string needs a zero byte of its own after the 40.
int qvdReadSN(char* out)
{
    return guarded([&] { return out ? zelacard::ReadSN(out) : static_cast<int>(kBadInput); });
}

// Select the label file before calling; nothing is selected here.
int qvdClearCard(void)
{
    return guarded([] { return zelacard::Clear8010(); });
}

int qvdGetReaderList(char* out)
{
    return guarded(
        [&] { return out ? zelacard::GetReaderList(out, zelacard::kReaderListSize) : static_cast<int>(kBadInput); });
}

// Leaves the card on a file chosen during the search, so select again before the next command that
// works on the current file.
int qvdRemoveCert(const char* cn)
{
    return guarded([&] { return cn ? zelacard::RemoveCert(cn) : static_cast<int>(kBadInput); });
}

// Closes whatever card was connected; reconnect afterwards.
int qvdCountCardConnected(void)
{
    return guarded([] { return zelacard::CountCardConnected(); });
}

int qvdConnectFirstCard(void)
{
    return guarded([] { return zelacard::ConnectFirstCard(); });
}

// Here -1 can come from a card without a known application as well as from the guard.
int qvdGetCardType(void)
{
    return guarded([] { return zelacard::GetCardType(); });
}

} // extern "C"
