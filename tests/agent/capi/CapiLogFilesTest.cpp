// The agent's log files during a whole PFX session with the file log on:
// requests parsed and handed to the PFX worker as the server does, the
// access window scripted, the bank's statement decrypted and saved. No log
// file may hold the statement or the PFX password.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "AgentTestSupport.h"
#include "AppDelegate.h"
#include "BankStatementMessages.h"
#include "CapiTestSupport.h"
#include "HttpServer.h"
#include "RecordingLifecycle.h"
#include "WorkerObjectCAPI.h"
#include "platform/Notifications.h"

namespace {

using orvane::test::kPassword;
using orvane::test::readFile;

// Drives the agent's server in process: each form becomes raw HTTP text, is parsed, and goes to a
// worker that server creates through the factory registered in SetUp. Debug notices reach the
// delegate through an observer, and the test then reads back what ended up under logFolder.
// Requests depend on order, since the session token comes from the InitDLL reply and the later
// calls carry it.
class CapiLogFilesTest : public orvane::test::CapiBackEndTest {
protected:
    void SetUp() override
    {
        CapiBackEndTest::SetUp();
        // logText walks this folder with an iterator that throws when the folder is missing.
        std::filesystem::create_directories(logFolder);
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            platform::kDebugMsgNotice,
            [this](const platform::NotificationInfo& info) { delegate->noticeShowDebugMsg(info); });
        delegate->debugModeCheck(true);
        registerPfxMethodSecrets();
        server.registerWorker(HttpServer::kWorkerCapi, [](const std::string& sessionToken, int language) {
            return std::make_unique<WorkerObjectCAPI>(sessionToken, language, ZELA_LIBRARY);
        });
    }

    void TearDown() override
    {
        // The observer's lambda captures this fixture and uses its delegate, so it is removed
        // while both still exist.
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        server.getWorkers().clear();
        CapiBackEndTest::TearDown();
    }

    // One request of a page, parsed and answered as the server does.
    std::string post(const std::string& form)
    {
        const std::string text =
            "POST / HTTP/1.1\r\nHost: 127.0.0.1:45500\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(form.size()) + "\r\n\r\n" + form;
        // Stays null if parsing yields no request. The fixture then returns an empty string, so
        // the caller's comparison fails instead of a null pointer being dereferenced.
        std::unique_ptr<HttpReqInfo> request;
        EXPECT_EQ(server.parseHttpRequest(text, static_cast<long>(text.size()), request), 0);
        return request ? server.processRequest(*request) : std::string();
    }

    std::string call(const std::string& method, const std::vector<std::string>& params = {})
    {
        return post(orvane::test::methodForm(token, method, params));
    }

    // Every log file's text.
    std::string logText() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logFolder))
            if (entry.is_regular_file())
                text += readFile(entry.path().string());
        return text;
    }

    // The base class has already built home, so its path is usable in this initializer.
    const std::string logFolder = home.path() + "/.zela/ZELAAgent";
    // Declared before the delegate, which is constructed from it, and therefore destroyed after
    // it.
    orvane::test::RecordingLifecycle lifecycle;
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(lifecycle);
    HttpServer server;
    std::string token;
    platform::NotificationCenter::ObserverId observer{};
};

TEST_F(CapiLogFilesTest, AStatementSessionLeavesNoStatementOrPasswordInTheLogs)
{
    const orvane::test::IssuedCert bank =
        pki.issue("bank", orvane::test::certSpec("/C=TW/O=Orvane Bank/CN=Statements", "digitalSignature"));
    const orvane::test::IssuedCert customer =
        pki.issue("customer", orvane::test::certSpec("/C=TW/CN=Customer", "digitalSignature,keyEncipherment"));
    const std::string customerPfx = pki.makePfx("customer", customer, kPassword);
    // A statement with a text found nowhere else.
    const std::string marker = "STATEMENT-7Q4ZK9-BALANCE";
    // The marker sits near the end of the document, so finding it in a log would expose a leak of
    // the tail as well as of the whole text.
    const std::string document = orvane::test::pdfDocument(600) + marker + "\n%%EOF\n";
    const std::string message = orvane::test::base64(orvane::test::signedAndEnveloped(document, bank, customer));

    // Sent with post rather than call, because no token exists yet.
    token = orvane::test::tokenOf(post("InitDLL=CAPI"));
    ASSERT_FALSE(token.empty());
    const std::string challenge = orvane::test::resultOf(call("GetServerAuth"));
    ASSERT_EQ(call("VerifyServerResponse", {orvane::test::responseTo(orvane::test::kText, challenge)}), "||0||0||");
    ASSERT_EQ(call("SelectSignerEx", {"//S_C=TW//", folderOf(pfxPath), nameOf(pfxPath), kPassword, "", "0"}),
              "||0||0||");
    EXPECT_NE(orvane::test::resultOf(call("SignPkcs7", {"Pay 100", "16384"})), "");

    // Both the panel's answer and the window's script are queued before the request, since
    // DecryptPdf returns only after the window has been answered.
    toolkit.answerPanel(customerPfx);
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.click("btnBrowserFilePath");
        hands.type("txtMima1", kPassword);
        hands.click("btnOk");
    });
    ASSERT_EQ(call("DecryptPdf", {message, "0"}), "||0||0||");
    const std::string saved = home.file("statement.pdf");
    toolkit.answerPanel(saved);
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.click("btnBrowserFilePath");
        hands.click("btnOk");
    });
    ASSERT_EQ(call("SavePdf"), "||0||0||");
    // Equality shows that the real plaintext passed through the agent, so its absence from the
    // logs means something.
    EXPECT_EQ(readFile(saved), document);
    EXPECT_EQ(call("DeletePdf"), "||0||0||");
    // A script left over would mean a window never opened and its password was never typed.
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);

    const std::string log = logText();
    // Without this, an empty log would satisfy the three checks below.
    ASSERT_NE(log.find("DecryptPdf"), std::string::npos) << "no log kept";
    // 64 Base64 characters cover the first 48 bytes, so even a truncated encoded copy is caught if
    // it starts at the beginning and keeps that much.
    EXPECT_EQ(log.find(orvane::test::base64(document).substr(0, 64)), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(marker), std::string::npos);
}

} // namespace
