#pragma once
// What a browser page test needs besides the page server and the browser:
// the agent's CA trusted in the NSS database of the test's home, and the
// members of the JSON report that a page posts back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "HeadlessChromium.h"
#include "PageServer.h"

namespace e2e_test {

// What a page server hands out for one test page: the page under
// "/<name>" and the script every page shares under "/agent.js".
inline std::map<std::string, std::string> pageFiles(const std::string& name)
{
    const std::string folder = ORVANE_E2E_PAGE_DIR;
    return {{"/" + name, orvane::test::readFile(folder + "/" + name)},
            {"/agent.js", orvane::test::readFile(folder + "/agent.js")}};
}

// The CA in a new NSS database under home/.pki/nssdb, trusted to issue
// server certificates, as a user who installed the agent has it.
inline void trustCa(const std::string& home, const std::string& caFile)
{
    const std::string folder = home + "/.pki/nssdb";
    std::filesystem::create_directories(folder);
    const std::string db = "sql:" + folder;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"certutil", "-N", "-d", db, "--empty-password"},
          std::vector<std::string>{"certutil", "-A", "-d", db, "-n", "OrvaneAgent local CA", "-t", "C,,", "-i",
                                   caFile}}) {
        const orvane::test::CommandResult result = orvane::test::runCommand(args);
        ASSERT_EQ(result.exitCode, 0) << args[1] << ": " << result.out << result.err;
    }
}

// Opens the page at url in a browser whose files go under folder, and
// returns what the page posted to the server: a JSON object, empty when the
// page reported nothing within a minute (then the browser's output and the
// agent's log go with the failure). While the page runs, `user` does what
// the user does in the agent's windows. The browser is gone when this
// returns.
inline nlohmann::json runPage(PageServer& server, const std::string& url, const std::string& folder,
                              const orvane::test::ChildAgent& agent, const std::function<void()>& user = {})
{
    const HeadlessChromium browser(folder, url);
    EXPECT_TRUE(browser.started());
    if (user)
        user();
    const std::optional<std::string> report = server.waitForResult(std::chrono::seconds(60));
    if (!report) {
        ADD_FAILURE() << "the page reported nothing\n--- browser:\n"
                      << browser.output() << "\n--- agent:\n"
                      << agent.log();
        return nlohmann::json::object();
    }
    nlohmann::json outcome = nlohmann::json::parse(*report, nullptr, false);
    EXPECT_TRUE(outcome.is_object()) << *report;
    return outcome.is_object() ? outcome : nlohmann::json::object();
}

// A text member of a page's report, empty when missing or not text.
inline std::string reportText(const nlohmann::json& report, const std::string& key)
{
    const auto member = report.find(key);
    return member != report.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The agent's answer to a method as the page reported it.
inline std::string reportedAnswer(const nlohmann::json& report, const std::string& method)
{
    return report.value("answers", nlohmann::json::object()).value(method, "<no answer>");
}

// Checks with openssl that the Base64 PKCS#7 holds the content, signed by
// the certificate under the CA; folder is made for the work files.
inline void expectSignedBy(const std::string& pkcs7B64, const std::string& content, const std::string& caPem,
                           const std::string& signerPem, const std::string& folder)
{
    using orvane::test::runCommand;
    std::filesystem::create_directories(folder);
    orvane::test::writeFile(folder + "/pkcs7.b64", pkcs7B64);
    ASSERT_EQ(runCommand({"openssl", "base64", "-d", "-A", "-in", folder + "/pkcs7.b64", "-out", folder + "/pkcs7.der"})
                  .exitCode,
              0);
    const orvane::test::CommandResult verified =
        runCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", folder + "/pkcs7.der", "-CAfile",
                    caPem, "-purpose", "any", "-signer", folder + "/signer.pem"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, content);
    const auto fingerprint = [](const std::string& pem) {
        return runCommand({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", pem}).out;
    };
    EXPECT_EQ(fingerprint(folder + "/signer.pem"), fingerprint(signerPem));
}

} // namespace e2e_test
