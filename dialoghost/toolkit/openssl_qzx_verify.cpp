// Verification of one chosen signer of a PKCS#7 signed-data: its subject
// pattern, its chain at a chosen time and its signature, RSASSA-PSS
// included.
#include "toolkit/QZCryptPattern.h"
#include "toolkit/openssl_qzx.h"

#include "orvane/CEntry.h"
#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using BioPtr = orvane::OsslPtr<BIO, BIO_free>;
using StoreContextPtr = orvane::OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using DigestContextPtr = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using KeyContextPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// The signers list holds no references of its own.
void freeSigners(STACK_OF(X509) * list)
{
    // Frees just the stack: the certificates in it stay owned by the message or the caller's list,
    // so sk_X509_pop_free here would release them twice.
    sk_X509_free(list);
}
using SignersPtr = orvane::OsslPtr<STACK_OF(X509), freeSigners>;

constexpr const char* kFunction = "PKCS7_verify";

// Reasons of the verification under the PKCS#7 library.
enum : int {
    // None of the reasons is 0, which lets pssMessage, verifyPss and verifySignature return either
    // a reason or 0 for success in one int.
    kNoPkcs7 = 143,
    kWrongContentType = 113,
    kNoContent = 122,
    kNoSignatures = 123,
    kSignerNotFound = 106,
    kTextError = 129,
    kNoMessageDigest = 108,
    kDigestMismatch = 101,
    kSignatureFailure = 105,
};

// Queues the reason and yields 0, the failure result of verify and readAndCheck, so that both can
// leave in one statement.
int fail(int reason)
{
    qzxRaisePkcs7Error(kFunction, reason);
    return 0;
}

// The data stream chain over the content; the caller's input stays the
// caller's when the chain is released.
class DataStream {
public:
    // With a null input, PKCS7_dataInit reads the content held in the message; otherwise it stacks
    // its digest filters on top of the caller's BIO. top_ is null when that fails.
    DataStream(PKCS7* p7, BIO* input) : input_(input), top_(PKCS7_dataInit(p7, input)) {}
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;
    ~DataStream()
    {
        if (top_ == nullptr)
            return;
        if (input_ != nullptr) {
            // No filter was stacked, so the chain is the caller's BIO alone and there is nothing
            // to free.
            if (top_ == input_)
                return;
            // Unlinks the caller's BIO first; BIO_free_all walks the whole chain and would free it
            // too.
            BIO_pop(input_);
        }
        BIO_free_all(top_);
    }
    BIO* get() const { return top_; }

private:
    BIO* input_;
    BIO* top_;
};

// Runs the store's verification of the signer's certificate; 0 or the
// chain error number.
int verifyChain(PKCS7* p7, X509* signer, X509_STORE* store, int flags, time_t time)
{
    StoreContextPtr context(X509_STORE_CTX_new());
    // Intermediates come from the message's own certificates, or with PKCS7_NOCHAIN from the store
    // alone. The certs given to verify serve to find signers and do not reach this point.
    STACK_OF(X509)* untrusted = (flags & PKCS7_NOCHAIN) ? nullptr : p7->d.sign->cert;
    if (!context || X509_STORE_CTX_init(context.get(), store, signer, untrusted) != 1)
        return X509_V_ERR_OUT_OF_MEM;
    X509_STORE_CTX_set_default(context.get(), "smime_sign");
    // A time of 0 or less sets no time here, which leaves the choice to the verification
    // parameters, by default the present.
    if (time > 0)
        X509_STORE_CTX_set_time(context.get(), 0, time);
    if (X509_verify_cert(context.get()) > 0)
        return X509_V_OK;
    const int error = X509_STORE_CTX_get_error(context.get());
    // The caller takes X509_V_OK as success, so a failed run that recorded no error must still
    // come back as a nonzero number.
    return error != X509_V_OK ? error : X509_V_ERR_UNSPECIFIED;
}

// Reads the whole content through the data stream, in 4096-byte pieces,
// into sink when one is given.
bool drain(BIO* stream, BIO* sink)
{
    // Reading is what feeds the digest filters, so the loop has to run to the end even without a
    // sink; contentDigest depends on it.
    std::vector<unsigned char> piece(4096);
    for (;;) {
        const int got = BIO_read(stream, piece.data(), static_cast<int>(piece.size()));
        if (got <= 0)
            return true;
        if (sink != nullptr && BIO_write(sink, piece.data(), got) != got)
            return false;
    }
}

// The digest the data stream computed with the signer's digest algorithm.
bool contentDigest(BIO* stream, const EVP_MD* md, std::vector<unsigned char>& digest)
{
    // A message may name several digest algorithms, each with its own filter in the chain. The
    // search resumes at BIO_next(at), as starting from at would find the same filter again.
    for (BIO* at = BIO_find_type(stream, BIO_TYPE_MD); at != nullptr; at = BIO_find_type(BIO_next(at), BIO_TYPE_MD)) {
        EVP_MD_CTX* running = nullptr;
        BIO_get_md_ctx(at, &running);
        if (running == nullptr || EVP_MD_get_type(EVP_MD_CTX_get0_md(running)) != EVP_MD_get_type(md))
            continue;
        // Finishing a copy leaves the filter's running digest as it was.
        DigestContextPtr copy(EVP_MD_CTX_new());
        unsigned int length = 0;
        // Room for the longest digest, cut to the real length afterwards: with SHA-256 from 64
        // bytes to 32.
        digest.resize(EVP_MAX_MD_SIZE);
        if (!copy || EVP_MD_CTX_copy_ex(copy.get(), running) != 1 ||
            EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1)
            return false;
        digest.resize(length);
        return true;
    }
    return false;
}

// Replaces whatever digest held. After a false return its contents and size mean nothing.
bool hashBytes(const EVP_MD* md, const unsigned char* bytes, std::size_t length, std::vector<unsigned char>& digest)
{
    unsigned int size = 0;
    digest.resize(EVP_MAX_MD_SIZE);
    if (EVP_Digest(bytes, length, digest.data(), &size, md, nullptr) != 1)
        return false;
    digest.resize(size);
    return true;
}

// The digest an RSASSA-PSS signature covers: the content's, or, with
// signed attributes, that of their DER as a SET OF once their
// messageDigest matches the content. 0 or the failure reason.
int pssMessage(BIO* stream, PKCS7_SIGNER_INFO* si, const EVP_MD* md, std::vector<unsigned char>& digest)
{
    // Valid only once drain has read the content, since the digest is taken from the filters'
    // state.
    if (!contentDigest(stream, md, digest))
        return kSignatureFailure;
    // The count is -1 for a missing list and 0 for an empty one; in both cases the signature
    // covers the content digest already in place.
    if (sk_X509_ATTRIBUTE_num(si->auth_attr) <= 0)
        return 0;
    const ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(si->auth_attr);
    if (messageDigest == nullptr)
        return kNoMessageDigest;
    // The lengths are compared first, so memcmp never reads past the shorter buffer.
    if (static_cast<std::size_t>(ASN1_STRING_length(messageDigest)) != digest.size() ||
        std::memcmp(ASN1_STRING_get0_data(messageDigest), digest.data(), digest.size()) != 0)
        return kDigestMismatch;
    // Left null so that ASN1_item_i2d allocates the buffer, which is then freed with OPENSSL_free.
    // PKCS7_ATTR_VERIFY writes the SET OF tag that the signature covers, whereas the message
    // stores the attributes under an implicit context tag.
    unsigned char* der = nullptr;
    const int length =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (length <= 0)
        return kSignatureFailure;
    // From here digest holds the hash of the attributes; the content is covered through the
    // messageDigest compared above.
    const bool hashed = hashBytes(md, der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);
    return hashed ? 0 : kSignatureFailure;
}

// RSASSA-PSS with the signer's digest for hash and MGF1 and a salt as long
// as the digest. 0 or the failure reason.
int verifyPss(BIO* stream, PKCS7_SIGNER_INFO* si, X509* signer)
{
    const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
    // Borrowed from the certificate, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(signer);
    if (md == nullptr || key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return kSignatureFailure;
    std::vector<unsigned char> digest;
    if (const int reason = pssMessage(stream, si, md, digest))
        return reason;
    KeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
    // The padding must be set before the MGF1 digest and salt length, which OpenSSL accepts only
    // for a fitting padding mode. With SHA-256 the salt must be 32 bytes. The parameters stored
    // with the signature algorithm are not consulted.
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), EVP_MD_get_size(md)) != 1)
        return kSignatureFailure;
    const ASN1_OCTET_STRING* signature = si->enc_digest;
    if (EVP_PKEY_verify(context.get(), ASN1_STRING_get0_data(signature),
                        static_cast<std::size_t>(ASN1_STRING_length(signature)), digest.data(), digest.size()) != 1)
        return kSignatureFailure;
    return 0;
}

// Expects a stream already read to its end. RSASSA-PSS takes the path above; other algorithms go
// to the library, whose zero and negative results both become kSignatureFailure.
int verifySignature(BIO* stream, PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* signer)
{
    if (OBJ_obj2nid(si->digest_enc_alg->algorithm) == NID_rsassaPss)
        return verifyPss(stream, si, signer);
    return PKCS7_signatureVerify(stream, p7, si, signer) > 0 ? 0 : kSignatureFailure;
}

// Steps 5 and 6: the content through the data stream, then the signature.
int readAndCheck(PKCS7* p7, BIO* indata, BIO* out, int flags, PKCS7_SIGNER_INFO* si, X509* signer)
{
    DataStream stream(p7, indata);
    if (stream.get() == nullptr)
        return 0;
    BioPtr text;
    // The content is gathered in memory first, because SMIME_text has to strip the MIME headers
    // before the body reaches out.
    if (flags & PKCS7_TEXT) {
        text.reset(BIO_new(BIO_s_mem()));
        if (!text) {
            qzxRaisePkcs7Error(kFunction, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        // At its end the memory stream reads as finished, not as "try again".
        BIO_set_mem_eof_return(text.get(), 0);
    }
    // Without PKCS7_TEXT this writes to out before the signature is checked, so what out holds
    // counts only when the result is 1.
    if (!drain(stream.get(), text ? text.get() : out))
        return fail(kSignatureFailure);
    if (text && SMIME_text(text.get(), out) != 1)
        return fail(kTextError);
    if (!(flags & PKCS7_NOSIGS)) {
        if (const int reason = verifySignature(stream.get(), p7, si, signer))
            return fail(reason);
    }
    return 1;
}

// Checks the structure, picks the signer, then tests subject and chain before any content is read,
// so a refusal there leaves indata unconsumed. Returns 1, or 0 on failure.
int verify(PKCS7* p7, STACK_OF(X509) * certs, BIO* indata, BIO* out, X509_STORE* store, int flags, const char* pattern,
           int index, time_t time)
{
    if (p7 == nullptr)
        return fail(kNoPkcs7);
    if (!PKCS7_type_is_signed(p7))
        return fail(kWrongContentType);
    if (PKCS7_get_detached(p7) && indata == nullptr)
        return fail(kNoContent);
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    if (sk_PKCS7_SIGNER_INFO_num(infos) <= 0)
        return fail(kNoSignatures);
    SignersPtr signers(PKCS7_get0_signers(p7, certs, flags));
    if (!signers)
        return fail(kSignerNotFound);

    // PKCS7_get0_signers lists certificates in the order of the signer infos, so one index,
    // counted from 0, selects a matching pair. An index out of range gives null and ends in
    // kQzxReasonNoSigner.
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, index);
    X509* signer = sk_X509_value(signers.get(), index);
    if (si == nullptr || signer == nullptr || X509_get_subject_name(signer) == nullptr)
        return fail(kQzxReasonNoSigner);
    // A null or empty pattern skips the subject check; a result of 0 means the subject matched.
    if (pattern != nullptr && *pattern != '\0' && qzxCrypt_ValidateCertSubject(signer, pattern, 0) != 0)
        return fail(kQzxReasonPatternMismatch);

    if (!(flags & PKCS7_NOVERIFY)) {
        const int error = verifyChain(p7, signer, store, flags, time);
        if (error != X509_V_OK) {
            // The chain error number itself becomes the reason; for an expired certificate that is
            // 10, with the text "Verify error:certificate has expired".
            const std::string text = std::string("Verify error:") + X509_verify_cert_error_string(error);
            qzxRaisePkcs7Error(kFunction, error, text.c_str());
            return 0;
        }
    }
    return readAndCheck(p7, indata, out, flags, si, signer);
}

} // namespace

// Fills the entry step by step so that it carries the caller's function name. The text goes
// through "%s", so a percent sign in it is not read as a format.
void qzxRaisePkcs7Error(const char* function, int reason, const char* text)
{
    ERR_new();
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, function);
    if (text != nullptr)
        ERR_set_error(ERR_LIB_PKCS7, reason, "%s", text);
    else
        ERR_set_error(ERR_LIB_PKCS7, reason, nullptr);
}

int qzxCrypt_VerifyPKCS7(PKCS7* p7, STACK_OF(X509) * certs, BIO* indata, BIO* out, X509_STORE* store, int flags,
                         const char* pattern, int index, time_t time)
{
    // The vectors and strings used during verification can throw; an EntryFailure is reported as a
    // queued error and the usual 0.
    return orvane::guardedEntry([&] { return verify(p7, certs, indata, out, store, flags, pattern, index, time); },
                                [](orvane::EntryFailure) {
                                    qzxRaisePkcs7Error(kFunction, ERR_R_MALLOC_FAILURE);
                                    return 0;
                                });
}
