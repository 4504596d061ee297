#pragma once
// cBankAuthen: asks the bank's authentication server to confirm a page's web
// host. A three-key triple DES key is formed from components A and B (each
// checked against its own check value, the result against C); the request
// "|R|AUTHENREQUEST|host|host||" with a fresh 24-byte session key R is
// encrypted under it into a hex code, and the server's reply is accepted
// when it decrypts under R to the trust reply agreed with the bank (the
// setting "bank-trust-reply"). Results: 0, codes::kNotAuthenticated,
// codes::kAuthenFailure, codes::kNotHttp (AgentCodes.h).
#include <string>

#include "cBytes.h"

class cBankAuthen {
public:
    static constexpr const char* kTrustReplySetting = "bank-trust-reply";

    cBankAuthen() = default;
    ~cBankAuthen();
    cBankAuthen(const cBankAuthen&) = delete;
    cBankAuthen& operator=(const cBankAuthen&) = delete;

    // Decodes the three hex texts; one that does not decode stays empty.
    bool initABC(const std::string& a, const std::string& b, const std::string& c);
    // True when the first checkLength bytes (1 to 8) of the 24-byte key's
    // check value equal check.
    [[nodiscard]] bool checkKCV(const unsigned char* key, int keyLength, const unsigned char* check, int checkLength);
    static std::string toUpper_(const std::string& text);

    int genAuthenCode(const std::string& url, const std::string& a, const std::string& b, const std::string& c);
    const std::string& getAuthenCodeData() const { return authenCodeData; }
    int checkAuthenResponse(const std::string& reply);
    int getAuthenState();
    int getErrorCode_w() const { return errorCode_w; }
    void resetError() { errorCode_w = 0; }
    void resetError(int code, int /*extra*/) { errorCode_w = code; }

private:
    int fail(int code);

    bool keyReady = false;
    bool kcvA = false;
    bool kcvB = false;
    bool kcvKey = false;
    bool trusted = false;
    cBytes sessionKey;
    cBytes componentA;
    cBytes componentB;
    cBytes componentC;
    int errorCode_w = 0;
    std::string authenCodeData;
};
