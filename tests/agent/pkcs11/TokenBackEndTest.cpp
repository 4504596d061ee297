// The token back-end and worker in the test process, whose folder holds no
// token library: text helpers, the module list, the method table, and every
// operation answering an error code without the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HttpReqInfo.h"
#include "LibObjectPKCS11.h"
#include "Pkcs11ModuleList.h"
#include "SensitiveParameters.h"
#include "TokenMethodTable.h"
#include "TokenTestSupport.h"
#include "TokenTextFunctions.h"
#include "WorkerObjectPKCS11.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using orvane::test::ScopedEnv;
using orvane::test::TempDir;

// Two sides must share this text: MissingLibraryTest stores it as the peer-auth-text setting for
// the worker, and authenticate() derives its answer to the worker's challenge from it. The setting
// ends in a newline while the answer is computed without one, so the line end must not count as
// part of the text.
const std::string kText = "0A1B2C3D-4E5F-6071-8293";

// The temporary stream is flushed and closed at the end of the statement, so the content is on
// disk when this returns. An existing file is replaced. The folder must already exist, and a
// failed open is not reported.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path) << content;
}

// A settings folder of the test's own, holding the shared text.
class TokenSettingsTest : public ::testing::Test {
protected:
    // The stream in writeFile creates no folders, so the settings folder has to exist before a
    // test writes its first setting. Members are initialised before this body runs, so `settings`
    // is already filled.
    TokenSettingsTest() { std::filesystem::create_directories(settings); }
    void writeSetting(const std::string& name, const std::string& content)
    {
        writeFile(settings + "/" + name, content);
    }

    // Keep this first: `config` and `settings` are both built from home.path(), and members are
    // initialised in the order they are declared. Destruction runs the other way round, so the
    // folder object outlives the environment override that points to it.
    TempDir home{"tokenbackend"};
    ScopedEnv config{"XDG_CONFIG_HOME", home.path()};
    const std::string settings = home.path() + "/orvane-agent";
};

// ---- Text helpers ----------------------------------------------------------------

TEST(TokenTextFunctionsTest, NamesSplitsAndReplacements)
{
    EXPECT_EQ(WindowsFormatSubject_Issuer(std::string("/C=TW/O=Bank/CN=Name")), "C=TW,O=Bank,CN=Name");
    EXPECT_EQ(WindowsFormatSubject_Issuer(std::string()), "");
    EXPECT_EQ(WindowsFormatSubject_Issuer(std::nullopt), "");
    // A run of leading slashes yields no empty parts, so no comma stands at the front.
    EXPECT_EQ(WindowsFormatSubject_Issuer(std::string("//C=TW")), "C=TW");
    // A slash inside a value is turned into a comma like any other, so the result cannot be split
    // back into the original parts.
    EXPECT_EQ(WindowsFormatSubject_Issuer(std::string("C=TW,O=A/B,CN=Name")), "C=TW,O=A,B,CN=Name");

    EXPECT_EQ(getFilters(std::string("/c=tw/cn=abc"), "/"), (std::vector<std::string>{"C=TW", "CN=ABC"}));
    // Each character of the separator text splits on its own and empty parts are dropped. Were ",
    // " matched as a whole, the result would be "a" and "b,,c".
    EXPECT_EQ(getFiltersNoUpper(std::string("a, b,,c"), ", "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(getFilters(std::nullopt, "/").empty());

    EXPECT_EQ(ReplaceAll("a b c", " ", ""), "abc");
    // The replacement contains the searched text, so the search must go on behind what was
    // inserted. Scanning the inserted part again would never end.
    EXPECT_EQ(ReplaceAll("aa", "a", "aa"), "aaaa");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

// ---- Module list -------------------------------------------------------------------

TEST(Pkcs11ModuleListTest, OnlyAbsolutePathsOfExistingFilesWithoutCommasAreListed)
{
    TempDir dir("modules");
    const std::string a = dir.file("a.so"), b = dir.file("b,c.so"), d = dir.file("d.so");
    // The file with the comma in its name is created too, so its absence from the list comes from
    // the comma and not from a missing file.
    for (const std::string& file : {a, b, d})
        writeFile(file, "x");
    // The list is itself separated by commas, so a path containing one could not be read back. The
    // folder exists but is no file, and "a.so" is refused for being relative. The remaining paths
    // keep their order.
    EXPECT_EQ(joinExistingModules({dir.file("missing.so"), a, "a.so", b, dir.path(), d, ""}), a + "," + d);
    EXPECT_EQ(joinExistingModules({}), "");
}

TEST(Pkcs11ModuleListTest, AListCutAtTheLimitKeepsWholePaths)
{
    TempDir dir("modules");
    const std::string folder = dir.file(std::string(200, 'f'));
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i) {
        // Each path is over 260 characters long, so 30 of them make a list of more than 7,800
        // characters. The length is split between folder and file name because common file systems
        // allow 255 bytes for one name.
        files.push_back(folder + "/" + std::string(60, 'm') + std::to_string(i) + ".so");
        writeFile(files.back(), "x");
    }
    const std::string list = joinExistingModules(files);
    EXPECT_LE(list.size(), kModuleListLimit);
    // The list may stop only when the next path does not fit. With L as the length of the first
    // path, a later one has up to L + 1 characters because of its two-digit number, and its comma
    // adds one more, which gives the L + 2 subtracted here.
    EXPECT_GT(list.size(), kModuleListLimit - files.front().size() - 2);
    // A path cut in the middle would name a file that does not exist.
    for (const std::string& entry : getFiltersNoUpper(list, ","))
        EXPECT_TRUE(std::filesystem::exists(entry)) << entry;
}

TEST_F(TokenSettingsTest, TheSettingReplacesTheDefaultModules)
{
    const std::string module = home.path() + "/vendor.so";
    writeFile(module, "x");
    // The defaults are returned whether or not the files exist; pkcs11ModuleList() leaves out the
    // missing ones.
    EXPECT_EQ(defaultPkcs11Modules("/opt/agent"),
              (std::vector<std::string>{"/opt/agent/libHiCOSPKCS11.so", "/opt/agent/libZELAPKCS11.so",
                                        "/usr/lib/libeToken.so", "/opt/agent/libGTTknP11.so"}));
    writeFile(home.path() + "/libGTTknP11.so", "x");
    // Only one default file was created under this folder. The expectation also relies on the test
    // machine having no /usr/lib/libeToken.so, the one default outside the given folder.
    EXPECT_EQ(pkcs11ModuleList(home.path()), home.path() + "/libGTTknP11.so");
    // The default file written above still exists, so its absence from the next result shows that
    // the setting replaces the defaults instead of adding to them. Comment lines, blank lines and
    // missing files drop out.
    writeSetting(kPkcs11ModulesSetting, "# token modules\n" + module + "\n\n/missing/module.so\n");
    EXPECT_EQ(pkcs11ModuleList(home.path()), module);
}

// ---- Method table --------------------------------------------------------------------

// The log masks exactly the parameters the rows mark secret, once the
// table's secrets are registered (as the shell does with the worker).
TEST(TokenMethodTableTest, NamesAreUniqueAndSecretParametersAreMaskedInTheLog)
{
    registerTokenMethodSecrets();
    EXPECT_TRUE(isSensitiveParameter("Login", 1));
    std::set<std::string> names;
    for (const TokenMethod& method : tokenMethods()) {
        EXPECT_TRUE(names.insert(method.name).second) << method.name;
        // Addresses are compared, so the lookup must return the row of the table itself and not a
        // copy.
        EXPECT_EQ(findTokenMethod(method.name), &method);
        // The loop runs one step past the last parameter. For two parameters it asks for numbers
        // 1, 2 and 3, and number 3 must not be sensitive. The size check below keeps that extra
        // step from indexing params out of range.
        for (std::size_t i = 0; i <= method.params.size(); ++i) {
            const bool secret = i < method.params.size() && method.params[i].secret;
            EXPECT_EQ(isSensitiveParameter(method.name, static_cast<int>(i) + 1), secret)
                << method.name << " " << i + 1;
        }
    }
    // Method names are matched with their exact case. "retry" has no row either, yet the worker
    // answers it, as the retry test below shows.
    EXPECT_EQ(findTokenMethod("logout"), nullptr);
    EXPECT_EQ(findTokenMethod("retry"), nullptr);
}

// ---- Back-end and worker without the library ----------------------------------------

class MissingLibraryTest : public TokenSettingsTest {
protected:
    // The agent's own folder is the test programs' folder, without the library.
    MissingLibraryTest()
    {
        writeSetting("peer-auth-text", kText + "\n");
        worker = std::make_unique<WorkerObjectPKCS11>("TOKEN", 437);
    }

    // Passes the name both as the service name and as the ExecMethod parameter. The parameters are
    // copied first because that entry is added to them.
    std::string call(const std::string& method, const std::map<std::string, std::string>& params = {})
    {
        HttpReqInfo request;
        request.setRequestServiceName(method);
        std::map<std::string, std::string> all = params;
        all["ExecMethod"] = method;
        request.setRequestParameter(all);
        return worker->processRequest(&request);
    }

    // The response holds only for the challenge just fetched, so both calls belong together. A
    // failed ASSERT leaves this helper but not the calling test, which runs on already marked as
    // failed.
    void authenticate()
    {
        const std::string challenge = orvane::test::resultOf(call("GetServerAuth"));
        ASSERT_EQ(call("VerifyServerResponse", {{"Param1", orvane::test::responseTo(kText, challenge)}}), "||0||0||");
    }

    std::unique_ptr<WorkerObjectPKCS11> worker;
};

TEST_F(MissingLibraryTest, ANewBackEndStartsUnauthenticatedWithoutErrors)
{
    LibObjectPKCS11 pkcs11(437, nullptr);
    EXPECT_FALSE(pkcs11.libraryLoaded());
    // The authentication state and the error code are separate: the state is 3001 from the start
    // while no error has been recorded yet.
    EXPECT_EQ(pkcs11.GetAuthenState(), 3001);
    EXPECT_EQ(pkcs11.GetErrorCode(), 0);
    EXPECT_EQ(pkcs11.GetVersion(), "4.3.1.6");
    EXPECT_EQ(pkcs11.getWorkType(), 11);
    pkcs11.presetNoFileError();
    EXPECT_EQ(pkcs11.GetErrorMsg(), "Bad file name or path");
}

TEST_F(MissingLibraryTest, GuardedMethodsAnswerTheGateUntilTheChallengeIsAnswered)
{
    EXPECT_EQ(call("Login", {{"Param1", "1234"}}), "||0||3001||");
    // The status and type queries are not gated and give their own answers. GetErrorCode below
    // still reports the 3001 left by Login, so GetCardStatus does not overwrite it.
    EXPECT_EQ(call("GetCardStatus"), "||0||1||");
    EXPECT_EQ(call("GetErrorCode"), "||0||3001||");
    EXPECT_EQ(call("GetErrorMsg"), "||0||Not yet authenticate||");
    EXPECT_EQ(call("GetCardType"), "||0||0||");
    // Files named by a page are not read before it has passed.
    EXPECT_EQ(call("HashFile", {{"Param1", "/nonexistent/file"}}), "||0||3001||");
    EXPECT_EQ(call("ImportCert", {{"Param1", "MA=="}}), "||0||3001||");
    EXPECT_EQ(call("ICCardInsertCheck", {{"Param1", "30"}}), "||0||3001||");
    // A wrong response moves the gate from 3001 to 3003, and the guarded call after it answers the
    // new code.
    EXPECT_EQ(call("VerifyServerResponse", {{"Param1", "x"}}), "||0||3003||");
    EXPECT_EQ(call("SetTokenType", {{"Param1", "2"}}), "||0||3003||");
}

TEST_F(MissingLibraryTest, EveryOperationAnswersAnErrorCodeWithoutTheLibrary)
{
    authenticate();
    // One parameter set serves all methods. "1" names no file here, which is why the ByFile
    // methods and HashFile answer 8002 before the library matters.
    const std::map<std::string, std::string> params = {{"Param1", "1"}, {"Param2", "2"}, {"Param3", "3"}};
    const std::map<std::string, std::string> missing = {
        {"SetTokenType", "8001"},
        {"Login", "8001"},
        {"Logout", "8001"},
        {"SelectCert", "8001"},
        {"SignPKCS7", "8001"},
        {"SignPKCS7UTF8", "8001"},
        {"Hash", "8001"},
        {"ChangeCardPasswd", "8001"},
        {"ChangePin", "8001"},
        {"GetCardStatus", "1"},
        {"GetCardType", "0"},
        {"GetZELAPKICardInfo", "0"},
        {"SelectCertID2", "5004"},
        {"SignPKCS7ByFile", "8002"},
        {"HashFile", "8002"},
        {"SignPKCS1", "8001"},
        {"SignPKCS1ByFile", "8002"},
        {"SignPkcs1Hashed", "8001"},
        {"ClearExpiredCert", "8001"},
        {"ICCardInsertCheck", "8001"},
        {"MakePKCS10", "8001"},
        {"CreatePKCS10", "8001"},
        {"ImportCert", "8001"},
        {"AcceptPKCS7", "8001"},
        {"IFXSign", "8001"},
    };
    for (const TokenMethod& method : tokenMethods()) {
        // A new challenge or answer would close the gate again.
        if (std::string(method.name) == "GetServerAuth" || std::string(method.name) == "VerifyServerResponse")
            continue;
        // The calls share one worker and run in table order, so an expected answer must not depend
        // on what an earlier method left behind.
        const std::string body = call(method.name, params);
        const auto expected = missing.find(method.name);
        if (expected != missing.end())
            EXPECT_EQ(body, "||0||" + expected->second + "||") << method.name;
        else
            EXPECT_EQ(body.rfind("||0||", 0), 0u) << method.name << ": " << body;
    }
    EXPECT_EQ(call("Login", {{"Param1", "1234"}}), "||0||8001||");
    EXPECT_EQ(call("GetErrorMsg"), "||0||PKCS11 driver not install yet||");
    EXPECT_EQ(call("GetSelectedCertB64"), "||0||||");
    EXPECT_EQ(call("GetCardStatus"), "||0||1||");
    // This spelling is accepted as well, and the queries since Login have left its 8001 in place.
    EXPECT_EQ(call("getErrorCode"), "||0||8001||");
}

TEST_F(MissingLibraryTest, FilesAreReadOnceThePageHasPassed)
{
    authenticate();
    const std::string file = home.path() + "/data.txt";
    writeFile(file, "data");
    // An existing file gets as far as the missing library (8001) while a missing one stops at
    // 8002, so the file is read first.
    EXPECT_EQ(call("HashFile", {{"Param1", file}, {"Param2", "2"}}), "||0||8001||");
    EXPECT_EQ(call("HashFile", {{"Param1", home.path() + "/none"}}), "||0||8002||");
    EXPECT_EQ(call("GetErrorMsg"), "||0||Bad file name or path||");
    // Nothing to hash: the back-end's own code.
    EXPECT_EQ(call("Hash"), "||0||8000||");
}

TEST_F(MissingLibraryTest, RetryRepeatsTheWorkersLastAnswer)
{
    // With nothing answered yet, retry gives an empty result with code 0.
    EXPECT_EQ(call("retry"), "||0||||");
    EXPECT_EQ(call("GetDllVersion"), "||0||4.3.1.6||");
    EXPECT_EQ(call("retry"), "||0||4.3.1.6||");
    EXPECT_EQ(call("GetCardType"), "||0||0||");
    EXPECT_EQ(call("retry"), "||0||0||");
    EXPECT_EQ(call("retry"), "||0||0||");
    // A failure is kept for retry just like a success.
    EXPECT_EQ(call("logout"), "||-1||Unknown Error!||");
    EXPECT_EQ(call("retry"), "||-1||Unknown Error!||");
    EXPECT_EQ(call("SelectCertID2", {{"Param1", "1"}, {"Param2", "a"}}), "||0||5004||");
    EXPECT_EQ(call("GetErrorCode"), "||0||5004||");
    EXPECT_EQ(call("getErrorMsg"), call("GetErrorMsg"));
    EXPECT_EQ(call("GetHiCertEntityOID"), call("GetHiCertUniformOrganizationID"));
}

TEST_F(MissingLibraryTest, ClosingTheWorkerReleasesTheBackEnd)
{
    // GetDllVersion needs no authentication, so its failure below comes from the released back-end
    // and not from the gate.
    worker->closeWorker();
    EXPECT_EQ(worker->backEnd(), nullptr);
    EXPECT_EQ(call("GetDllVersion"), "||-1||Unknown Error!||");
}

} // namespace
