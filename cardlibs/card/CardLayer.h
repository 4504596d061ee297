#pragma once
// The card command layer inside libZELACARD: one card connection per process
// in module state, opened on a reader the caller names. It knows three more
// applications than ZELAATM, adds the label and certificate object commands,
// and sends no trace. Calls come from one thread at a time.
#include <string>
#include <string_view>

#include "CardCommands.h"

namespace zelacard {

// 0, 8193, 8194 or 8196 (card type -1 then). Resets the card and pauses 1 s
// before the exclusive connection.
int OpenCard(const std::string& reader);
// Leaves the card, releases the context (8197 on failure), pauses 1 s.
int CloseCard();
// Whether a card of ours is held: false before any open, after CloseCard
// and after an open that answered 8196 (that card is let go at once).
bool CardConnected();
int SelectApplication(const unsigned char* aid, std::size_t length);
int SelectFile(unsigned char hi, unsigned char lo);
// The PIN commands answer 8194 without a card of ours (nothing is sent).
// More than 16 bytes answers 8216 before anything is sent.
int VerifyANPin(std::string_view pin);
// At most 16 data bytes are written.
int UpdateRec(unsigned char record, const unsigned char* data, std::size_t length);
// RESET RETRY COUNTER of the AN-PIN file 00 C7.
int UnlockPin();
// Record 2's data after its first two bytes, at most 156 bytes.
int ReadRec(cardcmd::Bytes& out);
int MoveCert(const unsigned char first[2], const unsigned char second[2]);
int Clear8010();
// 0 or 8450.
int DeleteLabelObjectRecord(const unsigned char label[cardcmd::kLabelEntryLength]);
// At most 254 data bytes; 8211 on failure.
int ReadLabelObjectRecord(const unsigned char label[cardcmd::kLabelEntryLength], cardcmd::Bytes& out);
// At most 140 bytes; 8213 on failure.
int ReadCertificateObjectInfo(cardcmd::Bytes& out);
// 0 before any open, 1 to 8 after a successful one, -1 when none selected.
int GetCardType();

// The channel of the open card, for the procedures built on this layer.
cardcmd::CardChannel channel();

} // namespace zelacard
