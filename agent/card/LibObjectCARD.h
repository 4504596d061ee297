#pragma once
// The agent's back-end of the bank card library libZELACARD: the library is
// loaded by its absolute path in the agent's folder and its sixteen qvd
// functions are bound by name, per object. Each operation calls one of them
// and answers its result unchanged; a library that did not load, or a
// function it lacks, answers codes::kLibraryMissing without a call. No gate: nothing that a
// page sends reaches this object.
#include <string>

#include "AgentCodes.h"
#include "LibraryHandle.h"
#include "ZELACARD.h"

class LibObjectCARD {
public:
    static constexpr const char* kLibraryName = "libZELACARD.so";

    // Loads <agent folder>/libZELACARD.so.
    LibObjectCARD();
    // Loads the library at an absolute path.
    explicit LibObjectCARD(const std::string& libraryPath);
    LibObjectCARD(const LibObjectCARD&) = delete;
    LibObjectCARD& operator=(const LibObjectCARD&) = delete;

    int ConnectFirstCard();
    int ConnectCard(const std::string& readerName);
    int DisConnectCard();
    int GetCardType();
    // "" when the library or its function is missing.
    std::string GetVersion();
    // Keeps the reader names (each followed by a line feed) whatever the result.
    int GetReaderList();
    // Keeps the serial (at most 40 characters) whatever the result.
    int ReadSN();
    const std::string& GetSN() const { return cardSN; }
    // Keeps the Base64 random text whatever the result.
    int GenRandom();
    const std::string& GetRand() const { return cardRandom; }
    // PINs are taken by value and wiped once the call is done.
    int VerifyPin(std::string pin);
    int ChangePin(std::string oldPin, std::string newPin);
    int TermAuth(const std::string& keyId, const std::string& cryptogram);
    int UnlockANPin();
    int ResetANPIN(std::string newPin);

private:
    // Typed from the library's own declarations, so a changed signature
    // fails to compile here instead of at the call.
    struct Functions {
        decltype(&::qvdGetVersion) qvdGetVersion = nullptr;
        decltype(&::qvdConnectCard) qvdConnectCard = nullptr;
        decltype(&::qvdDisConnectCard) qvdDisConnectCard = nullptr;
        decltype(&::qvdVerifyANPin) qvdVerifyANPin = nullptr;
        decltype(&::qvdChangeANPin) qvdChangeANPin = nullptr;
        decltype(&::qvdGenRandom) qvdGenRandom = nullptr;
        decltype(&::qvdTermAuth) qvdTermAuth = nullptr;
        decltype(&::qvdUnlockANPin) qvdUnlockANPin = nullptr;
        decltype(&::qvdResetANPin) qvdResetANPin = nullptr;
        decltype(&::qvdReadSN) qvdReadSN = nullptr;
        decltype(&::qvdClearCard) qvdClearCard = nullptr;
        decltype(&::qvdGetReaderList) qvdGetReaderList = nullptr;
        decltype(&::qvdRemoveCert) qvdRemoveCert = nullptr;
        decltype(&::qvdCountCardConnected) qvdCountCardConnected = nullptr;
        decltype(&::qvdConnectFirstCard) qvdConnectFirstCard = nullptr;
        decltype(&::qvdGetCardType) qvdGetCardType = nullptr;
    };
    static Functions bind(const LibraryHandle& library);

    // Calls a function that fills a zeroed buffer of `size` bytes and keeps
    // the text in it (read by its length: no zero byte is needed).
    template <class Fn>
    int fillText(Fn* function, std::size_t size, std::string& kept);

    LibraryHandle libraryHandle;
    Functions functions;
    std::string cardSN;
    std::string cardRandom;
    std::string readerList;
};
