/*
 * Owns one PC/SC card connection, with held_ rather than the value of handle_ telling whether
 * there is one to end. connect and adopt take a handle in, disconnect and detach give it up, and a
 * move empties its source so that one object ends the connection.
 */
#include "orvane/PcscCard.h"

#include <utility>

#include "orvane/PcscContext.h"

namespace orvane {

PcscCard::~PcscCard()
{
    disconnect(disposition_);
}

PcscCard::PcscCard(PcscCard&& other) noexcept
    : disposition_(other.disposition_),
      handle_(std::exchange(other.handle_, 0)),
      protocol_(other.protocol_),
      held_(std::exchange(other.held_, false))
{
}

PcscCard& PcscCard::operator=(PcscCard&& other) noexcept
{
    if (this != &other) {
        disconnect(disposition_);
        disposition_ = other.disposition_;
        handle_ = std::exchange(other.handle_, 0);
        protocol_ = other.protocol_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

PcscCard PcscCard::adopt(SCARDHANDLE card, DWORD disposition)
{
    PcscCard owner(disposition);
    owner.handle_ = card;
    owner.held_ = true;
    return owner;
}

LONG PcscCard::connect(const PcscContext& context, const char* reader, DWORD shareMode, DWORD preferredProtocols)
{
    // The old connection ends first, so a failed connect leaves the object empty.
    disconnect(disposition_);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG result = SCardConnect(context.get(), reader, shareMode, preferredProtocols, &card, &protocol);
    if (result == SCARD_S_SUCCESS) {
        handle_ = card;
        protocol_ = protocol;
        held_ = true;
    }
    return result;
}

LONG PcscCard::disconnect(DWORD disposition)
{
    if (!held_)
        return SCARD_E_INVALID_HANDLE;
    // Cleared before the call: even if SCardDisconnect fails, the destructor does not try this
    // handle again.
    held_ = false;
    return SCardDisconnect(std::exchange(handle_, 0), disposition);
}

SCARDHANDLE PcscCard::detach()
{
    held_ = false;
    return std::exchange(handle_, 0);
}

} // namespace orvane
