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

#include "AgentCodes.h"
#include "CommonUtility.h"
#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

using P12Ptr = orvane::OsslPtr<PKCS12, PKCS12_free>;
using X509Ptr = orvane::OsslPtr<X509, X509_free>;
using EvpPkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;
void freeX509List(STACK_OF(X509) * list);
using X509ListPtr = orvane::OsslPtr<STACK_OF(X509), freeX509List>;

// Hexadecimal text to bytes: digits of either case paired by position; other
// characters are skipped until a byte exists and end the conversion after;
// a single last digit is the high half of a last byte.
std::vector<unsigned char> CreateDataWithHexString(const std::string& hexString);

class RSAUtility {
public:
    using Bytes = std::vector<unsigned char>;
    using CertInfo = std::map<std::string, std::string>;

    // Makes sure OpenSSL's default and legacy providers are loaded, so that
    // PFX files under the older RC2 and DES algorithms open as well.
    RSAUtility();

    // --- Used by the PFX access window and the PDF decryption -------------

    // 59313 when the file gives no data or empty data, else chkP12Mima on
    // the PKCS#12 decoded from it.
    [[nodiscard]] int chkP12FileMima(const std::string& filePath, const orvane::SecretString& mima);
    // 0 when the PKCS#12's MAC verifies with the password, else -1 (also for
    // no PKCS#12 and for a PKCS#12 without a MAC).
    [[nodiscard]] int chkP12Mima(PKCS12* p12, const orvane::SecretString& mima);
    // The PKCS#12 decoded from DER, or none.
    P12Ptr getP12FromData(const Bytes& data);
    // Opens the PKCS#12 with the password: 0 with the certificate's
    // dictionary, the certificate and the key; 5208 with no dictionary when
    // it cannot be opened; -1 when it holds no certificate or no key.
    [[nodiscard]] int getCertInfoAndKeeFromP12(PKCS12* p12, const orvane::SecretString& mima,
                                               std::optional<CertInfo>& certInfo, X509Ptr& cert,
                                               EvpPkeyPtr& privatekee);
    [[nodiscard]] int getCertInfoAndKeeFromP12(PKCS12* p12, const orvane::SecretString& mima,
                                               std::optional<CertInfo>& certInfo, EvpPkeyPtr& privatekee);
    [[nodiscard]] int getCertInfoFromP12(PKCS12* p12, const orvane::SecretString& mima,
                                         std::optional<CertInfo>& certInfo);
    // 0 with the certificate's dictionary ("cn", "subject", "ou", "o",
    // "serial", "notBefore", "notAfter", "issuer", "certHash", "certfinger",
    // "classLevel", "keyUsage", "userInputPwd", "b64Cert"); -1 for no
    // certificate.
    [[nodiscard]] int getCertInfo(X509* cert, std::optional<CertInfo>& certInfo);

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
    [[nodiscard]] int getCertClassLevel(X509* cert);
    // The first byte of the key-usage bits; 0 without the extension.
    unsigned long getKeyUsage(X509* cert);
    // Base64 of the certificate's DER; "" when it cannot be encoded.
    std::string getX509BinData(X509* cert);
    [[nodiscard]] int getX509BinData(X509* cert, Bytes& x509Data);
    // The stream's bytes, then the stream is freed: 0, or -1 for no stream
    // or an empty one.
    [[nodiscard]] int bioRead(BIO* bio, Bytes& dataOut);
    CommonUtility& getCmnUtil();

    // --- PKCS#12 files and certificates ------------------------------------

    // The PKCS#12's DER written to the file: 0, 59309 when it has no DER,
    // 59311 when the file is not written.
    [[nodiscard]] int saveP12Cert(PKCS12* p12, const std::string& certFilePath);
    // Re-protects the PKCS#12 in place with the new password: 0 or -1.
    [[nodiscard]] int changeMima(PKCS12* p12, const orvane::SecretString& oldMima, const orvane::SecretString& newMima);
    // A copy made by encoding and decoding; none for none.
    P12Ptr cloneP12Cert(PKCS12* p12);
    // The PKCS#12's DER, or none.
    std::optional<Bytes> getP12Data(PKCS12* p12);
    // The PKCS#12's certificate as DER (none) or base64 ("") when it opens.
    std::optional<Bytes> getEECertData(PKCS12* p12, const orvane::SecretString& mima);
    std::string getB64EECertData(PKCS12* p12, const orvane::SecretString& mima);
    // A certificate from base64 text or from DER bytes: 0 or -1.
    [[nodiscard]] int getX509(const std::string& b64Cert, X509Ptr& x509Cert);
    [[nodiscard]] int getX509(const unsigned char* x509Data, std::size_t x509DataSize, X509Ptr& x509Cert);
    // getKeyUsage of such a certificate; 0 when it cannot be read.
    unsigned long getKeyUsageByX509B64Data(const std::string& b64Cert);
    unsigned long getKeyUsageByX509Data(const unsigned char* x509Data, std::size_t x509DataSize);

    // --- Signing ------------------------------------------------------------

    // PKCS#7 SignedData over the data with the PKCS#12's key and certificate,
    // content attached, signer certificate included, as DER. SHA-256, or MD5
    // when dwFlags holds 0x1000. 5208 cannot open, 5204 key not of the
    // certificate, 5061 signing failed.
    [[nodiscard]] int signPkcs7(PKCS12* p12, const orvane::SecretString& mima, const Bytes& plainText,
                                Bytes& signValue);
    [[nodiscard]] int signPkcs7(PKCS12* p12, const orvane::SecretString& mima, unsigned long dwFlags,
                                const Bytes& plainText, Bytes& signValue);
    // PKCS#1 v1.5 signatures of hexadecimal digests separated by "||", the
    // base64 signatures joined by "||". The digest algorithm follows the
    // length (128 SHA-512, 96 SHA-384, 64 SHA-256, 40 SHA-1); a 512-digit
    // padded block names it by its DigestInfo. 59301 cannot open, -1 for an
    // item that cannot be signed.
    [[nodiscard]] int signPkcs1(PKCS12* p12, const orvane::SecretString& mima, const std::string& plainText,
                                std::string& signValue);
    // Each SHA-256 digest prefixed with its DigestInfo header and signed
    // under PKCS#1 padding; base64 signatures joined by "||".
    [[nodiscard]] int signPkcs1Reg(PKCS12* p12, const orvane::SecretString& mima, const std::string& plainText,
                                   std::string& signValue);

    // --- Requests, public keys and PKCS#7 certificates ---------------------

    // A new RSA key (exponent 65537) as unencrypted PKCS#8 PEM and a PKCS#10
    // request for it in PEM: version 0, subject one CN when the CN is ASCII,
    // SHA-256. 59315 empty CN, 59317 to 59329 by failing step.
    [[nodiscard]] int createCSR(const std::string& cn, int keyLength, std::string& csr,
                                orvane::SecretString& privateKey);
    // The public key of a PEM request as SubjectPublicKeyInfo DER: 0, 59331
    // not a request, 59333 not encoded.
    [[nodiscard]] int getPublicKeyData(const std::string& csr, Bytes& publicKeyData);
    // The certificate's public key as SubjectPublicKeyInfo DER: 0 or 59335.
    [[nodiscard]] int getPublicKeyDataFromX509(X509* cert, Bytes& publicKeyData);
    // From PKCS#7 DER: the first certificate that is not a CA (basic
    // constraints present, cA false) and the other certificates. -1 for
    // none, 59337 not a PKCS#7.
    [[nodiscard]] int getEECert(const Bytes& pkcs7Data, X509Ptr& eeCert, X509ListPtr& certChain);
    // The name in RFC 2253 form, entries in reverse order separated by ", ",
    // after one space of indent; "" on failure.
    std::string getX509NamString(const X509_NAME* name);

    // --- Digests and AES ------------------------------------------------------

    // SHA-256 and SHA-1 of the data, as bytes or as upper-case hexadecimal
    // text ("" when there is no digest).
    Bytes sha256(const Bytes& data);
    std::string sha256Hex(const Bytes& data);
    Bytes sha128(const Bytes& data);
    std::string sha128Hex(const Bytes& data);
    // AES-128-CBC with PKCS#7 padding under the first 16 bytes of the key
    // and of the IV. None for empty input, a key or IV shorter than 16
    // bytes, or a failure (for decryption a wrong final padding too).
    std::optional<Bytes> encryptWithAes(const Bytes& key, const Bytes& iv, const Bytes& dataIn);
    std::optional<Bytes> decryptWithAes(const Bytes& key, const Bytes& iv, const Bytes& dataIn);
    std::optional<Bytes> encryptWithAes(const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                                        std::size_t ivLength, const unsigned char* dataIn, std::size_t dataLength);
    std::optional<Bytes> decryptWithAes(const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                                        std::size_t ivLength, const unsigned char* dataIn, std::size_t dataLength);

    // --- Certificate filters ------------------------------------------------

    // The filter's groups (separated by "//") matched against the
    // dictionary: 0 when one group matches, partially when dwFlag holds 8,
    // else fully; otherwise the last group's code. dwKeyUsage is not used.
    [[nodiscard]] int filtCertEx(const std::string& filter, unsigned long dwFlag, unsigned long dwKeyUsage,
                                 const CertInfo& certInfo);
    // One group of "S_"/"I_" items separated by ",": 0, 5014 for a subject
    // item that does not match, 5015 for an issuer item, -1 for an empty
    // group.
    [[nodiscard]] int certMatchedPartial(const std::string& group, const CertInfo& certInfo);
    [[nodiscard]] int certMatchedFull(const std::string& group, const CertInfo& certInfo);

private:
    std::optional<Bytes> runAes(bool encrypt, const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                                std::size_t ivLength, const unsigned char* dataIn, std::size_t dataLength);
    // Opens the PKCS#12 for signing: 0 with its certificate and key.
    [[nodiscard]] int openForSigning(PKCS12* p12, const orvane::SecretString& mima, X509Ptr& cert, EvpPkeyPtr& key);
    // Signs every "||"-separated item as prepare turns it into signing input;
    // the base64 signatures joined by "||".
    template <class Prepare>
    [[nodiscard]] int signEachItem(PKCS12* p12, const orvane::SecretString& mima, const std::string& plainText,
                                   std::string& signValue, Prepare prepare);
    // The serial number in upper-case hexadecimal without leading zeros.
    static std::string serialText(const X509* cert);
};
