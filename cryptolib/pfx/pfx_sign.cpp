// Signing with the loaded PFX, its certificate's fields, and the CN of the
// end-entity certificate of an issued certificate or PKCS#7 text.
#include "pfx/pfx.h"
#include "pfx/pfx_state.h"

#include "engine/engine_state.h"
#include "engine/sign.h"
#include "engine/signed_data.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

namespace zela::pfx {
namespace {

using MdCtxPtr = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Signs caller data or a ready-made digest with the loaded key, and gives C callers the loaded
// certificate's fields as text. The signing and parsing operations start with reset(), check their
// arguments, then work, and end either in fail() or with a result stored in the shared PfxState. A
// separate getter returns a pointer into that stored string, so a caller runs the operation,
// checks for 0 and fetches the text before another operation replaces it. The certificate's text
// getters read the copy that fillCertFields stored, not the X509 itself.
constexpr int kFlagSha256 = 0x4000;
constexpr int kFlagSha384 = 0x10000;
constexpr int kFlagSha512 = 0x20000;

// The bits are tested from the smallest digest up and the first one found wins: 0x24000 has both
// the 0x4000 and the 0x20000 bit and gives SHA-256. Flags with none of the three bits, 0 included,
// give SHA-1.
const EVP_MD *digestOfFlags(int flags)
{
    if ((flags & kFlagSha256) != 0)
        return EVP_sha256();
    if ((flags & kFlagSha384) != 0)
        return EVP_sha384();
    if ((flags & kFlagSha512) != 0)
        return EVP_sha512();
    return EVP_sha1();
}

// The PKCS#1 paths sign with the key alone, yet they too require the certificate, so all signing
// calls become available and unavailable together.
bool signerLoaded()
{
    return state().SignerKey && state().SignerCert;
}

int pkcs7Sign(const unsigned char *data, int length, int flags)
{
    reset();
    if (data == nullptr || length <= 0)
        return fail(kP7NoData);
    if (!signerLoaded())
        return fail(kP7NothingLoaded);
    PfxState &s = state();
    std::string text;
    // The result goes to a local text first and is moved into the state only on kDone; a failed
    // call leaves the previous pkcs7signeddata as it was. The failing step picks the code: the two
    // set-up steps answer kP7New, later ones kP7Final.
    switch (makeSignedData(s.SignerCert.get(), s.SignerKey.get(), digestOfFlags(flags), data, length, false, text)) {
    case SignedDataStep::kDone: s.pkcs7signeddata = std::move(text); return 0;
    case SignedDataStep::kNew:
    case SignedDataStep::kSetType: return fail(kP7New);
    default: return fail(kP7Final);
    }
}

int signPkcs1(const unsigned char *data, int length, int flags)
{
    reset();
    if (data == nullptr || length <= 0)
        return fail(kP1NoData);
    if (!signerLoaded())
        return fail(kP1NothingLoaded);
    PfxState &s = state();
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // EVP_PKEY_get_size gives the largest signature the key can make. EVP_DigestSign takes size as
    // the room available and sets it to the bytes written, which is why the base64 below covers
    // size bytes and not the whole vector.
    std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(s.SignerKey.get()));
    std::vector<unsigned char> signature(size);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digestOfFlags(flags), nullptr, s.SignerKey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &size, data, static_cast<std::size_t>(length)) != 1)
        return fail(kP1Sign);
    s.pkcs1signeddata = base64Text(signature.data(), size);
    return 0;
}

// Signs a digest the caller has already computed; its length is the only clue to which algorithm
// made it.
int pkcs1SignFromHash(const unsigned char *digest, int length)
{
    reset();
    const int type = digestTypeOfLength(length);
    if (digest == nullptr || length <= 0)
        return fail(kP1NoData);
    if (!signerLoaded())
        return fail(kP1NothingLoaded);
    // Tested after the signer check, so a digest of unknown length reports kP1NothingLoaded while
    // no PFX is loaded, and kP1NoData once one is.
    if (type == NID_undef)
        return fail(kP1NoData);
    std::vector<unsigned char> signature;
    if (!rsaSignDigest(state().SignerKey.get(), type, digest, length, signature))
        return fail(kP1Sign);
    state().pkcs1signeddata = base64Text(signature.data(), signature.size());
    return 0;
}

// The subject in OpenSSL's standard one-line form: bytes outside printable
// ASCII as "\xHH".
std::string escapedOneLine(const X509_NAME *name)
{
    // With a null buffer OpenSSL allocates the text itself, so it must be released with
    // OPENSSL_free, which accepts null.
    char *text = X509_NAME_oneline(name, nullptr, 0);
    std::string line = text != nullptr ? text : "";
    OPENSSL_free(text);
    return line;
}

int parseEECN(const char *text, int form)
{
    reset();
    if (text == nullptr)
        return fail(kCreateNoCerts);
    CertInput input;
    if (const int code = readCertInput(text, form, input); code != 0)
        return code;
    // The pointer is borrowed: input owns the certificate or the PKCS#7 holding it, and must
    // outlive each use of cert.
    X509 *cert = form == 1 ? input.cert.get() : endEntity(input.certs);
    const std::string line = escapedOneLine(X509_get_subject_name(cert));
    const std::size_t cn = line.find("/CN");
    if (cn == std::string::npos)
        return 0;
    // Skips the four characters of "/CN=" and reads up to the next slash: in "/C=XX/CN=Ann/O=Y" cn
    // is 5, start is 9, the next slash is at 12, and the three characters "Ann" remain. The min
    // keeps start inside the line; without a later slash, substr stops at the line's end.
    const std::size_t start = std::min(cn + 4, line.size());
    state().eeCN = line.substr(start, line.find('/', start) - start);
    return 0;
}

const CertFields &fieldsOrEmpty()
{
    // Static because the getters return c_str() pointers into the referenced object; a temporary
    // would be gone before the caller read it.
    static const CertFields none;
    return state().fields ? *state().fields : none;
}

} // namespace

int fillCertFields(X509 *cert)
{
    reset();
    if (cert == nullptr)
        return fail(kBadCertificate);
    // The fields are completed in a local object, with subject and issuer replaced by their
    // slash-separated form, and only then moved into the state, so getters never see a half-filled
    // set.
    CertFields fields = certFields(cert, SerialForm::kWithSignByte, true, nullptr);
    fields.subject = slashNameText(X509_get_subject_name(cert));
    fields.issuer = slashNameText(X509_get_issuer_name(cert));
    state().fields = std::move(fields);
    return 0;
}

} // namespace zela::pfx

using namespace zela::pfx;

extern "C" int PFX_PKCS7Sign(const unsigned char *data, int length, int flags)
{
    return guarded(kP7New, [&] { return pkcs7Sign(data, length, flags); });
}

extern "C" int PFX_PKCS1Sign(const unsigned char *data, int length, int flags)
{
    return guarded(kP1Sign, [&] { return signPkcs1(data, length, flags); });
}

extern "C" int PFX_PKCS1SignFromHash(const unsigned char *digest, int length)
{
    return guarded(kP1Sign, [&] { return pkcs1SignFromHash(digest, length); });
}

extern "C" const char *PFX_getPKCS7Data(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return state().pkcs7signeddata.c_str(); });
}

extern "C" const char *PFX_getPKCS1Data(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return state().pkcs1signeddata.c_str(); });
}

// Signing answers "nothing loaded" after this until a signer is set again. The copied fields stay,
// so the certificate's text getters keep working.
extern "C" void PFX_signclean(void)
{
    zela::plainEntry([] {
        state().SignerKey.reset();
        state().SignerCert.reset();
    });
}

// The state keeps ownership: the caller must not free the pointer, nor use it after PFX_signclean
// or a change of SignerCert.
extern "C" X509 *PFX_getX509Cert(void)
{
    return zela::plainEntry<X509 *>([]() -> X509 * { return state().SignerCert.get(); });
}

extern "C" unsigned char *PFX_getDerCert(void)
{
    return orvane::guardedEntry(
        []() -> unsigned char * {
            if (!state().fields)
                return nullptr;
            const std::vector<unsigned char> der = decodeBase64Text(state().fields->base64.c_str());
            // The caller owns this copy and releases it with free(). At least one byte is
            // requested because malloc(0) may return null, which here means that no certificate is
            // loaded or memory ran out.
            auto *copy = static_cast<unsigned char *>(std::malloc(der.empty() ? 1 : der.size()));
            if (copy != nullptr && !der.empty())
                std::memcpy(copy, der.data(), der.size());
            return copy;
        },
        [](orvane::EntryFailure) -> unsigned char * { return nullptr; });
}

extern "C" const char *PFX_getX509Base64Cert(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().base64.c_str(); });
}

// 0 when the body fails.
extern "C" int PFX_getX509Version(void)
{
    return orvane::guardedEntry([]() -> int { return fieldsOrEmpty().version; },
                                [](orvane::EntryFailure) { return 0; });
}

extern "C" const char *PFX_getX509Subject(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().subject.c_str(); });
}

extern "C" const char *PFX_getX509Issuer(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().issuer.c_str(); });
}

extern "C" const char *PFX_getX509Serial(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().serial.c_str(); });
}

extern "C" const char *PFX_getX509Notbefore(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().notBefore.c_str(); });
}

extern "C" const char *PFX_getX509Notafter(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().notAfter.c_str(); });
}

extern "C" const char *PFX_getX509PublicKey(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().publicKey.c_str(); });
}

extern "C" const char *PFX_getX509CommonName(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return fieldsOrEmpty().commonName.c_str(); });
}

extern "C" int PFX_parseEEX509CN(const char *certs, int form)
{
    return guarded(kCreateBadCert, [&] { return parseEECN(certs, form); });
}

extern "C" const char *PFX_getEEX509CN(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return state().eeCN.c_str(); });
}
