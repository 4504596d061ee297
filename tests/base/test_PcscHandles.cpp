// The PC/SC context and card handles on a real pcscd with vpcd and the card
// emulator. pcsc-lite keeps one socket to pcscd per context, so a context
// released twice or never shows in the process's open Unix sockets.
#include <gtest/gtest.h>

#include <orvane/PcscCard.h>
#include <orvane/PcscContext.h>
#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include <utility>

namespace {

using namespace orvane::test;
using orvane::PcscCard;
using orvane::PcscContext;

constexpr DWORD kAnyProtocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

// Connects card exclusively to the card in the reader of the slot.
LONG takeCard(const PcscContext& context, PcscCard& card, int slot = 0)
{
    return card.connect(context, virtualReaderName(slot).c_str(), SCARD_SHARE_EXCLUSIVE, kAnyProtocol);
}

TEST(PcscContextHandle, IsReleasedOnceWhereverItWasMoved)
{
    PcscDaemon daemon;
    const int before = openUnixSockets();
    {
        PcscContext first;
        EXPECT_EQ(first.release(), SCARD_E_INVALID_HANDLE);
        ASSERT_EQ(first.establish(SCARD_SCOPE_SYSTEM), SCARD_S_SUCCESS);
        ASSERT_EQ(first.establish(SCARD_SCOPE_SYSTEM), SCARD_S_SUCCESS); // in place of the first
        EXPECT_EQ(openUnixSockets(), before + 1);

        PcscContext second(std::move(first));
        EXPECT_FALSE(first.held());
        EXPECT_EQ(first.release(), SCARD_E_INVALID_HANDLE);
        PcscContext third;
        ASSERT_EQ(third.establish(SCARD_SCOPE_USER), SCARD_S_SUCCESS);
        EXPECT_EQ(openUnixSockets(), before + 2);
        third = std::move(second); // third's own context goes
        EXPECT_EQ(openUnixSockets(), before + 1);
        EXPECT_EQ(third.release(), SCARD_S_SUCCESS);
        EXPECT_EQ(third.release(), SCARD_E_INVALID_HANDLE);
        EXPECT_EQ(openUnixSockets(), before);

        ASSERT_EQ(third.establish(SCARD_SCOPE_USER), SCARD_S_SUCCESS); // left to the destructor
    }
    EXPECT_EQ(openUnixSockets(), before);
}

TEST(PcscCardHandle, GoesOnceWithTheDispositionItWasMadeWith)
{
    PcscDaemon daemon;
    CardEmulator card(CardProfile::financial(1));
    card.insert(0);
    PcscContext context;
    ASSERT_EQ(context.establish(SCARD_SCOPE_SYSTEM), SCARD_S_SUCCESS);
    {
        PcscCard first(SCARD_RESET_CARD);
        ASSERT_EQ(takeCard(context, first), SCARD_S_SUCCESS);
        EXPECT_EQ(first.protocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
        PcscCard moved(std::move(first));
        EXPECT_FALSE(first.held());
        EXPECT_EQ(first.disconnect(SCARD_LEAVE_CARD), SCARD_E_INVALID_HANDLE);
        EXPECT_TRUE(moved.held());
        card.clearLog();
    }
    EXPECT_EQ(card.powerOns(), 1u); // the one reset of the moved connection

    // The card is free again; an explicit disconnection wins over the
    // disposition, and a second one finds nothing to do.
    PcscCard again(SCARD_RESET_CARD);
    ASSERT_EQ(takeCard(context, again), SCARD_S_SUCCESS);
    card.clearLog();
    EXPECT_EQ(again.disconnect(SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(again.disconnect(SCARD_LEAVE_CARD), SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(card.powerOns(), 0u);

    // A failed connection holds nothing.
    EXPECT_NE(takeCard(context, again, 1), SCARD_S_SUCCESS);
    EXPECT_FALSE(again.held());
}

TEST(PcscCardHandle, ACardPulledMidSessionLeavesNothingBehind)
{
    PcscDaemon daemon;
    const int before = openUnixSockets();
    CardEmulator card(CardProfile::financial(1));
    card.insert(0);
    for (int session = 0; session < 2; ++session) {
        PcscContext context;
        ASSERT_EQ(context.establish(SCARD_SCOPE_SYSTEM), SCARD_S_SUCCESS);
        PcscCard held;
        // The second time: the reader serves the card put back as before.
        ASSERT_EQ(takeCard(context, held), SCARD_S_SUCCESS);
        card.remove();
        card.insert(0);
    }
    EXPECT_EQ(openUnixSockets(), before);
}

} // namespace
