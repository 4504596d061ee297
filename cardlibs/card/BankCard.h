#pragma once
// libZELACARD's procedures over its card command layer: PIN change and
// reset, random number, serial number, reader list, label listing and
// certificate removal. Buffers are the caller's, of the sizes given.
#include <string>

#include "CardCommands.h"

namespace zelacard {

constexpr std::size_t kRandomSize = 80;
constexpr std::size_t kSerialSize = 40;
constexpr std::size_t kReaderListSize = 480;
constexpr std::size_t kLabelListSize = 1024;

int ChangeANPin(const std::string& oldPin, const std::string& newPin);
int ResetANPin(const std::string& newPin);
// On 0, the 80 bytes of the random number's text into out.
int GenRandom(char* out);
int TermAuth(const std::string& keyId, const std::string& b64Cryptogram);
// On 0, the 40 bytes of the serial into out.
int ReadSN(char* out);
// Whole names each followed by a line feed, then a zero byte, within size
// bytes of out: 0, 8193 or 8194.
int GetReaderList(char* out, std::size_t size);
int RemoveCert(const std::string& cn);
// The label entries of the selected file, gathered over LIST LABELS and its
// "next" form: 0 or 8214 (also when more entries come than 1024 bytes hold).
int ListAllLabelObjectNames(cardcmd::Bytes& list);
int CountCardConnected();
int ConnectFirstCard();

} // namespace zelacard
