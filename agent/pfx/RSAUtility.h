#pragma once
// RSAUtility: the agent's own PKCS#12 (PFX) and certificate helpers over
// OpenSSL. It checks a PFX file's password, opens a PFX and describes its
// certificate in a dictionary of texts, and offers signing, request, digest,
// AES and certificate-filter helpers.
//
// The class keeps no state; every method works on its arguments. Passwords
// are UTF-8 and pass to OpenSSL as their bytes with their byte length.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "CommonUtility.h"
#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

// Result codes of RSAUtility.
namespace rsa_code {
constexpr int ok = 0;
constexpr int failed = -1;
constexpr int fileMissing = 59313;
constexpr int cannotOpenP12 = 5208;
constexpr int keyNotOfCert = 5204;
constexpr int pkcs7SignFailed = 5061;
constexpr int pkcs1CannotOpen = 59301;
constexpr int p12NotEncoded = 59309;
constexpr int fileNotSaved = 59311;
constexpr int emptyCn = 59315;
constexpr int csrKeyObject = 59317;
constexpr int csrRequestObject = 59319;
constexpr int csrKeyGeneration = 59321;
constexpr int csrKeyAssignment = 59323;
constexpr int csrKeyText = 59325;
constexpr int csrSigning = 59327;
constexpr int csrText = 59329;
constexpr int notARequest = 59331;
constexpr int requestKeyNotEncoded = 59333;
constexpr int certKeyNotEncoded = 59335;
constexpr int notAPkcs7 = 59337;
constexpr int subjectNotMatched = 5014;
constexpr int issuerNotMatched = 5015;
}  // namespace rsa_code

using P12Ptr = orvane::OsslPtr<PKCS12, PKCS12_free>;
using X509Ptr = orvane::OsslPtr<X509, X509_free>;
using EvpPkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;

class RSAUtility {
public:
    using Bytes = std::vector<unsigned char>;
    using CertInfo = std::map<std::string, std::string>;

    // --- Used by the PFX access window and the PDF decryption -------------

    // 59313 when the file gives no data or empty data, else chkP12Mima on
    // the PKCS#12 decoded from it.
    int chkP12FileMima(const std::string& filePath, const orvane::SecretString& mima);
    // 0 when the PKCS#12's MAC verifies with the password, else -1 (also for
    // no PKCS#12 and for a PKCS#12 without a MAC).
    int chkP12Mima(PKCS12* p12, const orvane::SecretString& mima);
    // The PKCS#12 decoded from DER, or none.
    P12Ptr getP12FromData(const Bytes& data);
    // Opens the PKCS#12 with the password: 0 with the certificate's
    // dictionary, the certificate and the key; 5208 with no dictionary when
    // it cannot be opened; -1 when it holds no certificate or no key.
    int getCertInfoAndKeeFromP12(PKCS12* p12, const orvane::SecretString& mima,
                                 std::optional<CertInfo>& certInfo, X509Ptr& cert,
                                 EvpPkeyPtr& privatekee);
    int getCertInfoAndKeeFromP12(PKCS12* p12, const orvane::SecretString& mima,
                                 std::optional<CertInfo>& certInfo, EvpPkeyPtr& privatekee);
    int getCertInfoFromP12(PKCS12* p12, const orvane::SecretString& mima,
                           std::optional<CertInfo>& certInfo);
    // 0 with the certificate's dictionary ("cn", "subject", "ou", "o",
    // "serial", "notBefore", "notAfter", "issuer", "certHash", "certfinger",
    // "classLevel", "keyUsage", "userInputPwd", "b64Cert"); -1 for no
    // certificate.
    int getCertInfo(X509* cert, std::optional<CertInfo>& certInfo);

    // --- Helpers of the dictionary ----------------------------------------

    // OpenSSL's one-line form of the name without its first "/", every "/"
    // made ",".
    std::string getX509Attr(const X509_NAME* name);
    // The first value of the attribute (UTF-8), "" when absent.
    std::string getX509SubjectPart(const X509_NAME* name, int nid);
    // The time as "%Y%m%d%H%M%S" in the machine's local time; "" when the
    // time cannot be read.
    std::string getLocalTimeStr(const ASN1_TIME* time);
    // 0 to 4 from the first certificate policy.
    int getCertClassLevel(X509* cert);
    // The first byte of the key-usage bits; 0 without the extension.
    unsigned long getKeyUsage(X509* cert);
    // Base64 of the certificate's DER; "" when it cannot be encoded.
    std::string getX509BinData(X509* cert);
    int getX509BinData(X509* cert, Bytes& x509Data);
    // The stream's bytes, then the stream is freed: 0, or -1 for no stream
    // or an empty one.
    int bioRead(BIO* bio, Bytes& dataOut);
    CommonUtility& getCmnUtil();

private:
    // The serial number in upper-case hexadecimal without leading zeros.
    static std::string serialText(const X509* cert);
};
