// The bank's signed-and-enveloped document: the message checks, the bank's
// signature over the decrypted content, and the document's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <platform/Opener.h>
#include <platform/Paths.h>

#include "CommonUtility.h"
#include "AgentCodes.h"
#include "BankPdf.h"
#include "OpenSslPtr.h"
#include "SavePdfWindowController.h"
#include "UniqueFd.h"
#include "WriteAll.h"

namespace bankpdf {

namespace {


using Bytes = CommonUtility::Bytes;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

Pkcs7Ptr parseMessage(const Bytes& der)
{
    const unsigned char* p = der.data();
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

bool isSignedAndEnveloped(const PKCS7* p7)
{
    return OBJ_obj2nid(p7->type) == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped != nullptr &&
           p7->d.signed_and_enveloped->enc_data != nullptr;
}

PKCS7_SIGNER_INFO* firstSigner(PKCS7* p7)
{
    STACK_OF(PKCS7_SIGNER_INFO)* signers = p7->d.signed_and_enveloped->signer_info;
    return sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
}

// The enclosed certificate that the signer names by issuer and serial
// number: a certificate of the same serial number from another authority
// is not the bank's.
X509* signerCertificate(PKCS7* p7, PKCS7_SIGNER_INFO* signer)
{
    if (!signer || !signer->issuer_and_serial)
        return nullptr;
    return X509_find_by_issuer_and_serial(p7->d.signed_and_enveloped->cert, signer->issuer_and_serial->issuer,
                                          signer->issuer_and_serial->serial);
}

bool isTripleDesCbc(const PKCS7* p7)
{
    const X509_ALGOR* algorithm = p7->d.signed_and_enveloped->enc_data->algorithm;
    const int nid = algorithm ? OBJ_obj2nid(algorithm->algorithm) : NID_undef;
    return nid == NID_des_ede3_cbc || nid == NID_des_ede_cbc;
}

bool hasRsaKey(X509* certificate)
{
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

// SHA-1 or SHA-256; null for any other digest.
const EVP_MD* signerDigest(const PKCS7_SIGNER_INFO* signer)
{
    switch (OBJ_obj2nid(signer->digest_alg->algorithm)) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    default: return nullptr;
    }
}

// The signer's signature over the content, checked by OpenSSL's PKCS#7
// verification (through the authenticated attributes where there are any)
// from a digest of the content taken on the way to a null sink.
bool signatureVerifies(PKCS7* p7, PKCS7_SIGNER_INFO* signer, X509* certificate, const EVP_MD* digest,
                       const unsigned char* content, int length)
{
    BioPtr sink(BIO_new(BIO_s_null()));
    BioPtr hashing(BIO_new(BIO_f_md()));
    if (!sink || !hashing || BIO_set_md(hashing.get(), digest) <= 0)
        return false;
    BIO_push(hashing.get(), sink.get());
    const bool written = length == 0 || BIO_write(hashing.get(), content, length) == length;
    const bool verified = written && PKCS7_signatureVerify(hashing.get(), p7, signer, certificate) == 1;
    // Each BIO is freed on its own.
    BIO_pop(hashing.get());
    return verified;
}

// Writes the bytes to the open file and closes it; on failure the file at
// `path` is removed.
bool fillAndClose(UniqueFd fd, const std::string& path, const Bytes& bytes)
{
    const bool written = writeAll(fd.get(), bytes.data(), bytes.size());
    const bool closed = ::close(fd.release()) == 0;
    if (written && closed)
        return true;
    ::unlink(path.c_str());
    return false;
}

// A new file for the owner's eyes only; an existing name (a link included)
// is left alone.
bool createNewFile(const std::string& path, const Bytes& bytes)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    return fd.valid() && fillAndClose(std::move(fd), path, bytes);
}

// Replaces the file the user agreed to replace: the bytes go to a new
// owner-only file beside it that is renamed over it, so a failed write
// leaves the old file whole and a link at the name is replaced, not followed.
bool replaceFile(const std::string& path, const Bytes& bytes)
{
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid() || !fillAndClose(std::move(fd), temporary, bytes))
        return false;
    if (::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

// "JC_" with the local date and time to the millisecond, in Downloads.
std::string proposedPdfPath()
{
    return platform::downloadsDirectory() + "/JC_" + CommonUtility::getCurrentTime("yyyyMMddHHmmssSSS") + ".pdf";
}

// True when `text` is Base64 of at least one byte.
bool holdsDocument(const std::string& text)
{
    const std::optional<Bytes> bytes = CommonUtility::b64Decode(text);
    return bytes && !bytes->empty();
}

} // namespace

std::string base64Body(const char* text)
{
    std::string body = text ? text : "";
    std::size_t begin = 0;
    std::size_t end = body.size();
    while (begin < end && isBlank(body[begin]))
        ++begin;
    while (end > begin && isBlank(body[end - 1]))
        --end;
    std::string joined;
    for (std::size_t i = begin; i < end; ++i)
        if (body[i] != '\r' && body[i] != '\n')
            joined += body[i];
    return joined;
}

CheckedMessage checkMessage(const std::string& base64Text)
{
    CheckedMessage message;
    const std::optional<Bytes> der = CommonUtility::b64Decode(base64Text);
    if (der && !der->empty())
        message.p7 = parseMessage(*der);
    if (!message.p7) {
        message.code = codes::kNoData;
        return message;
    }
    PKCS7* p7 = message.p7.get();
    if (!isSignedAndEnveloped(p7)) {
        message.code = codes::kNotSignedAndEnveloped;
        return message;
    }
    message.signer = firstSigner(p7);
    message.certificate = signerCertificate(p7, message.signer);
    if (!message.certificate)
        message.code = codes::kBadSignature;
    else if (!isTripleDesCbc(p7))
        message.code = zela::kUnsupportedCipher;
    return message;
}

int checkBankSignature(const CheckedMessage& message, const unsigned char* content, int length)
{
    const EVP_MD* digest = signerDigest(message.signer);
    if (!hasRsaKey(message.certificate) || !digest || length < 0 ||
        !signatureVerifies(message.p7.get(), message.signer, message.certificate, digest, content, length))
        return codes::kBadSignature;
    return 0;
}

int saveDocument(const std::string& decryptedPdf, std::string& savedPath)
{
    if (decryptedPdf.empty())
        return codes::kNothingDecrypted;
    const std::optional<Bytes> document = CommonUtility::b64Decode(decryptedPdf);
    if (!document || document->empty())
        return codes::kFileNotCreated;
    SavePdfWindowController window;
    window.setPdfFilePath(proposedPdfPath());
    if (window.runModal() != SavePdfWindowController::Ok) {
        savedPath.clear();
        return codes::kUserCancelled;
    }
    savedPath = window.pdfFilePath();
    // A path that is not absolute names no folder the user saw: it would
    // land in the agent's working folder. An existing file is replaced only
    // when the user was asked about it.
    const bool written =
        std::filesystem::path(savedPath).is_absolute() &&
        (window.replaceConfirmed() ? replaceFile(savedPath, *document) : createNewFile(savedPath, *document));
    if (written)
        return 0;
    savedPath.clear();
    return codes::kFileNotCreated;
}

int showDocument(const std::string& savedPath)
{
    // The opener starts the viewer and does not wait for it, so a missing
    // file is found here.
    std::error_code error;
    if (savedPath.empty() || !std::filesystem::is_regular_file(savedPath, error) ||
        !platform::openWithDefaultApp(savedPath))
        return codes::kOpenRefused;
    return 0;
}

int forgetDocument(std::string& decryptedPdf, std::string& savedPath)
{
    // The file stays on disk; the back-end only forgets it.
    if (savedPath.empty() || !holdsDocument(decryptedPdf))
        return codes::kNothingSaved;
    savedPath.clear();
    decryptedPdf.clear();
    return 0;
}

} // namespace bankpdf
