#pragma once
// The PC/SC calls both card libraries make the same way.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <optional>
#include <string>
#include <vector>

#include "CardCommands.h"

namespace cardcmd {

// The reader list of "SCard$AllReaders" as PC/SC gives it: names ended by a
// zero byte, the list ended by an empty name. No reader at all reads as the
// empty list ("\0"); absent when the list cannot be read.
std::optional<std::string> readReaderList(SCARDCONTEXT context);
std::vector<std::string> readerNames(const std::string& list);

// The protocol control record of an active protocol (T=0 or T=1).
const SCARD_IO_REQUEST* sendPciOf(DWORD protocol);

// One command on the card; the whole answer or absent when the transmission
// failed.
std::optional<Bytes> transmitCommand(SCARDHANDLE card, DWORD protocol, const CommandBytes& command,
                                     std::size_t receiveSize);

} // namespace cardcmd
