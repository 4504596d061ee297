// The request text of a page turned into an HttpReqInfo, form decoding and
// the completion test of the reading.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "HttpRequestParser.h"
#include "HttpServer.h"

namespace {

using httpreq::Dictionary;

// Passes the text with its exact byte length and checks the result code. The check does not stop
// the test, and the info comes back even after a failing result, so callers test it for null
// before using it.
std::unique_ptr<HttpReqInfo> parsed(const std::string& text, int expectedResult = 0)
{
    std::unique_ptr<HttpReqInfo> info;
    EXPECT_EQ(httpreq::parseRequestText(text, static_cast<long>(text.size()), info), expectedResult) << text;
    return info;
}

TEST(RequestParsing, TakesTheRequestApart)
{
    // This text packs several edge cases into one request: two blanks after the method, a tab and
    // trailing blanks around header values, one header given twice, both InitDLL and ExecMethod in
    // the body, and text after the blank line that ends the body.
    const auto info = parsed(
        "POST  /app/sub/call?a=1?b=2 HTTP/1.1\r\n"
        "Host: 127.0.0.1:45500\r\n"
        "Referer:\t https://bank.example/page \r\n"
        "Origin:  https://bank.example \r\n"
        "X-Dup: first\r\n"
        "X-Dup: second\r\n"
        "\r\n"
        "InitDLL=pkcs11&DLLToken=T1&ExecMethod=Login\r\n\r\nafter");
    ASSERT_TRUE(info);
    // Two blanks after the method make an empty second word.
    EXPECT_EQ(info->requestMethod(), "POST");
    EXPECT_EQ(info->requestURL(), "");
    // The request line is cut at single blanks, so with an empty second word the path moves on to
    // the third, where the protocol normally stands. The real "HTTP/1.1" is a fourth word and
    // shows up in neither field.
    EXPECT_EQ(info->requestProtocol(), "/app/sub/call?a=1?b=2");
    EXPECT_EQ(info->requestReferer(), "https://bank.example/page");
    EXPECT_EQ(info->header("Origin"), "https://bank.example");
    // Of a header given twice, the later line replaces the earlier one.
    EXPECT_EQ(info->header("X-Dup"), "second");
    // The body ends at its first empty line, so "after" is dropped along with the line ends before
    // it.
    EXPECT_EQ(info->httpBody(), "InitDLL=pkcs11&DLLToken=T1&ExecMethod=Login");
    EXPECT_EQ(info->sessionID(), "T1");
    // With both names present, InitDLL gives the service name and ExecMethod=Login is passed over.
    EXPECT_EQ(info->requestServiceName(), "InitDLL");
}

TEST(RequestParsing, SplitsTheUrlAndPrefersBodyParameters)
{
    // The first question mark starts the query and a second one ends it: "?rest" belongs neither
    // to the query string nor to the value of DLLToken, which stays "Q".
    const auto fromQuery = parsed("POST /a/b?ExecMethod=GetVersion&DLLToken=Q?rest HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(fromQuery);
    EXPECT_EQ(fromQuery->requestURI(), "/a/b");
    EXPECT_EQ(fromQuery->queryString(), "ExecMethod=GetVersion&DLLToken=Q");
    EXPECT_EQ(fromQuery->requestServiceName(), "GetVersion");
    EXPECT_EQ(fromQuery->sessionID(), "Q");

    // Both places name ExecMethod. The value from the body is the one that counts, and the
    // parameters hold a single entry.
    const auto fromBody = parsed("POST /?ExecMethod=FromQuery HTTP/1.1\r\nHost: x\r\n\r\nExecMethod=FromBody");
    ASSERT_TRUE(fromBody);
    EXPECT_EQ(fromBody->requestServiceName(), "FromBody");
    EXPECT_EQ(fromBody->requestParameter().size(), 1u);
}

TEST(RequestParsing, HeaderLinesWithoutColonAreSkipped)
{
    const auto info = parsed("GET /?InitDLL=x HTTP/1.1\r\nno colon here\r\nOrigin: o\r\n\r\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->httpHeader(), (Dictionary{{"Origin", "o"}}));
    const auto requestLineOnly = parsed("GET /?InitDLL=x HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(requestLineOnly);
    // Without any header line the dictionary is absent, not merely empty, so code reading it must
    // check for a value first.
    EXPECT_FALSE(requestLineOnly->httpHeader().has_value());
}

TEST(RequestParsing, Failures)
{
    struct Case {
        std::string name;
        std::string text;
        // Whether the caller still receives an info object although the result is -1.
        bool keepsInfo;
    };
    // The object is missing only where no head could be delimited: empty text, or no empty line
    // after the headers. Once the head is read it is kept, even if the parameters turn out
    // useless. In the last case %G1 is no hex escape, so the InitDLL item is dropped and no usable
    // name is left.
    const std::vector<Case> cases = {
        {"nothing", "", false},
        {"no end of head", "GET /?InitDLL=x HTTP/1.1\r\nHost: x\r\n", false},
        {"no parameters", "GET / HTTP/1.1\r\n\r\n", true},
        {"neither InitDLL nor ExecMethod", "POST / HTTP/1.1\r\n\r\nDLLToken=T&Param1=1", true},
        {"only undecodable values", "POST / HTTP/1.1\r\n\r\nInitDLL=%G1", true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<HttpReqInfo> info;
        EXPECT_EQ(httpreq::parseRequestText(c.text, static_cast<long>(c.text.size()), info), -1) << c.name;
        EXPECT_EQ(info != nullptr, c.keepsInfo) << c.name;
    }
}

TEST(RequestParsing, RetryFailsWithTheHeadKept)
{
    // A body of just "retry" gives -1 although the query names InitDLL, and no parameters are
    // filled in. Body and headers must survive, since the caller recognises the retry by the one
    // and checks the Origin from the other.
    const auto info = parsed("POST /?InitDLL=pkcs11 HTTP/1.1\r\nOrigin: o\r\n\r\nretry", -1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->httpBody(), "retry");
    EXPECT_EQ(info->header("Origin"), "o");
    EXPECT_TRUE(info->requestParameter().empty());
}

TEST(RequestParsing, ContextRootIsTheFirstOfTwoOrThreeSegments)
{
    // Both variables are set before the server is constructed, so that it finds this directory if
    // it looks up its home. Declared first, the directory also outlives the server.
    orvane::test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    HttpServer server;
    // Paths of two or three segments give their first segment without the slash. With one segment,
    // or with four, the whole path is returned unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/app/call", "app"}, {"/app/sub/call", "app"}, {"/call", "/call"}, {"/a/b/c/d", "/a/b/c/d"}};
    for (const auto& [uri, root] : cases) {
        const std::string text = "GET " + uri + "?InitDLL=x HTTP/1.1\r\n\r\n";
        std::unique_ptr<HttpReqInfo> info;
        // The call goes through the server's own parseHttpRequest, unlike the other tests here. It
        // is an ASSERT because info is dereferenced on the next line.
        ASSERT_EQ(server.parseHttpRequest(text, static_cast<long>(text.size()), info), 0);
        EXPECT_EQ(info->requestContextRoot(), root) << uri;
    }
}

TEST(FormDecoding, Values)
{
    // An item is split at its first "=", so "eq=a=b" keeps "a=b". Names are decoded like values:
    // %41 becomes "A". A plus sign stays a plus sign and is not turned into a blank.
    const Dictionary decoded = httpreq::dataInToMap(
        "plus=a+b&escaped=a%2Bb&empty=&noequals&&%41=%41&chinese=%E4%B8%AD&twice=1&twice=2&eq=a=b"
        "&bad=%ZZ&cut=%4&notutf8=%C3%28&lone=%E4%B8");
    // Missing here are the items without "=" and those whose value is a broken escape (%ZZ, %4) or
    // not valid UTF-8 (%C3%28, the cut %E4%B8). Each is dropped alone, without spoiling its
    // neighbours, and of two equal names the last value stays.
    const Dictionary expected = {{"plus", "a+b"},   {"escaped", "a+b"}, {"empty", ""}, {"%41", "A"},
                                 {"chinese", "中"}, {"twice", "2"},     {"eq", "a=b"}};
    EXPECT_EQ(decoded, expected);
}

TEST(UrlHelpers, EncodeDecodeAndHex)
{
    EXPECT_EQ(HttpServer::urlDecode(""), "");
    EXPECT_EQ(HttpServer::urlDecode("a%20b%E4%B8%AD"), "a b中");
    // A cut escape gives no value at all, which keeps it apart from the empty string that an empty
    // input decodes to.
    EXPECT_EQ(HttpServer::urlDecode("%"), std::nullopt);
    EXPECT_EQ(HttpServer::urlEncode(""), "");
    // The slash is escaped, whereas the colon and the square brackets pass unchanged.
    EXPECT_EQ(HttpServer::urlEncode("a b/中:[]"), "a%20b%2F%E4%B8%AD:[]");
    // The leading zero byte shows that the length and not a terminator bounds the input, and that
    // small values keep two digits.
    const unsigned char bytes[] = {0x00, 0x0f, 0xab};
    EXPECT_EQ(HttpServer::hexEncode(bytes, sizeof bytes), "000FAB");
}

// Feeds the chunks one by one and reports after which one (1-based) the
// request was complete, or 0.
std::size_t completeAfter(const std::vector<std::string>& chunks)
{
    // One completion object sees the whole request, as it may carry state from call to call. It is
    // handed all the text received so far, not just the new chunk.
    httpreq::RequestCompletion completion;
    std::string text;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        text += chunks[i];
        if (completion.isComplete(text))
            return i + 1;
    }
    return 0;
}

TEST(RequestCompletion, BodyMustMatchTheAnnouncedLength)
{
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 5\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::size_t completeAfter;
    };
    // Only an exact match completes: with 5 announced, a sixth byte means never. A value may have
    // 12 characters but not 13. It is also not judged until enough text follows it, so "0"
    // directly before the end of the head stays incomplete, while "x" with a Host line behind it
    // counts as 0 and completes.
    const std::vector<Case> cases = {
        {"whole", {head + "abcde"}, 1},
        {"body in pieces", {head, "ab", "cde"}, 3},
        {"header name cut between chunks", {"POST / HTTP/1.1\r\nContent-Le", "ngth: 2\r\nHost: h\r\n\r\n", "ab"}, 3},
        {"head end cut between chunks", {"POST / HTTP/1.1\r\nContent-Length: 2\r\nHost: h\r\n\r", "\nab"}, 2},
        {"body longer", {head + "abcdef"}, 0},
        {"no header", {"GET /?a=b HTTP/1.1\r\nHost: h\r\n\r\n"}, 0},
        {"value of 13 characters", {"POST / HTTP/1.1\r\nContent-Length: 0000000000002\r\n\r\nab"}, 0},
        {"value of 12 characters", {"POST / HTTP/1.1\r\nContent-Length: 000000000002\r\n\r\nab"}, 1},
        {"blanks before the value", {"POST / HTTP/1.1\r\nContent-Length:    2\r\nHost: h\r\n\r\nab"}, 1},
        {"window not yet filled", {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, 0},
        {"no digits count as 0", {"POST / HTTP/1.1\r\nContent-Length: x\r\nHost: 127.0.0.1\r\n\r\n"}, 1},
        {"value beyond 32 bits", {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nab"}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(completeAfter(c.chunks), c.completeAfter) << c.name;
}

} // namespace
