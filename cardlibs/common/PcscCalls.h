#pragma once
// The PC/SC calls both card libraries make the same way.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <optional>
#include <string>
#include <vector>

#include <orvane/PcscCard.h>
#include <orvane/PcscContext.h>

#include "CardCommands.h"

namespace cardcmd {

// The reader list of "SCard$AllReaders" as PC/SC gives it: names ended by a
// zero byte, the list ended by an empty name. No reader at all reads as the
// empty list ("\0"); absent when the list cannot be read, with the PC/SC
// error in *error when one is asked for.
std::optional<std::string> readReaderList(SCARDCONTEXT context, LONG* error = nullptr);
std::vector<std::string> readerNames(const std::string& list);

// Connects shared (and resets the card when that worked), pauses, then
// connects exclusively with T=0 or T=1 into card: true when it is held.
enum class AfterReset { Yield, PauseOneSecond };
[[nodiscard]] bool connectExclusive(const orvane::PcscContext& context, const std::string& reader, AfterReset pause,
                                    orvane::PcscCard& card);

// Closing a connection, in both libraries: leaves the card, releases the
// context and pauses 1 s. 0, or 8197 when the context could not be released
// (also when none was held).
int closeConnection(orvane::PcscCard& card, orvane::PcscContext& context);

// The protocol control record of an active protocol (T=0 or T=1).
const SCARD_IO_REQUEST* sendPciOf(DWORD protocol);

// One command on the card; the whole answer or absent when the transmission
// failed.
std::optional<Bytes> transmitCommand(SCARDHANDLE card, DWORD protocol, const CommandBytes& command,
                                     std::size_t receiveSize);

// SELECT by AID (Le only on T=1): 0 for 9000 or 61xx, else the status word,
// or -1 when no whole answer came back.
int sendSelectApplication(const Transmit& transmit, const unsigned char* aid, std::size_t length, bool t1,
                          const Trace& trace = {});

// Selects the first of the first `count` applications of kAids the card
// knows (SELECT by AID, Le only on T=1) and answers its card type, or 0.
int selectFirstApplication(const Transmit& transmit, std::size_t count, bool t1, const Trace& trace = {});

} // namespace cardcmd
