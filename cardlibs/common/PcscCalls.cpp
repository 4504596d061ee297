/*
 * Finds readers, connects to a card, exchanges commands and closes again over PC/SC. A reader list
 * from readReaderList is split by readerNames, and one name goes to connectExclusive, whose
 * connection carries the later commands. Application selection runs through a caller-supplied
 * Transmit, so it needs no PC/SC handle of its own. closeConnection ends the sequence by letting
 * go of the card before the context.
 */
#include "PcscCalls.h"

#include <sched.h>

#include <chrono>
#include <thread>

#include "CardCodes.h"

namespace cardcmd {

// Asks twice: first for the size, then for the text. *error is written only on failure, so test
// the returned optional, not the code.
std::optional<std::string> readReaderList(SCARDCONTEXT context, LONG* error)
{
    auto failed = [error](LONG code) -> std::optional<std::string> {
        if (error)
            *error = code;
        return std::nullopt;
    };
    DWORD size = 0;
    const LONG sized = SCardListReaders(context, "SCard$AllReaders", nullptr, &size);
    // pcsc-lite reports "no reader" as an error and leaves the size unset.
    if (sized == SCARD_E_NO_READERS_AVAILABLE)
        return std::string(1, '\0');
    if (sized != SCARD_S_SUCCESS)
        return failed(sized);
    if (size == 0)
        return failed(SCARD_F_UNKNOWN_ERROR);
    std::string list(size, '\0');
    const LONG read = SCardListReaders(context, "SCard$AllReaders", list.data(), &size);
    if (read == SCARD_E_NO_READERS_AVAILABLE)
        return std::string(1, '\0');
    if (read != SCARD_S_SUCCESS)
        return failed(read);
    // The second call updates size, and the list may have shrunk since the first, so the unused
    // tail is cut off.
    list.resize(std::min<std::size_t>(size, list.size()));
    return list;
}

// For "A\0B\0\0" the scan takes "A" at 0 and "B" at 2, then stops at the empty name at 4.
std::vector<std::string> readerNames(const std::string& list)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size() && list[at] != '\0';) {
        const std::size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return names;
}

bool connectExclusive(const orvane::PcscContext& context, const std::string& reader, AfterReset pause,
                      orvane::PcscCard& card)
{
    constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
    orvane::PcscCard shared;
    // The shared connection must be gone before the exclusive one is tried, since PC/SC refuses
    // exclusive access while another connection is open.
    if (shared.connect(context, reader.c_str(), SCARD_SHARE_SHARED, kProtocols) == SCARD_S_SUCCESS)
        shared.disconnect(SCARD_UNPOWER_CARD);
    if (pause == AfterReset::PauseOneSecond)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    else
        sched_yield();
    return card.connect(context, reader.c_str(), SCARD_SHARE_EXCLUSIVE, kProtocols) == SCARD_S_SUCCESS;
}

int closeConnection(orvane::PcscCard& card, orvane::PcscContext& context)
{
    // What became of the card does not matter: it is let go either way.
    card.disconnect(SCARD_LEAVE_CARD);
    const LONG released = context.release();
    // The pause also happens when the release failed.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return released == SCARD_S_SUCCESS ? kCardOk : kReleaseFailed;
}

int sendSelectApplication(const Transmit& transmit, const unsigned char* aid, std::size_t length, bool t1,
                          const Trace& trace)
{
    const CommandBytes command = selectApplication(aid, length, t1);
    if (trace)
        trace(traceText(Command::SelectApplication, command));
    const std::optional<Bytes> answer = transmit(command, receiveSize(Command::SelectApplication, Variant::Atm));
    if (!answer || answer->size() < 2)
        return transmissionFailure(Command::SelectApplication);
    // Joins the last two bytes, high byte first: 0x6A and 0x82 give 0x6A82.
    const unsigned statusWord = static_cast<unsigned>((*answer)[answer->size() - 2]) << 8 | answer->back();
    return mapStatus(Command::SelectApplication, Variant::Atm, statusWord);
}

// Any non-zero result, a failed transmission included, just moves on to the next entry. count must
// not exceed the length of kAids.
int selectFirstApplication(const Transmit& transmit, std::size_t count, bool t1, const Trace& trace)
{
    for (std::size_t i = 0; i < count; ++i)
        if (sendSelectApplication(transmit, kAids[i].bytes, kAidLength, t1, trace) == 0)
            return kAids[i].cardType;
    return 0;
}

const SCARD_IO_REQUEST* sendPciOf(DWORD protocol)
{
    return protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
}

std::optional<Bytes> transmitCommand(SCARDHANDLE card, DWORD protocol, const CommandBytes& command,
                                     std::size_t receiveSize)
{
    Bytes answer(receiveSize);
    // In: the room available, status word included. Out: the bytes received.
    DWORD received = static_cast<DWORD>(answer.size());
    if (SCardTransmit(card, sendPciOf(protocol), command.data(), static_cast<DWORD>(command.size()), nullptr,
                      answer.data(), &received) != SCARD_S_SUCCESS)
        return std::nullopt;
    answer.resize(std::min<std::size_t>(received, answer.size()));
    return answer;
}

} // namespace cardcmd
