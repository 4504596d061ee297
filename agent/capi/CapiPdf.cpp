// The bank's PDF document opened with a PFX: DecryptPdf checks the
// signed-and-enveloped message, asks the user for the PFX and its password
// in the access window, finds the recipient entry of the user's
// certificate, checks its validity, decrypts with OpenSSL and verifies the
// bank's signature. The PFX is read here, not loaded into the certificate
// library, so the library's signing PFX stays as it was. SavePdf, ShowPdf
// and DeletePdf work on the document as BankPdf.h says.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include "AccessPfxWindowController.h"
#include "BankPdf.h"
#include "CertFilter.h"
#include "CommonUtility.h"
#include "LibObjectCAPI.h"
#include "RSAUtility.h"

namespace {

// Read mode of the access window: a file and its password.
constexpr const char* kReadMode = "2";
// Key usage bits of a recipient: key encipherment, data encipherment, key agreement.
constexpr unsigned long kEnciphermentUsage = 0x38;
// Room for an encrypted content key (RSA keys up to 8192 bits).
constexpr std::size_t kContentKeyRoom = 1024;

using KeyContextPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
// The decoder is a chain of BIOs, freed together.
using BioChainPtr = orvane::OsslPtr<BIO, BIO_free_all>;

// True when the private key opens the recipient's content key to at least
// one byte.
bool keyOpens(EVP_PKEY* key, const PKCS7_RECIP_INFO* recipient)
{
    const ASN1_OCTET_STRING* encrypted = recipient->enc_key;
    if (!encrypted || static_cast<std::size_t>(ASN1_STRING_length(encrypted)) > kContentKeyRoom)
        return false;
    KeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0)
        return false;
    unsigned char opened[kContentKeyRoom];
    std::size_t length = sizeof opened;
    const bool ok = EVP_PKEY_decrypt(context.get(), opened, &length, ASN1_STRING_get0_data(encrypted),
                                     static_cast<std::size_t>(ASN1_STRING_length(encrypted))) > 0 &&
                    length > 0;
    OPENSSL_cleanse(opened, sizeof opened);
    return ok;
}

// The recipient entry of the user's certificate: same issuer and serial,
// a key usage for enciphering, and a content key the private key opens.
bool hasRecipient(PKCS7* p7, X509* cert, EVP_PKEY* key, unsigned long keyUsage)
{
    if ((keyUsage & kEnciphermentUsage) == 0)
        return false;
    STACK_OF(PKCS7_RECIP_INFO)* recipients = p7->d.signed_and_enveloped->recipientinfo;
    for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(recipients); ++i) {
        const PKCS7_RECIP_INFO* recipient = sk_PKCS7_RECIP_INFO_value(recipients, i);
        const PKCS7_ISSUER_AND_SERIAL* named = recipient ? recipient->issuer_and_serial : nullptr;
        if (named && X509_NAME_cmp(named->issuer, X509_get_issuer_name(cert)) == 0 &&
            ASN1_INTEGER_cmp(named->serial, X509_get0_serialNumber(cert)) == 0 && keyOpens(key, recipient))
            return true;
    }
    return false;
}

// The whole plaintext, or none when the content cannot be decrypted.
std::optional<CommonUtility::Bytes> decryptContent(PKCS7* p7, EVP_PKEY* key, X509* cert)
{
    BioChainPtr plain(PKCS7_dataDecode(p7, key, nullptr, cert));
    if (!plain)
        return std::nullopt;
    CommonUtility::Bytes content;
    unsigned char buffer[4096];
    int read = 0;
    while ((read = BIO_read(plain.get(), buffer, sizeof buffer)) > 0)
        content.insert(content.end(), buffer, buffer + read);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return content;
}

} // namespace

int LibObjectCAPI::showAccessPfxDlgInReadMode(std::string& path, SecureString& password)
{
    AccessPfxWindowController window;
    for (auto setRule : {&AccessPfxWindowController::setMimaMinLen, &AccessPfxWindowController::setMimaMaxLen,
                         &AccessPfxWindowController::setMimaDigit, &AccessPfxWindowController::setMimaUCAlph,
                         &AccessPfxWindowController::setMimaLCAlph, &AccessPfxWindowController::setMimaPunctuation,
                         &AccessPfxWindowController::setMimaRulePrompt})
        (window.*setRule)("");
    window.setOpMode(kReadMode);
    window.setPfxFilePath(path);
    window.setMima1(password.view());
    const int result = window.runModal();
    if (result == AccessPfxWindowController::Ok) {
        path = window.pfxFilePath();
        password = SecureString(window.mima1().view());
    } else {
        path.clear();
        password.clear();
    }
    return result;
}

int LibObjectCAPI::DecryptPdf(const char* base64Message, unsigned long)
{
    // A failed opening leaves no document, so SavePdf cannot pass off the
    // previous one as this one.
    const std::string text = bankpdf::base64Body(base64Message);
    if (!admit(&decryptedPdf))
        return errorCode;
    const bankpdf::CheckedMessage message = bankpdf::checkMessage(text);
    ERR_clear_error();
    // Text that is no PKCS#7 message at all is the same fault here.
    setError(message.code == codes::kNoData ? codes::kNotSignedAndEnveloped : message.code);
    if (errorCode != 0)
        return errorCode;

    std::string path;
    SecureString password;
    if (showAccessPfxDlgInReadMode(path, password) != AccessPfxWindowController::Ok) {
        setError(codes::kUserCancelled);
        return errorCode;
    }
    RSAUtility rsa;
    const std::optional<CommonUtility::Bytes> file = CommonUtility::getFile(path);
    const P12Ptr p12 = file ? rsa.getP12FromData(*file) : P12Ptr();
    if (!p12) {
        setError(codes::kNotPkcs12);
        return errorCode;
    }
    std::optional<RSAUtility::CertInfo> certInfo;
    X509Ptr cert;
    EvpPkeyPtr key;
    const orvane::SecretString secret(password.view());
    if (setError(rsa.getCertInfoAndKeeFromP12(p12.get(), secret, certInfo, cert, key)) != 0)
        return errorCode;

    const unsigned long keyUsage = certInfo ? CommonUtility::strToUlong((*certInfo)["keyUsage"]) : 0;
    if (!hasRecipient(message.p7.get(), cert.get(), key.get(), keyUsage)) {
        ERR_clear_error();
        setError(codes::kNoRecipient);
        return errorCode;
    }
    const std::optional<std::time_t> notBefore = certfilter::ASN1_getTime(X509_get0_notBefore(cert.get()));
    const std::optional<std::time_t> notAfter = certfilter::ASN1_getTime(X509_get0_notAfter(cert.get()));
    const std::time_t moment = clock_ ? clock_() : std::time(nullptr);
    if (!notBefore || moment < *notBefore) {
        setError(codes::kUserCertNotYetValid);
        return errorCode;
    }
    if (!notAfter || *notAfter < moment) {
        setError(codes::kUserCertExpired);
        return errorCode;
    }
    const std::optional<CommonUtility::Bytes> content = decryptContent(message.p7.get(), key.get(), cert.get());
    const int length = content ? static_cast<int>(content->size()) : -1;
    setError(bankpdf::checkBankSignature(message, content ? content->data() : nullptr, length));
    ERR_clear_error();
    if (errorCode == 0)
        decryptedPdf = CommonUtility::b64Encode(content->data(), length);
    return errorCode;
}

int LibObjectCAPI::SavePdf()
{
    if (!admit())
        return errorCode;
    setError(bankpdf::saveDocument(decryptedPdf, savedPdfPath));
    return errorCode;
}

int LibObjectCAPI::ShowPdf()
{
    if (!admit())
        return errorCode;
    setError(bankpdf::showDocument(savedPdfPath));
    return errorCode;
}

int LibObjectCAPI::DeletePdf()
{
    if (!admit())
        return errorCode;
    setError(bankpdf::forgetDocument(decryptedPdf, savedPdfPath));
    return errorCode;
}
