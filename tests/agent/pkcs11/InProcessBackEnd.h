#pragma once
// The token back-end in the test process on the real token library (the
// target defines ZELA_LIBRARY) and a SoftHSM2 card: a settings folder holding
// the page's text for the challenge, and the steps that bring the back-end
// to the card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "LibObjectPKCS11.h"
#include "TokenTestSupport.h"
#include "support/scoped_env.h"
#include "support/softhsm.h"
#include "support/temp_dir.h"

namespace orvane::test {

// Answers the back-end's challenge as a page holding the text does.
inline void passChallenge(LibObjectPKCS11& pkcs11, const std::string& text)
{
    const std::string challenge = pkcs11.GetServerAuth();
    ASSERT_EQ(pkcs11.VerifyServerResponse(responseTo(text, challenge).c_str()), 0);
}

class InProcessBackEndTest : public SoftHsmTest {
protected:
    // `prefix` names the temporary home; `text` is the page's text.
    InProcessBackEndTest(const std::string& prefix, std::string text) : home{prefix}, text_(std::move(text)) {}

    // The settings folder with the page's text in it.
    void writeSettings() const
    {
        std::filesystem::create_directories(settings);
        std::ofstream(settings + "/peer-auth-text") << text_ << "\n";
    }

    void loadBackEnd(const char* library = ZELA_LIBRARY)
    {
        pkcs11 = std::make_unique<LibObjectPKCS11>(437, library);
        ASSERT_TRUE(pkcs11->libraryLoaded());
    }

    // Past the challenge with the card found.
    void openCard()
    {
        ASSERT_NO_FATAL_FAILURE(passChallenge(*pkcs11, text_));
        ASSERT_EQ(pkcs11->SetTokenType(2), 0);
        ASSERT_EQ(pkcs11->GetCardStatus(), 0);
    }

    // The token library's state outlives the back-end: the next test starts
    // logged out with the module unloaded. The back-end ends here, before
    // the members of the derived fixture it may still use.
    void TearDown() override
    {
        if (pkcs11)
            static_cast<void>(pkcs11->Logout());
        pkcs11.reset();
    }

    TempDir home;
    ScopedEnv config{"XDG_CONFIG_HOME", home.path()};
    const std::string settings = home.path() + "/orvane-agent";
    std::unique_ptr<LibObjectPKCS11> pkcs11;

private:
    std::string text_;
};

} // namespace orvane::test
