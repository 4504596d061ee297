// The card service proxy on the emulated card: its answers are read with a
// JSON parser, its log lines never show a masked value, and all its objects
// share one gate, one session store and one locker (one process per test).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <support/scoped_env.h>
#include <support/temp_dir.h>
#include <ui/ScriptedToolkit.h>

#include "AtmTestSupport.h"
#include "ProxyParameters.h"
#include "ZELAATMProxy.h"

namespace {

using orvane::test::Bytes;
using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::hexBytes;
using orvane::test::hexText;
using zelaatm::ZELAATMProxy;

using Members = std::map<std::string, std::string>;

// The answer as a JSON object whose members must all be texts.
Members members(const std::string& answer)
{
    const nlohmann::json parsed = nlohmann::json::parse(answer);
    EXPECT_TRUE(parsed.is_object()) << answer;
    Members result;
    for (const auto& [key, value] : parsed.items()) {
        // The check comes before get, which throws on a member that isn't a string, so the failure
        // output already names the key when the test ends.
        EXPECT_TRUE(value.is_string()) << key << " in " << answer;
        result[key] = value.get<std::string>();
    }
    return result;
}

// The environment belongs to the whole suite and is held in static pointers, while each test gets
// its own proxy. That proxy is constructed after SetUpTestSuite, so it finds the peer text, the
// language and the card already in place.
class AtmProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        config = new orvane::test::TempDir("atm-proxy");
        std::filesystem::create_directories(config->file("orvane-agent"));
        // The temporary stream closes at the end of this statement, so the text is complete on
        // disk before the variable on the next line points to it. The digests in the tests use
        // kPeerText without the line feed written here.
        std::ofstream(config->file("orvane-agent/atm-peer-auth-text")) << orvane::test::kPeerText << "\n";
        xdg = new orvane::test::ScopedEnv("XDG_CONFIG_HOME", config->path());
        // The expected messages, such as "Success", are the English ones, so the language is fixed
        // here instead of being taken from the machine.
        language = new orvane::test::ScopedEnv("LANGUAGE", "en_US");
        daemon = new orvane::test::PcscDaemon();
        card = new CardEmulator(CardProfile::financial(1));
        card->insert(0);
    }
    static void TearDownTestSuite()
    {
        // Deletion runs in the reverse order of creation: the card goes before the daemon, and the
        // variables go before the directory that one of them names.
        delete card;
        delete daemon;
        delete language;
        delete xdg;
        delete config;
    }

    // Goes through the dispatcher and the JSON reader, so it suits services that answer an object.
    // The locker service answers plain text and is called through fnProxy directly.
    Members call(const std::string& service, const std::string& dataIn = "", const std::string& session = "S1")
    {
        return members(proxy.fnProxy(service, dataIn, session, ""));
    }

    // GetServerAuth, GetServerCode and the right VerifyServerResponse.
    void passChallenge()
    {
        // The order matters: GetServerAuth starts a challenge, GetServerCode hands out its number,
        // and the response is judged against that number. A failed assertion here leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(call("GetServerAuth").at("errCode"), "0");
        const std::uint32_t n = orvane::test::numberOfServerCode(call("GetServerCode").at("ServerCode"));
        // The right answer is the digest over the peer text and the number plus one. If the code
        // stands for 41, the digest is made with 42; one made with 41 itself is refused with 8221.
        const std::string answer = orvane::test::opensslChallengeDigest(orvane::test::kPeerText, n + 1);
        ASSERT_EQ(call("VerifyServerResponse", "strServerResponse=" + answer).at("errCode"), "0");
    }

    static orvane::test::TempDir* config;
    static orvane::test::ScopedEnv* xdg;
    static orvane::test::ScopedEnv* language;
    static orvane::test::PcscDaemon* daemon;
    static CardEmulator* card;
    ZELAATMProxy proxy;
};

orvane::test::TempDir* AtmProxy::config = nullptr;
orvane::test::ScopedEnv* AtmProxy::xdg = nullptr;
orvane::test::ScopedEnv* AtmProxy::language = nullptr;
orvane::test::PcscDaemon* AtmProxy::daemon = nullptr;
CardEmulator* AtmProxy::card = nullptr;

TEST_F(AtmProxy, ParameterTexts)
{
    struct Case {
        std::string dataIn;
        ZELAATMProxy::Parameters expected;
    };
    // Empty pairs are skipped and only the first equals sign splits, so a=x=y gives x=y. Values
    // are percent-decoded but names are not, which keeps %41 as it stands, and a plus sign stays a
    // plus. A later duplicate wins, and a broken escape such as %G1 drops its whole pair while the
    // others survive.
    const std::vector<Case> cases = {
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=x=y", {{"a", "x=y"}}},
        {"name=%E4%B8%AD%E6%96%87", {{"name", "中文"}}},
        {"v=a+b", {{"v", "a+b"}}},
        {"flag&k=", {{"flag", ""}, {"k", ""}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"bad=%G1&ok=1", {{"ok", "1"}}},
        {"%41=1", {{"%41", "1"}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy.dataInToMap(c.dataIn), c.expected) << c.dataIn;
}

// This needs a process in which no challenge has been passed yet, because an open gate would hold
// for this proxy object as well.
TEST_F(AtmProxy, BeforeTheChallengeEveryCardServiceAnswers8220AndMasksThePin)
{
    orvane::test::TraceRecorder trace;
    card->clearLog();
    const Members answer = call("VerifyPin", "pin=987654&other=shown");
    EXPECT_EQ(answer.at("errCode"), "8220");
    EXPECT_EQ(answer.at("errMsg"), proxy.getErrMsg(8220));
    EXPECT_EQ(call("ConnectCard").at("errCode"), "8220");
    EXPECT_EQ(call("TWNCH1", "idno=A123456789&datetime=20261217093015").at("errCode"), "8220");
    // The refusal happens before the card is used: three refused services leave no command in its
    // log.
    EXPECT_TRUE(card->log().empty());

    const std::vector<std::string> lines = trace.lines();
    // The lines of all three calls are in here, so only a lower bound is checked; the first four
    // belong to VerifyPin.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "執行服務: VerifyPin");
    EXPECT_EQ(lines[1], "輸入參數:");
    // Parameters are traced in the order of their names, which puts other before pin although the
    // request had pin first.
    EXPECT_EQ(lines[2], "other = shown");
    EXPECT_EQ(lines[3], "pin = *****");
    // Looking through every line also covers the traced results, not just the parameter list.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("987654"), std::string::npos) << line;

    // The system log line is made from the same parameters.
    const std::string logged = zelaatm::describeParameters({{"pin", "987654"},
                                                            {"cardAccount", "1"},
                                                            {"inAccount", "2"},
                                                            {"outAccount", "3"},
                                                            {"idno", "4"},
                                                            {"phoneNo", "5"},
                                                            {"money", "100"}});
    // Of these seven names only money is shown in clear. The members are again sorted by name, not
    // kept in the order given above.
    EXPECT_EQ(logged,
              "{ cardAccount = *****; idno = *****; inAccount = *****; money = 100; outAccount = *****; "
              "phoneNo = *****; pin = ***** }");
    EXPECT_EQ(zelaatm::describeParameters({}), "{}");
}

TEST_F(AtmProxy, NoParametersAndUnknownServices)
{
    orvane::test::TraceRecorder trace;
    const Members answer = call("NoSuchService");
    // Comparing the whole map also proves that the answer has no members beyond these two.
    EXPECT_EQ(answer, (Members{{"errCode", "-1"}, {"errMsg", proxy.getErrMsg(-1)}}));
    const std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "無輸入參數");
    EXPECT_EQ(lines[2], "不合法的服務請求，未提供此項服務！！");
    // The same request is sent again to obtain the expected answer text. Its own trace lines do no
    // harm, because lines was taken before it.
    EXPECT_EQ(lines[3], "執行結果: " + proxy.fnProxy("NoSuchService", "", "S1", ""));
    // Names are compared exactly.
    EXPECT_EQ(call("connectcard").at("errCode"), "-1");
}

TEST_F(AtmProxy, GetCardAccountBeforeAnyReadIsEmpty)
{
    // Nothing read yet is not an error: the service succeeds and hands over an empty text.
    EXPECT_EQ(call("GetCardAccount"), (Members{{"cardAccount", ""}, {"errCode", "0"}, {"errMsg", "Success"}}));
    EXPECT_EQ(call("GetTAC").at("TAC"), "");
}

TEST_F(AtmProxy, TheChallengeOpensTheGateForEveryProxyObject)
{
    EXPECT_EQ(call("GetServerAuth").at("errCode"), "0");
    const std::string code = call("GetServerCode").at("ServerCode");
    const std::uint32_t n = orvane::test::numberOfServerCode(code);
    // The digest is made with n instead of n + 1, so it is refused, and the next call shows that
    // the gate stays shut. passChallenge then begins again with a new GetServerAuth.
    EXPECT_EQ(call("VerifyServerResponse",
                   "strServerResponse=" + orvane::test::opensslChallengeDigest(orvane::test::kPeerText, n))
                  .at("errCode"),
              "8221");
    EXPECT_EQ(call("ConnectCard").at("errCode"), "8220");
    passChallenge();

    // This object never took part in a challenge. It connects under another session id, and the
    // serial number it reads is then answered by the first object, so both work on the same card
    // state.
    ZELAATMProxy other;
    EXPECT_EQ(members(other.fnProxy("ConnectCard", "", "S2", "")).at("errCode"), "0");
    EXPECT_EQ(other.ReadSN(), 0);
    EXPECT_EQ(proxy.GetSN(), "SN20261217");
}

TEST_F(AtmProxy, ReadsTheCardThroughItsServices)
{
    passChallenge();
    ASSERT_EQ(call("ConnectCard").at("errCode"), "0");
    EXPECT_EQ(call("ReadCardAccount").at("errCode"), "0");
    EXPECT_EQ(call("GetCardAccount").at("cardAccount"), "0123456789012345");
    EXPECT_EQ(call("Read1001").at("errCode"), "0");
    std::string file;
    // The expected text is the hex of all records in their order, with nothing between them.
    for (const Bytes& record : card->profile().records1001)
        file += hexText(record);
    EXPECT_EQ(call("Get1001").at("read1001"), file);
    EXPECT_EQ(call("ReadCardNo").at("errCode"), "0");
    EXPECT_EQ(call("GetCardNo").at("cardNo"), hexText(card->profile().cardNumber));
}

TEST_F(AtmProxy, Kiln1AnswersTheFieldsOfTheFileAndTheTac)
{
    passChallenge();
    // The date and time has 13 digits here instead of 14. The map comparison shows that such a
    // failure answers no card fields.
    const Members failed = call("doKiln1", "pin=1234&datetime=2026121709301");
    EXPECT_EQ(failed, (Members{{"errCode", "5001"}, {"errMsg", proxy.getErrMsg(5001)}}));

    // Drops whatever the failed request may have sent, so that exactly one TAC command can be
    // expected below.
    card->clearLog();
    const Members answer = call("doKiln1", "pin=1234&datetime=20261217093015");
    ASSERT_EQ(answer.at("errCode"), "0");
    // Item 1 holds "70012" (5 bytes), so the 16 characters of "bankno" run
    // into item 2's tag and length, as the proxy reads them.
    EXPECT_EQ(answer.at("bankno"), "3730303132020B53");
    // These are the 11 bytes announced by item 2's length 0B: the text SN20261217 and a closing
    // zero byte.
    EXPECT_EQ(answer.at("appendix"), hexText(hexBytes("534E323032363132313700")));
    EXPECT_EQ(answer.at("cardaccount"), "0123456789012345");

    const std::vector<Bytes> tacCommands = card->sent(hexBytes("00E21080"));
    ASSERT_EQ(tacCommands.size(), 1u);
    const Bytes& sent = tacCommands[0];
    // Cuts off the 5 bytes of header and length in front and the single byte at the end, which
    // leaves the data the card signed. Computing the code from the bytes really sent spares the
    // test from knowing how the proxy lays out the block.
    const std::string block(sent.begin() + 5, sent.end() - 1);
    const std::string tac = orvane::test::opensslMac(card->profile().tacKey, block);
    EXPECT_EQ(proxy.GetTAC(), tac);
    // The sequence starts at index 2 of the TAC text and has at most 16 characters, because substr
    // stops at the end: from a 16-character text it would take 14.
    EXPECT_EQ(answer.at("cardseq"), tac.substr(2, 16));
    // The second part starts at index 22. The size is checked first because substr throws when its
    // start lies beyond the end.
    EXPECT_EQ(answer.at("cardtac"), tac.size() > 22 ? tac.substr(22, 16) : "");
}

// True for the 8-4-4-4-12 form of upper-case hex digits.
bool isUpperUuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes follow from the group lengths: 8, then 8+1+4 = 13, then 18 and 23, which
        // leaves 12 digits up to length 36.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // At a dash position only a dash passes; elsewhere a digit or A to F is needed, so
        // lower-case letters fail.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

TEST_F(AtmProxy, TheLockerAnswersTheKeptTextItself)
{
    const std::string id = proxy.setLocketInfo("{\"kept\":\"text\"}");
    EXPECT_TRUE(isUpperUuid(id)) << id;
    ZELAATMProxy other;
    EXPECT_EQ(other.fnProxy("getLockerInfo", "lockerID=" + id, "S9", ""), "{\"kept\":\"text\"}");
    // Asking a second time shows that reading does not use up the entry. The session id plays no
    // part either, as S9 did not store the text.
    EXPECT_EQ(other.fnProxy("getLockerInfo", "lockerID=" + id, "S9", ""), "{\"kept\":\"text\"}");
    // An unknown id gives an empty text and not an error object, so a caller can't look for an
    // errCode here.
    EXPECT_EQ(other.fnProxy("getLockerInfo", "lockerID=unknown", "S9", ""), "");
    // Each call makes a new id, even when the same text is kept twice.
    EXPECT_NE(proxy.setLocketInfo("x"), proxy.setLocketInfo("x"));
}

TEST_F(AtmProxy, SessionRecordsBelongToTheCurrentSessionId)
{
    proxy.setKVTSessionID("alpha");
    const std::shared_ptr<zelaatm::USER_INFO> alpha = proxy.getCurrentUserSessionInfo();
    EXPECT_EQ(alpha->kvtSessionID(), "alpha");
    EXPECT_EQ(alpha->qzwSessionID(), "");
    EXPECT_FALSE(alpha->sessionAttr());
    EXPECT_EQ(proxy.getCurrentUserSessionInfoSessionAttr("color"), "");
    // The value comes first and the name second. Swapping them compiles just as well, since both
    // are texts.
    proxy.setCurrentUserSessionInfoSessionAttr("blue", "color");
    EXPECT_EQ(proxy.getCurrentUserSessionInfoSessionAttr("color"), "blue");
    // Shared pointers compare by address, so setting an attribute changed the record in place and
    // did not replace it.
    EXPECT_EQ(proxy.getCurrentUserSessionInfo(), alpha);

    // Every dispatcher call makes its session id the current one.
    ZELAATMProxy other;
    // The service itself doesn't matter here; the call is made for its session id, which then
    // becomes visible through the other object.
    other.fnProxy("GetTAC", "", "beta", "");
    EXPECT_EQ(proxy.getKVTSessionID(), "beta");
    EXPECT_EQ(proxy.getCurrentUserSessionInfoSessionAttr("color"), "");
    // Going back to the first id finds its attribute again, so switching neither clears nor copies
    // a record.
    proxy.setKVTSessionID("alpha");
    EXPECT_EQ(proxy.getCurrentUserSessionInfoSessionAttr("color"), "blue");

    // From here on the current session answers with this very object, not a copy of it.
    auto replaced = std::make_shared<zelaatm::USER_INFO>();
    proxy.setCurrentUserSessionInfo(replaced);
    EXPECT_EQ(proxy.getCurrentUserSessionInfo(), replaced);
}

TEST_F(AtmProxy, MessagesFollowThePreferredLanguage)
{
    EXPECT_EQ(proxy.getErrMsg(0), "Success");
    EXPECT_EQ(proxy.getErrMsg(1234), "1234");
    // Overrides the suite's en_US until the end of the test. The same proxy changes its answer at
    // once, so the language is looked up when a message is asked for and not when the proxy is
    // made.
    orvane::test::ScopedEnv chinese("LANGUAGE", "zh_TW");
    EXPECT_EQ(proxy.getErrMsg(0), "成功");
    EXPECT_EQ(proxy.getErrMsg(5005), "非本行晶片卡");
    // A code without a text of its own comes back as its decimal number, sign included.
    EXPECT_EQ(proxy.getErrMsg(-2), "-2");
    // Equal addresses show that one utility object serves all proxies; the temporary proxy lives
    // until this statement ends.
    EXPECT_EQ(&proxy.getCmnUtil(), &ZELAATMProxy().getCmnUtil());
}

} // namespace
