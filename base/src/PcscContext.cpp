/*
 * Owns one PC/SC resource manager context, with held_ marking whether handle_ has to be released.
 * establish and adopt fill it, release and detach empty it, and destruction or move assignment
 * releases what is still held.
 */
#include "orvane/PcscContext.h"

#include <utility>

namespace orvane {

PcscContext::~PcscContext()
{
    release();
}

PcscContext::PcscContext(PcscContext&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), held_(std::exchange(other.held_, false))
{
}

PcscContext& PcscContext::operator=(PcscContext&& other) noexcept
{
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, 0);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

PcscContext PcscContext::adopt(SCARDCONTEXT context)
{
    PcscContext owner;
    owner.handle_ = context;
    owner.held_ = true;
    return owner;
}

LONG PcscContext::establish(DWORD scope)
{
    // Releasing first means a failed establish leaves nothing held.
    release();
    SCARDCONTEXT context = 0;
    const LONG result = SCardEstablishContext(scope, nullptr, nullptr, &context);
    if (result == SCARD_S_SUCCESS) {
        handle_ = context;
        held_ = true;
    }
    return result;
}

LONG PcscContext::release()
{
    if (!held_)
        return SCARD_E_INVALID_HANDLE;
    held_ = false;
    return SCardReleaseContext(std::exchange(handle_, 0));
}

SCARDCONTEXT PcscContext::detach()
{
    // The caller now owns the context; the destructor's release finds held_ false and does
    // nothing.
    held_ = false;
    return std::exchange(handle_, 0);
}

} // namespace orvane
