#pragma once
// A PC/SC context, released exactly once: by release(), by establishing
// another in its place, or when its owner goes. Move-only.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

namespace orvane {

class PcscContext {
public:
    PcscContext() = default;
    ~PcscContext();
    PcscContext(PcscContext&& other) noexcept;
    PcscContext& operator=(PcscContext&& other) noexcept;
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    // Takes over a context established elsewhere (one kept in a C record).
    static PcscContext adopt(SCARDCONTEXT context);

    // Releases the context held, then establishes one of the scope
    // (SCARD_SCOPE_USER or SCARD_SCOPE_SYSTEM): the PC/SC result. Nothing is
    // held when it fails.
    LONG establish(DWORD scope);
    // Releases the context now: the PC/SC result, or SCARD_E_INVALID_HANDLE
    // when none is held. Nothing is held afterwards, whatever the result.
    LONG release();
    // Hands the context to a caller that releases it itself.
    [[nodiscard]] SCARDCONTEXT detach();

    bool held() const { return held_; }
    SCARDCONTEXT get() const { return handle_; }

private:
    // pcsc-lite hands out any value, 0 included: the flag, not the value,
    // tells whether a context is held.
    SCARDCONTEXT handle_ = 0;
    bool held_ = false;
};

} // namespace orvane
