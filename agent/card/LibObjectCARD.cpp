/*
 * Loads the card library once per object and looks its functions up into a table of pointers. Each
 * operation then tests its own pointer and either calls the function or answers that the library
 * is missing, so a failed load needs no separate check. The calls that produce a text go through a
 * zeroed buffer, and textIn cuts out the part that was written.
 */
#include "LibObjectCARD.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "orvane/ProgramFolder.h"
#include "orvane/Secret.h"

namespace {

// Fn is deduced from the table's member, so the cast follows the library's declared signature. The
// compiler cannot check the name string against that member.
template <class Fn>
void bindName(const LibraryHandle& library, const char* name, Fn*& function)
{
    function = reinterpret_cast<Fn*>(library.symbol(name));
}

// The bytes before the first zero byte, at most the whole buffer.
std::string textIn(const std::vector<char>& buffer)
{
    // The search is bounded by the buffer, so text that fills it without a closing zero is not
    // read past the end.
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    // With a 40-byte buffer, a zero at index 16 gives length 16, and no zero at all gives 40.
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer.data()) : buffer.size();
    return std::string(buffer.data(), length);
}

} // namespace

// A path containing a slash makes dlopen open that file instead of searching the library
// directories.
LibObjectCARD::LibObjectCARD() : LibObjectCARD(orvane::libraryFolder() + "/" + kLibraryName) {}

// libraryHandle is declared before functions and so is initialised first; bind depends on that
// order. RTLD_LAZY puts off resolving the library's own function references until they are called.
LibObjectCARD::LibObjectCARD(const std::string& libraryPath)
    : libraryHandle(libraryPath, RTLD_LAZY), functions(bind(libraryHandle))
{
}

LibObjectCARD::Functions LibObjectCARD::bind(const LibraryHandle& library)
{
    Functions f;
    // Every pointer in the table starts as null, which turns each later operation into a
    // missing-library answer.
    if (!library.valid())
        return f;
    // A function added to the table needs its own line here, or its pointer stays null.
    bindName(library, "qvdGetVersion", f.qvdGetVersion);
    bindName(library, "qvdConnectCard", f.qvdConnectCard);
    bindName(library, "qvdDisConnectCard", f.qvdDisConnectCard);
    bindName(library, "qvdVerifyANPin", f.qvdVerifyANPin);
    bindName(library, "qvdChangeANPin", f.qvdChangeANPin);
    bindName(library, "qvdGenRandom", f.qvdGenRandom);
    bindName(library, "qvdTermAuth", f.qvdTermAuth);
    bindName(library, "qvdUnlockANPin", f.qvdUnlockANPin);
    bindName(library, "qvdResetANPin", f.qvdResetANPin);
    bindName(library, "qvdReadSN", f.qvdReadSN);
    bindName(library, "qvdClearCard", f.qvdClearCard);
    bindName(library, "qvdGetReaderList", f.qvdGetReaderList);
    bindName(library, "qvdRemoveCert", f.qvdRemoveCert);
    bindName(library, "qvdCountCardConnected", f.qvdCountCardConnected);
    bindName(library, "qvdConnectFirstCard", f.qvdConnectFirstCard);
    bindName(library, "qvdGetCardType", f.qvdGetCardType);
    return f;
}

// When the function is missing, the text kept from an earlier call is left as it was.
template <class Fn>
int LibObjectCARD::fillText(Fn* function, std::size_t size, std::string& kept)
{
    if (function == nullptr)
        return codes::kLibraryMissing;
    // The function receives only the pointer, so the size given by the caller must cover the most
    // it can write. Zeroing means a call that writes nothing yields an empty text.
    std::vector<char> buffer(size, '\0');
    const int result = function(buffer.data());
    // Stored before anyone looks at the result, so a failed call also replaces the earlier text.
    kept = textIn(buffer);
    return result;
}

int LibObjectCARD::ConnectFirstCard()
{
    return functions.qvdConnectFirstCard ? functions.qvdConnectFirstCard() : codes::kLibraryMissing;
}

int LibObjectCARD::ConnectCard(const std::string& readerName)
{
    return functions.qvdConnectCard ? functions.qvdConnectCard(readerName.c_str()) : codes::kLibraryMissing;
}

int LibObjectCARD::DisConnectCard()
{
    return functions.qvdDisConnectCard ? functions.qvdDisConnectCard() : codes::kLibraryMissing;
}

int LibObjectCARD::GetCardType()
{
    return functions.qvdGetCardType ? functions.qvdGetCardType() : codes::kLibraryMissing;
}

std::string LibObjectCARD::GetVersion()
{
    if (functions.qvdGetVersion == nullptr)
        return "";
    // Does not use fillText because nothing is kept and the function's result is dropped.
    std::vector<char> buffer(24, '\0');
    functions.qvdGetVersion(buffer.data());
    return textIn(buffer);
}

int LibObjectCARD::GetReaderList()
{
    return fillText(functions.qvdGetReaderList, 480, readerList);
}

int LibObjectCARD::ReadSN()
{
    return fillText(functions.qvdReadSN, 40, cardSN);
}

int LibObjectCARD::GenRandom()
{
    return fillText(functions.qvdGenRandom, 80, cardRandom);
}

int LibObjectCARD::VerifyPin(std::string pin)
{
    // The guard outlives the call, so the pointer from c_str() still shows the PIN while the
    // library reads it. The wipe also happens when the function is missing.
    const orvane::WipeOnExit wiped(pin);
    return functions.qvdVerifyANPin ? functions.qvdVerifyANPin(pin.c_str()) : codes::kLibraryMissing;
}

int LibObjectCARD::ChangePin(std::string oldPin, std::string newPin)
{
    // Each PIN needs its own guard; both copies are wiped on either path.
    const orvane::WipeOnExit wipedOld(oldPin);
    const orvane::WipeOnExit wipedNew(newPin);
    return functions.qvdChangeANPin ? functions.qvdChangeANPin(oldPin.c_str(), newPin.c_str()) : codes::kLibraryMissing;
}

int LibObjectCARD::TermAuth(const std::string& keyId, const std::string& cryptogram)
{
    return functions.qvdTermAuth ? functions.qvdTermAuth(keyId.c_str(), cryptogram.c_str()) : codes::kLibraryMissing;
}

int LibObjectCARD::UnlockANPin()
{
    return functions.qvdUnlockANPin ? functions.qvdUnlockANPin() : codes::kLibraryMissing;
}

int LibObjectCARD::ResetANPIN(std::string newPin)
{
    // Must stay above the return: a guard covers only what runs after it is made.
    const orvane::WipeOnExit wiped(newPin);
    return functions.qvdResetANPin ? functions.qvdResetANPin(newPin.c_str()) : codes::kLibraryMissing;
}
