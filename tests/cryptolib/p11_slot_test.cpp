// Slots, tokens, sessions, login and the slot-level token services on SoftHSM2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "p11/p11_internal.h"
#include "p11_test_util.h"
#include "support/softhsm.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;

// Runs the slot, token, session and login calls of the PKCS#11 layer against SoftHSM2. A test
// creates its tokens through hsm first and only then loads the module, because the slot listing is
// taken when LoadedModule is built and changes only through relist(). Calls are judged by their
// result, by the session and login flags in slot->priv, and by the OpenSSL error queue.
// takeError() removes the oldest entry, so a later queueEmpty() also proves that nothing more was
// queued.
class P11SlotTest : public SoftHsmTest {
protected:
    // An entry left by an earlier test would be taken by takeError() in place of the one under
    // test, so the queue is emptied on both sides of a test.
    void SetUp() override { ERR_clear_error(); }
    void TearDown() override { ERR_clear_error(); }
};

TEST_F(P11SlotTest, ListsTokensAndTheFreeSlot)
{
    const Token alpha = hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    // One slot for Alpha plus the free one; the indexing below relies on this count.
    ASSERT_EQ(2U, module.nslots());

    const PKCS11_SLOT &first = module.slots()[0];
    EXPECT_THAT(first.description, HasSubstr("SoftHSM slot ID"));
    EXPECT_STREQ("SoftHSM project", first.manufacturer);
    // slots() points at element 0, so this asks for the id of the same slot as first.
    EXPECT_EQ(alpha.slotId, PKCS11_get_slotid_from_slot(module.slots()));
    ASSERT_NE(nullptr, first.token);
    EXPECT_STREQ("Alpha", first.token->label);
    EXPECT_STREQ("SoftHSM project", first.token->manufacturer);
    EXPECT_STREQ("SoftHSM v2", first.token->model);
    EXPECT_EQ(alpha.serial, first.token->serialnr);
    EXPECT_EQ(1, first.token->initialized);
    EXPECT_EQ(1, first.token->loginRequired);
    EXPECT_EQ(1, first.token->userPinSet);
    EXPECT_EQ(0, first.token->readOnly);
    EXPECT_EQ(0, first.token->secureLogin);

    // SoftHSM always offers one free slot with an uninitialised token.
    const PKCS11_SLOT &free = module.slots()[1];
    ASSERT_NE(nullptr, free.token);
    EXPECT_STREQ("", free.token->label);
    EXPECT_EQ(0, free.token->initialized);
    EXPECT_EQ(0, free.token->userPinSet);

    // The best token is the first fully set-up one.
    EXPECT_EQ(&module.slots()[0], PKCS11_find_token(module.ctx(), module.slots(), module.nslots()));
}

TEST_F(P11SlotTest, LabelAndReaderSearchesTakeTheLastMatch)
{
    hsm.initToken("Twin");
    hsm.initToken("Twin");
    hsm.initToken("ABC");
    LoadedModule module(hsm.module());
    // Three tokens plus the free slot.
    ASSERT_EQ(4U, module.nslots());

    // Later matches overwrite earlier ones, so the loop ends with the last Twin in listing order.
    // The free slot takes part too, with its empty label.
    PKCS11_SLOT *lastTwin = nullptr;
    for (unsigned int i = 0; i < module.nslots(); ++i)
        if (std::strcmp(module.slots()[i].token->label, "Twin") == 0)
            lastTwin = &module.slots()[i];
    EXPECT_EQ(lastTwin, module.slot("Twin"));
    // With two Twins listed, the last one has index 1 or higher in whatever order the tokens
    // appear.
    EXPECT_NE(lastTwin, &module.slots()[0]);

    // Labels are compared after the blank padding is removed, byte for byte.
    EXPECT_NE(nullptr, PKCS11_find_token_by_label(module.ctx(), module.slots(), 4, "ABC"));
    // A trailing blank, another case, a mere prefix and an unknown name must each miss. In
    // 0x80032407 the low 12 bits, 0x407, are the reason and the 12 bits above them, 0x032, are
    // function 50.
    for (const char *label : {"ABC ", "abc", "Twi", "Nobody"}) {
        EXPECT_EQ(nullptr, PKCS11_find_token_by_label(module.ctx(), module.slots(), 4, label));
        EXPECT_EQ("error:80032407:PKCS11 library:func(50):no token available", takeError().text);
    }
    // An empty listing also gives null, but unlike a failed search it queues nothing.
    EXPECT_EQ(nullptr, PKCS11_find_token_by_label(module.ctx(), nullptr, 0, "ABC"));
    EXPECT_TRUE(queueEmpty());

    PKCS11_SLOT *abc = module.slot("ABC");
    // The slot description serves as the reader name.
    EXPECT_EQ(abc, PKCS11_find_token_by_ReaderName(module.ctx(), module.slots(), 4, abc->description));
    EXPECT_EQ(nullptr, PKCS11_find_token_by_ReaderName(module.ctx(), module.slots(), 4, "No such reader"));
    EXPECT_EQ(0x80032407UL, takeError().code);
}

TEST_F(P11SlotTest, LoginOutcomes)
{
    hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("Alpha");

    EXPECT_EQ(-1, PKCS11_login(slot, 1, "0000"));
    const QueuedError wrong = takeError();
    // The low 12 bits hold the module's own return value: 0x800050A0 & 0xfff is 0x0A0,
    // CKR_PIN_INCORRECT.
    EXPECT_EQ(0xA0UL, wrong.code & 0xfff);
    EXPECT_EQ("error:800050A0:PKCS11 library:PKCS11_login:PIN incorrect", wrong.text);
    EXPECT_EQ(0, slot->priv->loggedIn);

    EXPECT_EQ(0, PKCS11_login(slot, 1, "1234"));
    EXPECT_EQ(1, slot->priv->loggedIn);
    // A second login on the same slot logs out first and succeeds.
    EXPECT_EQ(0, PKCS11_login(slot, 1, "1234"));
    EXPECT_EQ(0, PKCS11_logout(slot));
    EXPECT_EQ(0, slot->priv->loggedIn);
    EXPECT_EQ(1, slot->priv->haveSession); // the session outlives the logout
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11SlotTest, LoginWhenTheTokenIsAlreadyLoggedIn)
{
    hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *first = module.slot("Alpha");
    ASSERT_EQ(0, PKCS11_login(first, 1, "1234"));

    // A second listing of the same token has a session of its own; the module
    // answers "already logged in" (0x100) to it.
    PKCS11_SLOT *slots = nullptr;
    unsigned int nslots = 0;
    // This listing is separate from the one module owns, so the test has to release it itself.
    ASSERT_EQ(0, PKCS11_enumerate_slots(module.ctx(), &slots, &nslots));
    PKCS11_SLOT *second = PKCS11_find_token_by_label(module.ctx(), slots, nslots, "Alpha");
    // The result is -1, yet the queue stays empty and the slot counts as logged in. That sets this
    // case apart from a wrong PIN, which queues an entry and leaves loggedIn at 0.
    EXPECT_EQ(-1, PKCS11_login(second, 1, "1234"));
    EXPECT_TRUE(queueEmpty());
    EXPECT_EQ(1, second->priv->loggedIn);
    // Releasing a slot closes every session of that slot id.
    PKCS11_release_all_slots(module.ctx(), slots, nslots);
}

TEST_F(P11SlotTest, OperationsThatNeedAnOpenSession)
{
    hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("Alpha");
    // Listing the slots leaves no session open, which is the state the three refusals below need.
    ASSERT_EQ(0, slot->priv->haveSession);

    EXPECT_EQ(-1, PKCS11_logout(slot));
    EXPECT_EQ("error:8000F405:PKCS11 library:PKCS11_logout:No session open", takeError().text);
    EXPECT_EQ(-1, PKCS11_change_pin(slot, "1234", "4321"));
    EXPECT_EQ("error:80016405:PKCS11 library:PKCS11_change_pin:No session open", takeError().text);
    // The PIN goes in with an explicit length and has no terminating zero.
    const unsigned char pin[] = {'1', '2'};
    EXPECT_EQ(-1, PKCS11_init_pin(slot->token, pin, sizeof pin));
    EXPECT_EQ("error:8000E405:PKCS11 library:PKCS11_init_pin:No session open", takeError().text);

    EXPECT_EQ(0, PKCS11_open_session(slot, 0));
    const CK_SESSION_HANDLE session = slot->priv->session;
    // Opening again returns 1 instead of 0 and keeps the handle, so the existing session is
    // neither replaced nor closed.
    EXPECT_EQ(1, PKCS11_open_session(slot, 1));
    EXPECT_EQ(session, slot->priv->session);
}

TEST_F(P11SlotTest, ChangePin)
{
    hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("Alpha");
    ASSERT_EQ(0, PKCS11_login(slot, 1, "1234"));

    EXPECT_EQ(-1, PKCS11_change_pin(slot, "9999", "4321"));
    // Reason 0x0A0 again, now under function 0x016, the number PKCS11_change_pin also has in its
    // "No session open" error.
    EXPECT_EQ(0x800160A0UL, takeError().code);
    EXPECT_EQ(0, PKCS11_change_pin(slot, "1234", "4321"));
    // Login logs out first, so the token really checks the new PIN here.
    EXPECT_EQ(0, PKCS11_login(slot, 1, "4321"));
}

TEST_F(P11SlotTest, DeviceErrorProbeClosesTheSessionAndLoginStillWorks)
{
    hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("Alpha");
    ASSERT_EQ(0, PKCS11_login(slot, 1, "1234"));

    EXPECT_EQ(0, PKCS11_CardType(slot));
    EXPECT_EQ(0, slot->priv->haveSession);
    EXPECT_EQ(0, slot->priv->loggedIn); // closing the only session ended the login
    // With haveSession at 0, login has to open a new session by itself.
    EXPECT_EQ(0, PKCS11_login(slot, 1, "1234"));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11SlotTest, InitTokenWithoutLabelUsesTheDefaultLabel)
{
    const Token alpha = hsm.initToken("Alpha");
    {
        LoadedModule module(hsm.module());
        // A wrong security-officer PIN is refused and the label stays, so the next call still
        // finds Alpha.
        EXPECT_EQ(-1, PKCS11_init_token(module.token("Alpha"), "00000000", nullptr));
        EXPECT_EQ(0x8000D0A0UL, takeError().code);
        EXPECT_EQ(0, PKCS11_init_token(module.token("Alpha"), alpha.soPin.c_str(), nullptr));
        // The listing still describes the token as it was before initialisation; the new label
        // shows only after listing again.
        module.relist();
        EXPECT_NE(nullptr, PKCS11_find_token_by_label(module.ctx(), module.slots(), module.nslots(), "PKCS#11 Token"));
        // A label longer than the field is cut to its 32 characters.
        PKCS11_TOKEN *token = module.token("PKCS#11 Token");
        // 40 characters against a 32-byte label field: the last 8 are dropped.
        const std::string longLabel(40, 'L');
        EXPECT_EQ(0, PKCS11_init_token(token, alpha.soPin.c_str(), longLabel.c_str()));
        module.relist();
        EXPECT_NE(nullptr, module.token(std::string(32, 'L')));
    }
}

TEST_F(P11SlotTest, UserPinInitialisationReportsTheModulesAnswer)
{
    hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    // C_InitPIN wants a security-officer login, which this operation does not make.
    EXPECT_EQ(-1, PKCS11_init_userpin(module.token("Alpha"), nullptr, "5555"));
    // Function 0x00E is PKCS11_init_pin, so the error comes from that inner step; reason 0x101 is
    // CKR_USER_NOT_LOGGED_IN.
    EXPECT_EQ("error:8000E101:PKCS11 library:PKCS11_init_pin:User not logged in", takeError().text);
    // Its own session is closed again: the token can be initialised, which
    // SoftHSM refuses while any session is open.
    EXPECT_EQ(0, PKCS11_init_token(module.token("Alpha"), "12345678", "Again"));
}

TEST_F(P11SlotTest, RandomNumbers)
{
    hsm.initToken("Alpha");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("Alpha");
    // Both buffers start as zeros, so a generator that wrote nothing would leave them equal and
    // fail the comparison.
    unsigned char a[16] = {};
    unsigned char b[16] = {};
    EXPECT_EQ(0, PKCS11_generate_random(slot, a, sizeof a));
    EXPECT_EQ(0, PKCS11_generate_random(slot, b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));

    const unsigned char seed[] = {1, 2, 3, 4};
    EXPECT_EQ(0, PKCS11_seed_random(slot, seed, sizeof seed));
    ASSERT_NE(nullptr, slot->token); // described again
    EXPECT_STREQ("Alpha", slot->token->label);
    EXPECT_TRUE(queueEmpty());
}

} // namespace
} // namespace orvane::test
