#pragma once
// A connection to the card in a reader, disconnected exactly once: by
// disconnect(), by connecting again, or when its owner goes (then with the
// disposition it was made with). Move-only. It must not outlive the context
// it was connected in.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

namespace orvane {

class PcscContext;

class PcscCard {
public:
    // disposition: what happens to the card when the connection goes
    // without an explicit disconnect() (SCARD_LEAVE_CARD, SCARD_RESET_CARD,
    // SCARD_UNPOWER_CARD).
    explicit PcscCard(DWORD disposition = SCARD_LEAVE_CARD) : disposition_(disposition) {}
    ~PcscCard();
    PcscCard(PcscCard&& other) noexcept;
    PcscCard& operator=(PcscCard&& other) noexcept;
    PcscCard(const PcscCard&) = delete;
    PcscCard& operator=(const PcscCard&) = delete;

    // Takes over a connection made elsewhere (one kept in a C record).
    static PcscCard adopt(SCARDHANDLE card, DWORD disposition = SCARD_LEAVE_CARD);

    // Disconnects the card held (with the default disposition), then
    // connects to the card in the reader: the PC/SC result. On success the
    // card and its active protocol are held; nothing is held when it fails.
    LONG connect(const PcscContext& context, const char* reader, DWORD shareMode, DWORD preferredProtocols);
    // Disconnects now with the disposition: the PC/SC result, or
    // SCARD_E_INVALID_HANDLE when none is held. Nothing is held afterwards,
    // whatever the result (a card pulled out fails here, and is gone).
    LONG disconnect(DWORD disposition);
    // Hands the connection to a caller that disconnects it itself.
    [[nodiscard]] SCARDHANDLE detach();

    bool held() const { return held_; }
    SCARDHANDLE get() const { return handle_; }
    // The protocol of the last successful connection (SCARD_PROTOCOL_T0,
    // SCARD_PROTOCOL_T1, ...), 0 before any.
    DWORD protocol() const { return protocol_; }

private:
    DWORD disposition_;
    SCARDHANDLE handle_ = 0;
    DWORD protocol_ = 0;
    bool held_ = false;
};

} // namespace orvane
