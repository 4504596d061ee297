// Masking of PINs, passwords and keys in logged request texts.
#include <gtest/gtest.h>

#include "SensitiveParameters.h"

namespace {

// The rows a token and a PFX method table would enter.
class SensitiveParameters : public ::testing::Test {
protected:
    // Runs once before the tests of this suite. The rows go into a table shared by the whole
    // process, so every test relies on them and none may assume an empty table.
    static void SetUpTestSuite()
    {
        // The numbers are positions counted from 1, as in the names Param1 and Param2 of a
        // request.
        addSensitiveParameters("Login", {1});
        addSensitiveParameters("ChangePin", {1, 2});
        addSensitiveParameters("SymDecrypt2", {1});
        addSensitiveParameters("ChangePfxPasswd", {3});
        addSensitiveParameters("ChangePfxPasswd", {4});
        // A method with an empty set may be entered too; none of its parameters is then masked.
        addSensitiveParameters("GetVersion", {});
    }
};

TEST_F(SensitiveParameters, MarkedParametersOfEachMethod)
{
    EXPECT_TRUE(isSensitiveParameter("Login", 1));
    EXPECT_FALSE(isSensitiveParameter("Login", 2));
    EXPECT_TRUE(isSensitiveParameter("ChangePin", 2));
    // Two tables sharing a name give the union.
    EXPECT_TRUE(isSensitiveParameter("ChangePfxPasswd", 3));
    EXPECT_TRUE(isSensitiveParameter("ChangePfxPasswd", 4));
    // Method names are compared with their letter case, so "login" finds no row.
    EXPECT_FALSE(isSensitiveParameter("login", 1));
    EXPECT_FALSE(isSensitiveParameter("GetVersion", 1));
}

TEST_F(SensitiveParameters, MaskingRequestTexts)
{
    struct Case {
        std::string name;
        std::string text;
        std::string masked;
    };
    // The method is looked up before values are masked, so it may stand behind them. A query value
    // ends at "&", a blank, a line end or the next "?", whereas a body value runs on through
    // blanks and single line ends: "1 2\r\n3" vanishes whole. An escaped method name is decoded
    // for the lookup but stays as written. The mask has six stars for "1234" and for "11" alike,
    // so it does not tell the length.
    const std::vector<Case> cases = {
        {"body", "POST / HTTP/1.1\r\n\r\nExecMethod=Login&Param1=1234&Param2=path",
         "POST / HTTP/1.1\r\n\r\nExecMethod=Login&Param1=******&Param2=path"},
        {"method after the value", "POST / HTTP/1.1\r\n\r\nParam1=1234&ExecMethod=Login",
         "POST / HTTP/1.1\r\n\r\nParam1=******&ExecMethod=Login"},
        {"query string", "GET /?ExecMethod=ChangePin&Param1=11&Param2=22 HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET /?ExecMethod=ChangePin&Param1=******&Param2=****** HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"query value up to the next question mark", "GET /?ExecMethod=Login&Param1=12?34 HTTP/1.1",
         "GET /?ExecMethod=Login&Param1=******?34 HTTP/1.1"},
        {"escaped method name", "POST / HTTP/1.1\r\n\r\nExecMethod=Log%69n&Param1=%31%32",
         "POST / HTTP/1.1\r\n\r\nExecMethod=Log%69n&Param1=******"},
        {"body value with blanks and line ends", "POST / HTTP/1.1\r\n\r\nExecMethod=Login&Param1=1 2\r\n3",
         "POST / HTTP/1.1\r\n\r\nExecMethod=Login&Param1=******"},
        {"not a parameter name", "POST / HTTP/1.1\r\n\r\nExecMethod=Login&XParam1=1234&Param10=5",
         "POST / HTTP/1.1\r\n\r\nExecMethod=Login&XParam1=1234&Param10=5"},
        {"other method", "POST / HTTP/1.1\r\n\r\nExecMethod=Echo&Param1=1234",
         "POST / HTTP/1.1\r\n\r\nExecMethod=Echo&Param1=1234"},
        {"method value ended by the end of the body", "POST / HTTP/1.1\r\n\r\nParam1=1234&ExecMethod=Login\r\n\r\nrest",
         "POST / HTTP/1.1\r\n\r\nParam1=******&ExecMethod=Login\r\n\r\nrest"},
        {"no end of head", "GET /?ExecMethod=Login&Param1=9876\r\nHost: h",
         "GET /?ExecMethod=Login&Param1=******\r\nHost: h"},
        {"session token in the body", "POST / HTTP/1.1\r\n\r\nDLLToken=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9&Param1=1",
         "POST / HTTP/1.1\r\n\r\nDLLToken=0A1B2C3D...&Param1=1"},
        {"session token in the query string",
         "GET /?ExecMethod=Login&DLLToken=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 HTTP/1.1\r\n\r\n",
         "GET /?ExecMethod=Login&DLLToken=0A1B2C3D... HTTP/1.1\r\n\r\n"},
        {"short token value shown whole", "POST / HTTP/1.1\r\n\r\nDLLToken=0A1B&XDLLToken=0A1B2C3D4E5F",
         "POST / HTTP/1.1\r\n\r\nDLLToken=0A1B&XDLLToken=0A1B2C3D4E5F"},
        // A forged token is cut after its eighth character, never inside it.
        {"token cut by characters", "POST / HTTP/1.1\r\n\r\nDLLToken=0A1B2C3\xE5\x85\xA8XYZ&Param1=1",
         "POST / HTTP/1.1\r\n\r\nDLLToken=0A1B2C3\xE5\x85\xA8...&Param1=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskRequestText(c.text), c.masked) << c.name;
}

TEST_F(SensitiveParameters, MaskingABodyWithTheMethodsOfItsRequest)
{
    // Here the method stands in the query string and the value in the body. The names are
    // collected from the request first and then handed to the masking of the body, which by itself
    // names no method and would be left unmasked.
    const std::set<std::string> methods = sensitiveMethodsNamedIn("GET /?ExecMethod=SymDecrypt2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(maskFormText("Param1=00112233&Param2=data", methods), "Param1=******&Param2=data");
}

// Texts of a few MiB made of nothing but items: masking them must take one
// pass, not one pass per item.
TEST_F(SensitiveParameters, LargeTextsOfManyItemsAreMaskedInOnePass)
{
    // Repeating the name without any "&" gives about 380,000 places where an item might begin. No
    // known method results, so the text must come back unchanged.
    std::string methods = "POST / HTTP/1.1\r\n\r\n";
    while (methods.size() < 4 * 1024 * 1024)
        methods += "ExecMethod=";
    EXPECT_EQ(maskRequestText(methods), methods);

    const std::string start = "GET /?ExecMethod=Login";
    const std::string item = "&Param1=";
    std::string params = start;
    while (params.size() < 4 * 1024 * 1024)
        params += item;
    // The division is exact, since whole items were appended to the start. Every Param1 is empty
    // and belongs to Login, so each gains one mask and the text grows by that length per item.
    const std::size_t items = (params.size() - start.size()) / item.size();
    EXPECT_EQ(maskRequestText(params).size(), params.size() + items * std::string(kMaskedValue).size());
}

} // namespace
