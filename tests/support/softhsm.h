// SoftHSM2 tokens for tests: a private configuration and token folder per
// test, tokens and objects made with softhsm2-util, pkcs11-tool and openssl,
// and the module under the vendors' file names.
//
// SoftHSM2 reads SOFTHSM2_CONF when a module is initialised, so a SoftHsm
// must exist before the code under test loads the module. SoftHSM2 logs only
// to syslog: a missing token folder shows as a bare CKR_GENERAL_ERROR.
#ifndef ORVANE_TEST_SUPPORT_SOFTHSM_H
#define ORVANE_TEST_SUPPORT_SOFTHSM_H

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::test {

// CKA_ID values of the DIZ card convention, in hex as the tools take them.
inline const std::string kSignId = "5349474e"; // "SIGN"
inline const std::string kKeyxId = "4b455958"; // "KEYX"

// File names of the vendors' modules; the card type follows from them.
inline const std::string kHiCOSModule = "libHiCOSPKCS11.so"; // card type 1
inline const std::string kZELAModule = "libZELAPKCS11.so";   // card type 2
inline const std::string kETokenModule = "libeToken.so";     // card type 4
inline const std::string kGTTknModule = "libGTTknP11.so";    // card type 6

struct Token {
    std::string label;
    std::string serial;
    CK_SLOT_ID slotId = 0; // SoftHSM derives it from the serial
    std::string userPin;
    std::string soPin;
};

struct Attribute {
    CK_ATTRIBUTE_TYPE type;
    std::vector<unsigned char> value;
};

Attribute ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
Attribute boolAttribute(CK_ATTRIBUTE_TYPE type, bool value);
Attribute textAttribute(CK_ATTRIBUTE_TYPE type, const std::string &text);

class SoftHsm {
public:
    static constexpr const char *kModulePath = "/usr/lib/softhsm/libsofthsm2.so";

    SoftHsm();
    SoftHsm(const SoftHsm &) = delete;
    SoftHsm &operator=(const SoftHsm &) = delete;

    const TempDir &dir() const { return dir_; }
    std::string module() const { return kModulePath; }
    std::string tokenFolder() const { return dir_.file("tokens"); }

    // A new token in the free slot. Labels may repeat; the token is then
    // told apart by its serial.
    Token initToken(const std::string &label, const std::string &userPin = "1234",
                    const std::string &soPin = "12345678");

    // An RSA key pair (private and public object) from a PKCS#8 PEM file.
    void importKey(const Token &token, const std::string &keyPem, const std::string &idHex, const std::string &label);
    // A certificate from a DER or PEM file (openssl converts PEM first).
    void writeCertificate(const Token &token, const std::string &certFile, const std::string &idHex,
                          const std::string &label);
    void writeData(const Token &token, const std::string &label, const std::string &value);
    // A key pair made on the token: "rsa:2048", "EC:prime256v1", ...
    void generateKeyPair(const Token &token, const std::string &keyType, const std::string &idHex,
                         const std::string &label);
    // Any object, written through the PKCS#11 interface in a child process
    // (so the test's own module state is untouched). Logs in as the user.
    void createObject(const Token &token, const std::vector<Attribute> &attributes);
    // A certificate object whose value need not be DER.
    void writeRawCertificate(const Token &token, const std::vector<unsigned char> &value, const std::string &idHex,
                             const std::string &label);

    // SoftHSM's module under a vendor's file name (a symlink in a folder of
    // this test), e.g. vendorModule(kGTTknModule).
    std::string vendorModule(const std::string &fileName) const;

    // pkcs11-tool's listing of the token's objects (after login).
    std::string listObjects(const Token &token) const;

private:
    std::vector<std::string> tool(const Token &token) const;

    TempDir dir_;
    ScopedEnv conf_;
};

// GoogleTest fixture: every test gets its own SoftHSM2 world.
class SoftHsmTest : public ::testing::Test {
protected:
    SoftHsm hsm;
};

} // namespace orvane::test

#endif
