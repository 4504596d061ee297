// The ASN.1 object layer: encoding, decoding, signing, verifying and
// freeing every encodable toolkit object through its operations table.
#include "toolkit/QZCryptASN1.h"

#include "toolkit/QZCryptCert.h"
#include "toolkit/QZDer.h"
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <string>

using qzder::Bytes;

namespace {

// Size of the stack buffer for DER on its way to base64. An encoding of 10239 bytes still uses it;
// one of 10240 goes to the heap.
constexpr std::size_t kWorkArea = 10240;

using BioPtr = orvane::OsslPtr<BIO, BIO_free>;
using AlgorPtr = orvane::OsslPtr<X509_ALGOR, X509_ALGOR_free>;
using BitStringPtr = orvane::OsslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

// Gives a typed OpenSSL encoder the untyped signature of QzxBodyEncoder. The encoder is a template
// argument, so each instance is an ordinary function whose address fits in an ObjectType. The
// object must really be a T, as nothing checks the cast.
template <class T, int (*I2d)(const T*, unsigned char**)>
int writerOf(const void* object, unsigned char** out)
{
    return I2d(static_cast<const T*>(object), out);
}

// Passing null for the object to reuse makes the decoder allocate a new one, which the caller then
// owns. *in moves past the bytes read.
template <class T, T* (*D2i)(T**, const unsigned char**, long)>
void* readerOf(const unsigned char** in, long length)
{
    return D2i(nullptr, in, length);
}

// The counterpart of readerOf: releases an object with the OpenSSL function of its own type.
template <class T, void (*Free)(T*)>
void freeOf(void* object)
{
    Free(static_cast<T*>(object));
}

// Restores the type that the untyped extra pointer of a PKCS#12 handle has lost.
void freeP12Lists(void* lists)
{
    qzxCryptFreeP12List(static_cast<QzxP12Lists*>(lists));
}

// How an encoder picks its armour label from the option (NULL: the bare
// base64 body).
enum class LabelRule { IntOption, Request, OptionPresent, Never };

// What the generic operations need to know of one object type.
struct ObjectType {
    int kind;
    // The public operations table that goes into each handle of this type; encoding, decoding and
    // freeing are later reached through it.
    const QZASN1Method* table;
    QzxBodyEncoder writer;
    QzxBodyDecoder reader;
    // Used both for a handle's object and for a fresh object that could not be put into a handle.
    void (*freeObject)(void*);
    // Null when the handle does not own its extra, as with the shared key method tables of key
    // handles.
    void (*freeExtra)(void*);
    const char* label;
    // Alternatives separated by semicolons, checked when reading; label is the one used for
    // writing, so more forms are read than written.
    const char* acceptedLabels;
    LabelRule labelRule;
    bool pem;               // has a PEM form at all
    uint32_t decodeFailure; // what a DER or armour failure becomes
};

// The option's meaning depends on the rule. Under IntOption and Request it must point to an int,
// where a null pointer or a zero both mean no armour. Under OptionPresent it is tested for null
// and not read, so any pointer will do.
const char* armourLabel(const ObjectType& type, const void* option)
{
    const int* value = static_cast<const int*>(option);
    switch (type.labelRule) {
    case LabelRule::IntOption: return value != nullptr && *value != 0 ? type.label : nullptr;
    case LabelRule::Request:
        if (value == nullptr || *value == 0)
            return nullptr;
        // An option value of 2 picks the older "NEW" wording, and every other non-zero value the
        // usual one; the decoder accepts both.
        return *value == 2 ? "NEW CERTIFICATE REQUEST" : "CERTIFICATE REQUEST";
    case LabelRule::OptionPresent: return option != nullptr ? type.label : nullptr;
    case LabelRule::Never: return nullptr;
    }
    return nullptr;
}

uint32_t encodeTyped(const ObjectType& type, CryptHandle* handle, CryptBlob* blob, int flags, const void* option)
{
    if (handle == nullptr || handle->object == nullptr || blob == nullptr)
        return QZX_BAD_ARGUMENT;
    // For a type without a PEM form the flag is ignored and DER comes out, rather than an error.
    const bool pem = type.pem && (flags & QZX_PEM_OUT);
    return qzxCrypt_ASN1_Encode(handle->object, type.writer, pem, pem ? armourLabel(type, option) : nullptr, blob);
}

uint32_t wrapObject(const ObjectType& type, CryptHandle** out, void* object, void* extra)
{
    // Takes the object over in either case: on success the handle holds it, on failure it is freed
    // here, so the caller must not free it again. The extra is left alone on failure.
    const uint32_t result = qzxCryptCreateHandle(out, type.kind, object, type.table, extra);
    if (result != QZX_OK)
        type.freeObject(object);
    return result;
}

// The reader is a parameter instead of coming from the type, so that the public key decoder can
// try a second format under the same type.
uint32_t decodeTyped(const ObjectType& type, CryptHandle** out, const unsigned char* bytes, uint32_t length, int flags,
                     QzxBodyDecoder reader, void* extra)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    const bool pem = type.pem && (flags & QZX_PEM_IN);
    const char* labels = type.labelRule == LabelRule::Never ? nullptr : type.acceptedLabels;
    void* object = nullptr;
    const uint32_t result = qzxCrypt_ASN1_Decode(&object, bytes, length, reader, pem, labels);
    // The general encoding error becomes the code of the type, such as QZX_BAD_CRL for a CRL;
    // other errors, such as bad arguments, pass through. Callers that want to try again can rely
    // on the difference.
    if (result == QZX_BAD_ENCODING)
        return type.decodeFailure;
    if (result != QZX_OK)
        return result;
    return wrapObject(type, out, object, extra);
}

void freeTyped(const ObjectType& type, CryptHandle* handle)
{
    if (handle == nullptr)
        return;
    // The object and the extra go before the handle that holds their pointers. The extra is freed
    // just for types that own it, here PKCS#12 with its key and certificate lists.
    if (handle->object != nullptr)
        type.freeObject(handle->object);
    if (type.freeExtra != nullptr && handle->extra != nullptr)
        type.freeExtra(handle->extra);
    QZCryptMemFree(handle);
}

// The DER a writer produces, or nothing.
Bytes derOf(const void* object, QzxBodyEncoder writer)
{
    // The usual i2d pair of calls: the first, without a buffer, measures, and the second writes.
    // If the second writes another length, the result is dropped as empty.
    const int length = writer(object, nullptr);
    if (length <= 0)
        return {};
    Bytes der(static_cast<std::size_t>(length));
    // The encoder advances the pointer it is given, so it gets a copy and the start of the buffer
    // is kept.
    unsigned char* cursor = der.data();
    if (writer(object, &cursor) != length)
        return {};
    return der;
}

// A body to sign or verify: the DER of its elements, one of which (the
// inner signature algorithm of certificates and CRLs) is written from
// algorithm at each encoding.
struct SignedBody {
    // The body as it was split; it is returned unchanged when there is no inner algorithm to
    // replace.
    Bytes der;
    std::vector<Bytes> parts;
    // Index in parts of the inner algorithm identifier, or -1 for a body without one.
    int algorithmIndex = -1;
    // Borrowed, not owned: it points at the identifier that the signing call fills in, so it must
    // outlive each call of encode.
    const X509_ALGOR* algorithm = nullptr;

    // Built again on every call, because the algorithm is set after the body was split and is
    // itself part of the signed bytes. A copy kept from before the signing call would carry the
    // old identifier.
    Bytes encode() const
    {
        if (algorithmIndex < 0 || algorithm == nullptr)
            return der;
        Bytes content;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const Bytes part = static_cast<int>(i) == algorithmIndex
                                   ? derOf(algorithm, writerOf<X509_ALGOR, i2d_X509_ALGOR>)
                                   : parts[i];
            content.insert(content.end(), part.begin(), part.end());
        }
        return qzder::wrap(0x30, content);
    }
};

// Presents a SignedBody as an i2d function, so the signing, verifying and hashing helpers can take
// it like any OpenSSL encoder. With a null out it just measures; otherwise it writes and moves the
// pointer on. The algorithm must not change between those two calls, or the sizes could differ.
int encodeSignedBody(const void* body, unsigned char** out)
{
    const Bytes der = static_cast<const SignedBody*>(body)->encode();
    if (out != nullptr) {
        std::memcpy(*out, der.data(), der.size());
        *out += der.size();
    }
    return static_cast<int>(der.size());
}

// Takes a body apart; with an inner algorithm, finds it as the first
// SEQUENCE after the optional version and the serial number.
bool splitBody(const Bytes& der, bool innerAlgorithm, SignedBody& body)
{
    // The body has to be one SEQUENCE that fills the input exactly; trailing bytes are refused.
    const auto element = qzder::readElement(der, 0, der.size());
    if (!element || element->tag != 0x30 || element->end != der.size())
        return false;
    body.der = der;
    if (!innerAlgorithm)
        return true;
    const auto children = qzder::children(der, *element);
    for (std::size_t i = 0; i < children.size(); ++i) {
        body.parts.push_back(qzder::slice(der, children[i]));
        // The first SEQUENCE is taken as the algorithm, and only a [0] element or an INTEGER may
        // stand before it. A certificate with version, serial number and algorithm gives index 2;
        // a version 2 CRL, which starts with its version, gives index 1. Later SEQUENCEs, such as
        // the issuer name, are just kept as parts.
        if (body.algorithmIndex < 0 && children[i].tag == 0x30)
            body.algorithmIndex = static_cast<int>(i);
        else if (body.algorithmIndex < 0 && children[i].tag != 0xA0 && children[i].tag != 0x02)
            return false;
    }
    return body.algorithmIndex >= 0;
}

// The first element inside a DER SEQUENCE, and the rest after it.
bool splitOuter(const Bytes& der, Bytes& first, std::vector<qzder::Element>& rest)
{
    // The elements left in rest hold positions in der, not bytes of their own, so they can be
    // sliced only from that same buffer. That is why first, which is a copy, stays usable without
    // it.
    const auto element = qzder::readElement(der, 0, der.size());
    if (!element || element->tag != 0x30)
        return false;
    rest = qzder::children(der, *element);
    if (rest.empty())
        return false;
    first = qzder::slice(der, rest.front());
    rest.erase(rest.begin());
    return true;
}

// Where algorithm and signature go: directly after the body, or for an OCSP request together
// inside an optional [0] element.
enum class Layout { Plain, OcspRequest };

// Signs a body with the key and writes the signed object anew: algorithm
// identifiers and signature go in where OpenSSL 3 has no setter, and the
// result is read back into the handle.
uint32_t signObject(const ObjectType& type, CryptHandle* handle, CryptHandle* key, int selector, const Bytes& tbs,
                    bool innerAlgorithm, Layout layout)
{
    // The old object stays in the handle until the new one has been built and read back, so a
    // failure at any step leaves the handle as it was.
    SignedBody body;
    if (!splitBody(tbs, innerAlgorithm, body))
        return QZX_SIGN_FAILED;
    AlgorPtr inner(innerAlgorithm ? X509_ALGOR_new() : nullptr);
    AlgorPtr outer(X509_ALGOR_new());
    BitStringPtr signature(ASN1_BIT_STRING_new());
    if ((innerAlgorithm && !inner) || !outer || !signature)
        return QZX_NO_MEMORY;
    body.algorithm = inner.get();
    // With an inner algorithm the helper gets both identifiers, the inner one first. Certificate
    // requests and OCSP requests have just the outer one, which then takes the first place, and
    // the second is null.
    X509_ALGOR* first = innerAlgorithm ? inner.get() : outer.get();
    X509_ALGOR* second = innerAlgorithm ? outer.get() : nullptr;
    if (qzxCrypt_ASN1_sign(encodeSignedBody, first, second, signature.get(), &body, key,
                           static_cast<uint32_t>(selector)) <= 0)
        return QZX_SIGN_FAILED;
    // Encoded after signing, so that the inner identifier now in the body is the one the signature
    // covers.
    const Bytes signedTbs = body.encode();
    const Bytes algorithm = derOf(outer.get(), writerOf<X509_ALGOR, i2d_X509_ALGOR>);
    const Bytes bits = derOf(signature.get(), writerOf<ASN1_BIT_STRING, i2d_ASN1_BIT_STRING>);
    Bytes whole;
    if (layout == Layout::Plain) {
        whole = qzder::wrap(0x30, qzder::concat({&signedTbs, &algorithm, &bits}));
    } else {
        // The optional part is [0] around a SEQUENCE of algorithm and signature bits. No
        // certificates are added, so the signer's certificate does not travel with the request.
        const Bytes optional = qzder::wrap(0xA0, qzder::wrap(0x30, qzder::concat({&algorithm, &bits})));
        whole = qzder::wrap(0x30, qzder::concat({&signedTbs, &optional}));
    }
    const unsigned char* cursor = whole.data();
    // Reading the bytes back gives an object whose fields all agree with the signed encoding, and
    // it also shows that the assembled DER is well formed.
    void* object = type.reader(&cursor, static_cast<long>(whole.size()));
    if (object == nullptr) {
        ERR_clear_error();
        return QZX_SIGN_FAILED;
    }
    // Pointers that a caller borrowed from the old object are invalid after this.
    type.freeObject(handle->object);
    handle->object = object;
    return QZX_OK;
}

// Verifies a body with the signature algorithm and bits; 0 or failure.
uint32_t verifyBody(const Bytes& tbs, const X509_ALGOR* algorithm, const ASN1_BIT_STRING* signature, CryptHandle* key,
                    uint32_t failure)
{
    SignedBody body;
    // No inner algorithm is looked for, so the body is checked with exactly the bytes passed in.
    if (!splitBody(tbs, false, body))
        return failure;
    // Only a positive answer counts as verified; zero and negative ones, a wrong signature as well
    // as an error, both become the caller's failure code.
    return qzxCrypt_ASN1_verify(encodeSignedBody, algorithm, signature, &body, key) > 0 ? 0u : failure;
}

// A temporary public key handle over the leaf of a signer's certificates.
uint32_t leafKeyHandle(STACK_OF(X509) * certificates, CryptHandle** out)
{
    // An absent list and a list without a leaf give the same answer, QZX_OCSP_NO_SIGNER_CERT.
    X509* leaf = certificates != nullptr ? qzxCryptGetLeafCert(certificates) : nullptr;
    if (leaf == nullptr)
        return QZX_OCSP_NO_SIGNER_CERT;
    return qzxCertPublicKeyHandle(leaf, out);
}

// The key to verify an OCSP signature with: the one given, else the leaf
// of the certificates the message carries (then released by the caller).
uint32_t ocspVerifyKey(CryptHandle* key, STACK_OF(X509) * certificates, CryptHandle** use, CryptHandle** temporary)
{
    // A handle without an object counts as no key. When the caller's key is used, *temporary stays
    // as it came in, so callers start it at null and release temporary, not use, which may be a
    // key they do not own.
    if (key != nullptr && key->object != nullptr) {
        *use = key;
        return QZX_OK;
    }
    const uint32_t result = leafKeyHandle(certificates, temporary);
    *use = *temporary;
    return result;
}

extern const ObjectType kCertificate, kPrivateKey, kPublicKey, kPkcs7, kSignerInfo, kOcspRequest, kOcspResponse,
    kCertRequest, kCrl, kPkcs12, kPkcs8, kPkcs8Info;

// Defines one operations table. The slots stand in the order encode, decode, sign, verify, free,
// and the function names are pasted together from Name, so a new type needs encode, decode and
// free functions named after the same pattern.
#define QZX_TABLE(Name, sign, verify)                                                                                \
    const QZASN1Method qzASN1##Name##Method = {qzxCrypt_ASN1_Encode##Name, qzxCrypt_ASN1_Decode##Name, sign, verify, \
                                               qzxCrypt_ASN1_Free##Name};

// The verify slot takes two handles, while the public function has a third parameter; this fills
// it in.
uint32_t verifyOcspResponseSlot(CryptHandle* handle, CryptHandle* key)
{
    return qzxCrypt_ASN1_VerifyOCSPResponse(handle, key, 0);
}

// A null slot marks an operation that the type does not offer: keys and PKCS containers have no
// sign or verify, and OCSP responses can be verified but not signed.
QZX_TABLE(Certificate, qzxCrypt_ASN1_SignCertificate, qzxCrypt_ASN1_VerifyCertificate)
QZX_TABLE(PrivateKey, nullptr, nullptr)
QZX_TABLE(PublicKey, nullptr, nullptr)
QZX_TABLE(PKCS7, nullptr, nullptr)
QZX_TABLE(SignerInfo, nullptr, nullptr)
QZX_TABLE(OCSPRequest, qzxCrypt_ASN1_SignOCSPRequest, qzxCrypt_ASN1_VerifyOCSPRequest)
QZX_TABLE(OCSPResponse, nullptr, verifyOcspResponseSlot)
QZX_TABLE(CertRequest, qzxCrypt_ASN1_SignCertRequest, qzxCrypt_ASN1_VerifyCertRequest)
QZX_TABLE(CRL, qzxCrypt_ASN1_SignCRL, qzxCrypt_ASN1_VerifyCRL)
QZX_TABLE(PKCS12, nullptr, nullptr)
QZX_TABLE(PKCS8, nullptr, nullptr)
QZX_TABLE(PKCS8Info, nullptr, nullptr)
#undef QZX_TABLE

EVP_PKEY* d2iAutoPrivateKey(EVP_PKEY** out, const unsigned char** in, long length)
{
    // OpenSSL works out the key type from the DER, so one reader serves RSA, DSA and EC keys, in
    // line with the three labels accepted below.
    return d2i_AutoPrivateKey(out, in, length);
}

// The initialisers follow the field order of ObjectType: kind, table, writer, reader, the two free
// functions, the two label strings, label rule, PEM support and failure code.
const ObjectType kCertificate{QZX_KIND_CERTIFICATE,
                              &qzASN1CertificateMethod,
                              writerOf<X509, i2d_X509>,
                              readerOf<X509, d2i_X509>,
                              freeOf<X509, X509_free>,
                              nullptr,
                              "CERTIFICATE",
                              "CERTIFICATE;X509 CERTIFICATE",
                              LabelRule::IntOption,
                              true,
                              QZX_BAD_CERTIFICATE};
// No label for writing, because it depends on the key type and qzxCrypt_ASN1_EncodePrivateKey
// chooses it. The extra of a key handle is a shared method table, so there is no function to free
// it.
const ObjectType kPrivateKey{QZX_KIND_PRIVATE_KEY,
                             &qzASN1PrivateKeyMethod,
                             writerOf<EVP_PKEY, i2d_PrivateKey>,
                             readerOf<EVP_PKEY, d2iAutoPrivateKey>,
                             freeOf<EVP_PKEY, EVP_PKEY_free>,
                             nullptr,
                             nullptr,
                             "RSA PRIVATE KEY;DSA PRIVATE KEY;EC PRIVATE KEY",
                             LabelRule::IntOption,
                             true,
                             QZX_BAD_KEY};
// Written as SubjectPublicKeyInfo. The reader here handles that form too; the bare RSA form is
// tried separately in qzxCrypt_ASN1_DecodePublicKey.
const ObjectType kPublicKey{QZX_KIND_PUBLIC_KEY,
                            &qzASN1PublicKeyMethod,
                            writerOf<EVP_PKEY, i2d_PUBKEY>,
                            readerOf<EVP_PKEY, d2i_PUBKEY>,
                            freeOf<EVP_PKEY, EVP_PKEY_free>,
                            nullptr,
                            "PUBLIC KEY",
                            "PUBLIC KEY;RSA PUBLIC KEY;DSA PUBLIC KEY",
                            LabelRule::IntOption,
                            true,
                            QZX_BAD_KEY};
const ObjectType kPkcs7{QZX_KIND_PKCS7,
                        &qzASN1PKCS7Method,
                        writerOf<PKCS7, i2d_PKCS7>,
                        readerOf<PKCS7, d2i_PKCS7>,
                        freeOf<PKCS7, PKCS7_free>,
                        nullptr,
                        "PKCS7",
                        "PKCS7",
                        LabelRule::IntOption,
                        true,
                        QZX_BAD_PKCS7};
// Has no label of its own, so with the PEM flags it is written as base64 without armour, and no
// label list is given when it is read.
const ObjectType kSignerInfo{QZX_KIND_SIGNER_INFO,
                             &qzASN1SignerInfoMethod,
                             writerOf<PKCS7_SIGNER_INFO, i2d_PKCS7_SIGNER_INFO>,
                             readerOf<PKCS7_SIGNER_INFO, d2i_PKCS7_SIGNER_INFO>,
                             freeOf<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>,
                             nullptr,
                             nullptr,
                             nullptr,
                             LabelRule::Never,
                             true,
                             QZX_BAD_ENCODING};
const ObjectType kOcspRequest{QZX_KIND_OCSP_REQUEST,
                              &qzASN1OCSPRequestMethod,
                              writerOf<OCSP_REQUEST, i2d_OCSP_REQUEST>,
                              readerOf<OCSP_REQUEST, d2i_OCSP_REQUEST>,
                              freeOf<OCSP_REQUEST, OCSP_REQUEST_free>,
                              nullptr,
                              "OCSP REQUEST",
                              "OCSP REQUEST",
                              LabelRule::IntOption,
                              true,
                              QZX_BAD_ENCODING};
const ObjectType kOcspResponse{QZX_KIND_OCSP_RESPONSE,
                               &qzASN1OCSPResponseMethod,
                               writerOf<OCSP_RESPONSE, i2d_OCSP_RESPONSE>,
                               readerOf<OCSP_RESPONSE, d2i_OCSP_RESPONSE>,
                               freeOf<OCSP_RESPONSE, OCSP_RESPONSE_free>,
                               nullptr,
                               "OCSP RESPONSE",
                               "OCSP RESPONSE",
                               LabelRule::IntOption,
                               true,
                               QZX_BAD_ENCODING};
// The request rule lets the option choose between the two labels, and both are accepted on
// reading.
const ObjectType kCertRequest{QZX_KIND_CERT_REQUEST,
                              &qzASN1CertRequestMethod,
                              writerOf<X509_REQ, i2d_X509_REQ>,
                              readerOf<X509_REQ, d2i_X509_REQ>,
                              freeOf<X509_REQ, X509_REQ_free>,
                              nullptr,
                              "CERTIFICATE REQUEST",
                              "CERTIFICATE REQUEST;NEW CERTIFICATE REQUEST",
                              LabelRule::Request,
                              true,
                              QZX_BAD_REQUEST};
const ObjectType kCrl{QZX_KIND_CRL,
                      &qzASN1CRLMethod,
                      writerOf<X509_CRL, i2d_X509_CRL>,
                      readerOf<X509_CRL, d2i_X509_CRL>,
                      freeOf<X509_CRL, X509_CRL_free>,
                      nullptr,
                      "X509 CRL",
                      "X509 CRL",
                      LabelRule::IntOption,
                      true,
                      QZX_BAD_CRL};
// Binary only: the PEM flags have no effect on it. It is the one type whose extra belongs to the
// handle, and freeP12Lists releases it.
const ObjectType kPkcs12{QZX_KIND_PKCS12,
                         &qzASN1PKCS12Method,
                         writerOf<PKCS12, i2d_PKCS12>,
                         readerOf<PKCS12, d2i_PKCS12>,
                         freeOf<PKCS12, PKCS12_free>,
                         freeP12Lists,
                         nullptr,
                         nullptr,
                         LabelRule::Never,
                         false,
                         QZX_BAD_PKCS12};
// Holds the encrypted form of a private key, still encrypted; decoding gives the container and not
// a usable key. Any non-null option switches the armour on.
const ObjectType kPkcs8{QZX_KIND_PKCS8,
                        &qzASN1PKCS8Method,
                        writerOf<X509_SIG, i2d_X509_SIG>,
                        readerOf<X509_SIG, d2i_X509_SIG>,
                        freeOf<X509_SIG, X509_SIG_free>,
                        nullptr,
                        "ENCRYPTED PRIVATE KEY",
                        "ENCRYPTED PRIVATE KEY",
                        LabelRule::OptionPresent,
                        true,
                        QZX_BAD_KEY};
// The unencrypted PKCS#8 form, which differs from the entry above in its OpenSSL type and its
// label.
const ObjectType kPkcs8Info{QZX_KIND_PKCS8_INFO,
                            &qzASN1PKCS8InfoMethod,
                            writerOf<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>,
                            readerOf<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO>,
                            freeOf<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>,
                            nullptr,
                            "PRIVATE KEY",
                            "PRIVATE KEY",
                            LabelRule::OptionPresent,
                            true,
                            QZX_BAD_KEY};

// Text handed over by the two-call protocol with a terminating zero.
uint32_t deliverText(BIO* bio, CryptBlob* blob)
{
    char* text = nullptr;
    // The text still belongs to the stream, so it must be delivered before the stream is freed. An
    // empty stream counts as an encoding failure.
    const long length = BIO_get_mem_data(bio, &text);
    if (length <= 0)
        return QZX_BAD_ENCODING;
    return qzxDeliver(blob, text, static_cast<std::size_t>(length), TooSmall::StoreNeeded, 1);
}

} // namespace

// The caller keeps the certificate and owns the new handle, which stays valid after the
// certificate is freed because X509_get_pubkey hands out a reference of its own. If no handle can
// be made, that reference is dropped here.
uint32_t qzxCertPublicKeyHandle(X509* certificate, CryptHandle** out)
{
    EVP_PKEY* key = X509_get_pubkey(certificate);
    if (key == nullptr) {
        // Clears OpenSSL's error queue, so that a later call does not come upon an error that has
        // already been reported as a code.
        ERR_clear_error();
        return QZX_GENERAL;
    }
    const uint32_t result = qzxCryptCreateHandle(out, QZX_KIND_PUBLIC_KEY, key, &qzASN1PublicKeyMethod,
                                                 const_cast<QZKeyMethod*>(qzxCryptRSAPubMethod()));
    if (result != QZX_OK)
        EVP_PKEY_free(key);
    return result;
}

// ---- generic encoder and decoder -------------------------------------------

uint32_t qzxCrypt_ASN1_Encode(const void* object, QzxBodyEncoder writer, bool pem, const char* label, CryptBlob* blob)
{
    if (object == nullptr || blob == nullptr)
        return QZX_BAD_ARGUMENT;
    // Calling the writer without a buffer gives the size, which decides where the DER goes and
    // what the caller is told.
    const int size = writer(object, nullptr);
    if (size < 0)
        return QZX_BAD_ENCODING;
    const auto length = static_cast<std::size_t>(size);
    if (pem) {
        // Small objects go through a work area, larger ones through a block;
        // either is cleared afterwards, as it may hold a key.
        unsigned char area[kWorkArea];
        QzxMemPtr<unsigned char> block;
        unsigned char* der = area;
        // The plus one in the allocation matches the spare byte that the work area keeps through
        // this limit.
        if (length > kWorkArea - 1) {
            block.reset(static_cast<unsigned char*>(QZCryptMemAlloc(length + 1)));
            if (!block)
                return QZX_NO_MEMORY;
            der = block.get();
        }
        unsigned char* cursor = der;
        writer(object, &cursor);
        const uint32_t result = QZXCrypt_Encode(der, length, blob, label);
        orvane::wipe(der, length);
        return result;
    }
    // A caller with too small a buffer learns the needed size from blob->length and can call
    // again; nothing is written to the buffer.
    if (blob->data != nullptr && blob->length < length) {
        blob->length = length;
        return QZX_BUFFER_TOO_SMALL;
    }
    // A null data pointer is a request to allocate, not a question about the size. The caller then
    // owns the block, which is one byte longer than the reported length.
    if (blob->data == nullptr) {
        blob->data = static_cast<unsigned char*>(QZCryptMemAlloc(length + 1));
        if (blob->data == nullptr)
            return QZX_NO_MEMORY;
    }
    unsigned char* cursor = blob->data;
    writer(object, &cursor);
    blob->length = length;
    return QZX_OK;
}

uint32_t qzxCrypt_ASN1_Decode(void** out, const unsigned char* bytes, std::size_t length, QzxBodyDecoder reader,
                              bool pem, const char* labels)
{
    if (out == nullptr || bytes == nullptr)
        return QZX_BAD_ARGUMENT;
    // Stays empty for DER input, and so also tells the clean-up below whether there is a decoded
    // copy to release.
    CryptBlob plain{0, nullptr};
    if (pem) {
        const uint32_t result = QZXCrypt_Decode(reinterpret_cast<const char*>(bytes), length, &plain, labels);
        if (result != QZX_OK)
            return result;
        bytes = plain.data;
        length = plain.length;
    }
    const unsigned char* cursor = bytes;
    void* object = reader(&cursor, static_cast<long>(length));
    // The decoded bytes may be a private key, so they are wiped before being freed. The reader has
    // made its own object by now; bytes and cursor must not be used after this point.
    if (plain.data != nullptr) {
        orvane::wipe(plain.data, plain.length);
        QZXCryptFreeBlob(&plain);
    }
    // On failure *out is not written, so callers set it to null themselves beforehand.
    if (object == nullptr) {
        ERR_clear_error();
        return QZX_BAD_ENCODING;
    }
    *out = object;
    return QZX_OK;
}

// ---- per-type coders ---------------------------------------------------------

#define QZX_DEFINE_PLAIN_CODERS(Name, type)                                                                        \
    uint32_t qzxCrypt_ASN1_Encode##Name(CryptHandle* handle, CryptBlob* blob, int flags, void* option)             \
    {                                                                                                              \
        return encodeTyped(type, handle, blob, flags, option);                                                     \
    }                                                                                                              \
    uint32_t qzxCrypt_ASN1_Decode##Name(CryptHandle** out, const unsigned char* bytes, uint32_t length, int flags, \
                                        void*)                                                                     \
    {                                                                                                              \
        return decodeTyped(type, out, bytes, length, flags, type.reader, nullptr);                                 \
    }                                                                                                              \
    void qzxCrypt_ASN1_Free##Name(CryptHandle* handle)                                                             \
    {                                                                                                              \
        freeTyped(type, handle);                                                                                   \
    }

// Each line makes the encode, decode and free functions of one type, which pass its ObjectType to
// the shared code. These decoders ignore their option. Private and public keys are written out
// below, since their handles carry a key method table and their decoders do more than one read.
QZX_DEFINE_PLAIN_CODERS(Certificate, kCertificate)
QZX_DEFINE_PLAIN_CODERS(PKCS7, kPkcs7)
QZX_DEFINE_PLAIN_CODERS(SignerInfo, kSignerInfo)
QZX_DEFINE_PLAIN_CODERS(OCSPRequest, kOcspRequest)
QZX_DEFINE_PLAIN_CODERS(OCSPResponse, kOcspResponse)
QZX_DEFINE_PLAIN_CODERS(CertRequest, kCertRequest)
QZX_DEFINE_PLAIN_CODERS(CRL, kCrl)
QZX_DEFINE_PLAIN_CODERS(PKCS12, kPkcs12)
QZX_DEFINE_PLAIN_CODERS(PKCS8, kPkcs8)
QZX_DEFINE_PLAIN_CODERS(PKCS8Info, kPkcs8Info)
#undef QZX_DEFINE_PLAIN_CODERS

void qzxCrypt_ASN1_FreePrivateKey(CryptHandle* handle)
{
    freeTyped(kPrivateKey, handle);
}
void qzxCrypt_ASN1_FreePublicKey(CryptHandle* handle)
{
    freeTyped(kPublicKey, handle);
}

uint32_t qzxCrypt_ASN1_EncodePublicKey(CryptHandle* handle, CryptBlob* blob, int flags, void* option)
{
    return encodeTyped(kPublicKey, handle, blob, flags, option);
}

// Reads a bare RSAPublicKey, two integers with no algorithm identifier, which is why the key type
// has to be fixed as RSA.
EVP_PKEY* d2i_PUBKEY2(EVP_PKEY** out, const unsigned char** in, long length)
{
    return d2i_PublicKey(EVP_PKEY_RSA, out, in, length);
}

uint32_t qzxCrypt_ASN1_DecodePublicKey(CryptHandle** out, const unsigned char* bytes, uint32_t length, int flags, void*)
{
    void* extra = const_cast<QZKeyMethod*>(qzxCryptRSAPubMethod());
    // The usual SubjectPublicKeyInfo is tried first. Just QZX_BAD_KEY, meaning the bytes did not
    // parse, leads to the second attempt; success or any other error ends here. With PEM input the
    // armour is taken off again for the second try.
    const uint32_t first = decodeTyped(kPublicKey, out, bytes, length, flags, kPublicKey.reader, extra);
    if (first != QZX_BAD_KEY)
        return first;
    // A bare RSAPublicKey.
    const uint32_t second = decodeTyped(kPublicKey, out, bytes, length, flags, readerOf<EVP_PKEY, d2i_PUBKEY2>, extra);
    // Other errors of the second attempt are folded into QZX_BAD_KEY, so the caller gets one
    // answer for input that is neither form.
    return second == QZX_OK || second == QZX_NO_MEMORY ? second : static_cast<uint32_t>(QZX_BAD_KEY);
}

// OpenSSL calls this with its own buffer and the pass phrase as user data. It copies at most size
// bytes without a terminator and returns the count, so an 8-character phrase gives 8 and a longer
// one than fits is cut. The -1 makes OpenSSL give up.
int qzcrypt_passwd_cb(char* buffer, int size, int, void* passPhrase)
{
    if (passPhrase == nullptr || buffer == nullptr || size < 0)
        return -1;
    const std::size_t length = std::strlen(static_cast<const char*>(passPhrase));
    const std::size_t copied = length < static_cast<std::size_t>(size) ? length : static_cast<std::size_t>(size);
    std::memcpy(buffer, passPhrase, copied);
    return static_cast<int>(copied);
}

// For this type the option is the pass phrase, and it selects the form of PEM output: null gives
// bare base64, an empty string gives unencrypted armour with a label, and anything else gives
// encrypted armour.
uint32_t qzxCrypt_ASN1_EncodePrivateKey(CryptHandle* handle, CryptBlob* blob, int flags, void* option)
{
    if (handle == nullptr || handle->object == nullptr || blob == nullptr)
        return QZX_BAD_ARGUMENT;
    const char* passPhrase = static_cast<const char*>(option);
    auto* key = static_cast<EVP_PKEY*>(handle->object);
    // DER output takes no notice of the pass phrase; the key is written unencrypted.
    if (!(flags & QZX_PEM_OUT))
        return qzxCrypt_ASN1_Encode(key, kPrivateKey.writer, false, nullptr, blob);
    if (passPhrase == nullptr)
        return qzxCrypt_ASN1_Encode(key, kPrivateKey.writer, true, nullptr, blob);
    if (*passPhrase == '\0') {
        // The key type comes from the method table in the handle's extra. Without a table, or
        // without its type function, the type is 0 and the label falls back to RSA.
        const auto* method = static_cast<const QZKeyMethod*>(handle->extra);
        const uint32_t type = method != nullptr && method->type != nullptr ? method->type(handle) : 0;
        const char* label = type == EVP_PKEY_DSA  ? "DSA PRIVATE KEY"
                            : type == EVP_PKEY_EC ? "EC PRIVATE KEY"
                                                  : "RSA PRIVATE KEY";
        return qzxCrypt_ASN1_Encode(key, kPrivateKey.writer, true, label, blob);
    }
    // Must come before the ciphers are looked up by name.
    QZXCryptInitialize();
    const EVP_CIPHER* cipher = EVP_get_cipherbyname("DES-EDE3-CBC");
    if (cipher == nullptr)
        cipher = EVP_get_cipherbyname("DES-CBC");
    if (cipher == nullptr)
        return QZX_NO_ALGORITHM;
    // Secure memory: the stream's buffers are cleared when released.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio)
        return QZX_NO_MEMORY;
    // No phrase is passed directly, the null and 0, so OpenSSL asks the callback, which receives
    // passPhrase as its last argument.
    if (PEM_write_bio_PrivateKey_traditional(bio.get(), key, cipher, nullptr, 0, qzcrypt_passwd_cb,
                                             const_cast<char*>(passPhrase)) != 1) {
        ERR_clear_error();
        return QZX_BAD_ENCODING;
    }
    return deliverText(bio.get(), blob);
}

uint32_t qzxCrypt_ASN1_DecodePrivateKey(CryptHandle** out, const unsigned char* bytes, uint32_t length, int flags,
                                        void* option)
{
    if (out == nullptr || bytes == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    void* extra = const_cast<QZKeyMethod*>(qzxCryptRSAPriMethod());
    const char* passPhrase = static_cast<const char*>(option);
    // Without PEM input or a pass phrase the generic path is enough; it removes base64 and armour
    // but does not decrypt.
    if (!(flags & QZX_PEM_IN) || passPhrase == nullptr || *passPhrase == '\0')
        return decodeTyped(kPrivateKey, out, bytes, length, flags, kPrivateKey.reader, extra);
    // OpenSSL's own PEM reader is needed here, because the encryption details stand in header
    // lines of the text. It reads from a stream, so the input is copied into one first; a short
    // write counts as lack of memory.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || BIO_write(bio.get(), bytes, static_cast<int>(length)) != static_cast<int>(length))
        return QZX_NO_MEMORY;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, qzcrypt_passwd_cb, const_cast<char*>(passPhrase));
    // A wrong pass phrase and damaged text are not told apart; both give QZX_BAD_KEY.
    if (key == nullptr) {
        ERR_clear_error();
        return QZX_BAD_KEY;
    }
    return wrapObject(kPrivateKey, out, key, extra);
}

// ---- signing and verification ----------------------------------------------

namespace {

// Certificates, requests and CRLs: their signed body and signature fields.
int certificateBody(const void* x, unsigned char** out)
{
    // The i2d_re functions encode the body from the object's current fields instead of reusing
    // cached bytes, so changes made through the handle are included. They update the object's
    // cached encoding, which is why the const has to be cast away.
    return i2d_re_X509_tbs(static_cast<X509*>(const_cast<void*>(x)), out);
}
int requestBody(const void* x, unsigned char** out)
{
    return i2d_re_X509_REQ_tbs(static_cast<X509_REQ*>(const_cast<void*>(x)), out);
}
int crlBody(const void* x, unsigned char** out)
{
    return i2d_re_X509_CRL_tbs(static_cast<X509_CRL*>(const_cast<void*>(x)), out);
}

// Joins what signTyped and verifyTyped need to handle certificates, requests and CRLs with the
// same code.
struct SignedType {
    const ObjectType& type;
    // The parameter name passed to qzxCheckHandle for this type.
    const char* handleName;
    QzxBodyEncoder body;
    // True when the body repeats the signature algorithm, as certificates and CRLs do; signObject
    // then fills that copy in as well.
    bool innerAlgorithm;
    // Gives pointers into the object, which must not be freed and end with it.
    void (*signatureOf)(const void* object, const ASN1_BIT_STRING** signature, const X509_ALGOR** algorithm);
};

// The three accessors differ in argument order: the certificate one takes the object last, the
// other two take it first. The lambdas hide that behind one signature.
const SignedType kSignedCertificate{kCertificate, "hCert", certificateBody, true,
                                    [](const void* o, const ASN1_BIT_STRING** s, const X509_ALGOR** a) {
                                        X509_get0_signature(s, a, static_cast<const X509*>(o));
                                    }};
// A certification request has no algorithm inside its signed body, hence the false.
const SignedType kSignedRequest{kCertRequest, "hCert", requestBody, false,
                                [](const void* o, const ASN1_BIT_STRING** s, const X509_ALGOR** a) {
                                    X509_REQ_get0_signature(static_cast<const X509_REQ*>(o), s, a);
                                }};
const SignedType kSignedCrl{kCrl, "hCRL", crlBody, true,
                            [](const void* o, const ASN1_BIT_STRING** s, const X509_ALGOR** a) {
                                X509_CRL_get0_signature(static_cast<const X509_CRL*>(o), s, a);
                            }};

// Line and operation are those of the public function, so that the handle check is made in its
// name and not in that of this helper.
uint32_t signTyped(const SignedType& signedType, CryptHandle* handle, CryptHandle* key, int selector, int line,
                   const char* operation)
{
    if (const uint32_t checked =
            qzxCheckHandle(handle, signedType.type.kind, nullptr, signedType.handleName, QZX_UNIT, line, operation))
        return checked;
    // Just the body is taken from the object; an old signature is left behind and replaced by the
    // new one.
    const Bytes tbs = derOf(handle->object, signedType.body);
    return signObject(signedType.type, handle, key, selector, tbs, signedType.innerAlgorithm, Layout::Plain);
}

uint32_t verifyTyped(const SignedType& signedType, CryptHandle* handle, CryptHandle* key, int line,
                     const char* operation)
{
    if (const uint32_t checked =
            qzxCheckHandle(handle, signedType.type.kind, nullptr, signedType.handleName, QZX_UNIT, line, operation))
        return checked;
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    // Both pointers are borrowed from the handle's object, which nothing replaces before the check
    // below is done.
    signedType.signatureOf(handle->object, &signature, &algorithm);
    // The body is encoded from the current fields, so an object changed after it was signed no
    // longer matches and gives QZX_SIGNATURE_MISMATCH.
    return verifyBody(derOf(handle->object, signedType.body), algorithm, signature, key, QZX_SIGNATURE_MISMATCH);
}

} // namespace

// On success the handle holds a newly built certificate. __LINE__ and __func__ have to be expanded
// in this function and its siblings; inside signTyped they would name the helper.
uint32_t qzxCrypt_ASN1_SignCertificate(CryptHandle* handle, CryptHandle* key, int selector)
{
    return signTyped(kSignedCertificate, handle, key, selector, __LINE__, __func__);
}

uint32_t qzxCrypt_ASN1_SignCertRequest(CryptHandle* handle, CryptHandle* key, int selector)
{
    return signTyped(kSignedRequest, handle, key, selector, __LINE__, __func__);
}

uint32_t qzxCrypt_ASN1_SignCRL(CryptHandle* handle, CryptHandle* key, int selector)
{
    return signTyped(kSignedCrl, handle, key, selector, __LINE__, __func__);
}

uint32_t qzxCrypt_ASN1_VerifyCertificate(CryptHandle* handle, CryptHandle* key)
{
    return verifyTyped(kSignedCertificate, handle, key, __LINE__, __func__);
}

uint32_t qzxCrypt_ASN1_VerifyCertRequest(CryptHandle* handle, CryptHandle* key)
{
    return verifyTyped(kSignedRequest, handle, key, __LINE__, __func__);
}

uint32_t qzxCrypt_ASN1_VerifyCRL(CryptHandle* handle, CryptHandle* key)
{
    return verifyTyped(kSignedCrl, handle, key, __LINE__, __func__);
}

uint32_t qzxCrypt_ASN1_SignOCSPRequest(CryptHandle* handle, CryptHandle* key, int selector)
{
    if (const uint32_t checked =
            QZX_CHECK_HANDLE_TABLE(handle, QZX_KIND_OCSP_REQUEST, &qzASN1OCSPRequestMethod, "hOCSPReq"))
        return checked;
    // The request's old signature, with its certificates, gives way to the new one.
    Bytes tbs;
    std::vector<qzder::Element> rest;
    // The first element of an OCSP request is the body to sign. What follows it is dropped, so a
    // request can be signed again without gathering signatures.
    if (!splitOuter(derOf(handle->object, kOcspRequest.writer), tbs, rest))
        return QZX_SIGN_FAILED;
    return signObject(kOcspRequest, handle, key, selector, tbs, false, Layout::OcspRequest);
}

uint32_t qzxCrypt_ASN1_SignOCSPResponse()
{
    return QZX_GENERAL;
}

uint32_t qzxCrypt_ASN1_VerifyOCSPRequest(CryptHandle* handle, CryptHandle* key)
{
    if (const uint32_t checked =
            QZX_CHECK_HANDLE_TABLE(handle, QZX_KIND_OCSP_REQUEST, &qzASN1OCSPRequestMethod, "hOCSPReq"))
        return checked;
    const Bytes der = derOf(handle->object, kOcspRequest.writer);
    Bytes tbs;
    std::vector<qzder::Element> rest;
    // The signature is optional in an OCSP request, so an unsigned one ends here with
    // QZX_OCSP_NO_SIGNATURE instead of a failed check.
    if (!splitOuter(der, tbs, rest) || rest.empty() || rest.front().tag != 0xA0)
        return QZX_OCSP_NO_SIGNATURE;
    // [0] EXPLICIT Signature ::= SEQUENCE { algorithm, BIT STRING, [0] certs OPTIONAL }
    const auto signatureElement = qzder::readElement(der, rest.front().content, rest.front().end);
    const auto parts = signatureElement ? qzder::children(der, *signatureElement) : std::vector<qzder::Element>();
    // Algorithm and signature bits are both required; the certificates in third place may be
    // missing.
    if (parts.size() < 2)
        return QZX_OCSP_NO_SIGNATURE;
    const Bytes algorithmDer = qzder::slice(der, parts[0]);
    const Bytes bitsDer = qzder::slice(der, parts[1]);
    const unsigned char* cursor = algorithmDer.data();
    AlgorPtr algorithm(d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(algorithmDer.size())));
    cursor = bitsDer.data();
    BitStringPtr bits(d2i_ASN1_BIT_STRING(nullptr, &cursor, static_cast<long>(bitsDer.size())));
    if (!algorithm || !bits)
        return QZX_OCSP_NO_SIGNATURE;

    // Starts as an empty list, so a request without certificates still verifies when the caller
    // gave a key, and otherwise gets QZX_OCSP_NO_SIGNER_CERT from the key choice.
    QzxCertListPtr certificates(sk_X509_new_null());
    if (parts.size() > 2 && parts[2].tag == 0xA0) {
        const auto sequence = qzder::readElement(der, parts[2].content, parts[2].end);
        for (const auto& entry : sequence ? qzder::children(der, *sequence) : std::vector<qzder::Element>()) {
            const Bytes one = qzder::slice(der, entry);
            const unsigned char* c = one.data();
            // An entry that does not parse as a certificate is passed over rather than failing the
            // whole check.
            if (X509* certificate = d2i_X509(nullptr, &c, static_cast<long>(one.size())))
                sk_X509_push(certificates.get(), certificate);
        }
    }
    CryptHandle* use = nullptr;
    CryptHandle* temporary = nullptr;
    uint32_t result = ocspVerifyKey(key, certificates.get(), &use, &temporary);
    if (result == QZX_OK)
        result = verifyBody(tbs, algorithm.get(), bits.get(), use, QZX_SIGN_FAILED);
    // Releases just the key made from a carried certificate; the caller's own key is reached
    // through use and left alone.
    QZXCryptFreeHandle(temporary);
    return result;
}

// Walks the DER by hand before letting OpenSSL decode, so that a missing body, a different
// response type and a damaged basic response each get a code of their own. The result is a new
// object that the caller frees with OCSP_BASICRESP_free.
uint32_t qzxCrypt_OCSP_get_basicrsp(OCSP_RESPONSE* response, OCSP_BASICRESP** out)
{
    if (response == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    // OCSPResponse ::= SEQUENCE { status, [0] EXPLICIT ResponseBytes OPTIONAL }
    const Bytes der = derOf(response, kOcspResponse.writer);
    Bytes status;
    std::vector<qzder::Element> rest;
    // An error response such as "try later" has a status and no [0] part, and so ends here.
    if (!splitOuter(der, status, rest) || rest.empty() || rest.front().tag != 0xA0)
        return QZX_OCSP_NO_RESPONSE_BYTES;
    const auto bytesElement = qzder::readElement(der, rest.front().content, rest.front().end);
    const auto parts = bytesElement ? qzder::children(der, *bytesElement) : std::vector<qzder::Element>();
    if (parts.size() < 2 || parts[0].tag != 0x06)
        return QZX_OCSP_NO_RESPONSE_BYTES;
    const Bytes type = qzder::slice(der, parts[0]);
    const unsigned char* cursor = type.data();
    orvane::OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(type.size())));
    // The type identifier is compared before decoding, because only the basic type has the
    // structure read below.
    if (!object || OBJ_obj2nid(object.get()) != NID_id_pkix_OCSP_basic)
        return QZX_OCSP_NOT_BASIC;
    OCSP_BASICRESP* basic = OCSP_response_get1_basic(response);
    if (basic == nullptr) {
        ERR_clear_error();
        return QZX_OCSP_BAD_BASIC;
    }
    *out = basic;
    return QZX_OK;
}

uint32_t qzxCrypt_OCSP_basic_response_verify(OCSP_BASICRESP* basic, CryptHandle* key)
{
    if (basic == nullptr)
        return QZX_BAD_ARGUMENT;
    // Typed as an octet string by this accessor, though it is a BIT STRING; OpenSSL uses one
    // structure for both types, so verifyBody can take it as it is.
    const ASN1_OCTET_STRING* signature = OCSP_resp_get0_signature(basic);
    if (signature == nullptr || ASN1_STRING_length(signature) == 0)
        return QZX_OCSP_NO_SIGNATURE;
    CryptHandle* use = nullptr;
    CryptHandle* temporary = nullptr;
    // The certificates stay the property of the basic response; the cast just fits the parameter
    // type, which is not const.
    uint32_t result = ocspVerifyKey(key, const_cast<STACK_OF(X509)*>(OCSP_resp_get0_certs(basic)), &use, &temporary);
    if (result == QZX_OK) {
        // The signature covers the response data alone, not the certificates or the algorithm
        // beside it.
        const Bytes data = derOf(OCSP_resp_get0_respdata(basic), writerOf<OCSP_RESPDATA, i2d_OCSP_RESPDATA>);
        result = verifyBody(data, OCSP_resp_get0_tbs_sigalg(basic), signature, use, QZX_SIGN_FAILED);
    }
    QZXCryptFreeHandle(temporary);
    return result;
}

uint32_t qzxCrypt_OCSP_response_verify(OCSP_RESPONSE* response, CryptHandle* key, OCSP_BASICRESP** out, int)
{
    OCSP_BASICRESP* basic = nullptr;
    if (const uint32_t result = qzxCrypt_OCSP_get_basicrsp(response, &basic))
        return result;
    const uint32_t result = qzxCrypt_OCSP_basic_response_verify(basic, key);
    // The basic response goes to the caller only when it verified and was asked for; in every
    // other case it is freed here and *out is not written.
    if (result == QZX_OK && out != nullptr)
        *out = basic;
    else
        OCSP_BASICRESP_free(basic);
    return result;
}

uint32_t qzxCrypt_ASN1_VerifyOCSPResponse(CryptHandle* handle, CryptHandle* key, int)
{
    if (handle == nullptr || handle->object == nullptr)
        return QZX_BAD_ARGUMENT;
    // Asks for the yes or no alone: with a null out the decoded basic response is freed straight
    // after the check.
    return qzxCrypt_OCSP_response_verify(static_cast<OCSP_RESPONSE*>(handle->object), key, nullptr, 0);
}

namespace {

// Writes a request anew around its body, with a new algorithm identifier
// and/or new signature bits (NULL: keep the old one).
uint32_t rewriteRequest(CryptHandle* request, const X509_ALGOR* algorithm, const ASN1_BIT_STRING* bits)
{
    const Bytes der = derOf(request->object, kCertRequest.writer);
    Bytes body;
    std::vector<qzder::Element> rest;
    // A request has three parts: the body, then rest[0] with the algorithm and rest[1] with the
    // signature bits.
    if (!splitOuter(der, body, rest) || rest.size() < 2)
        return QZX_SIGN_FAILED;
    // A part that is not being replaced is copied byte for byte from the old encoding, as is the
    // body, so an existing signature over the body is not disturbed.
    const Bytes algorithmDer =
        algorithm != nullptr ? derOf(algorithm, writerOf<X509_ALGOR, i2d_X509_ALGOR>) : qzder::slice(der, rest[0]);
    const Bytes bitsDer =
        bits != nullptr ? derOf(bits, writerOf<ASN1_BIT_STRING, i2d_ASN1_BIT_STRING>) : qzder::slice(der, rest[1]);
    const Bytes whole = qzder::wrap(0x30, qzder::concat({&body, &algorithmDer, &bitsDer}));
    const unsigned char* cursor = whole.data();
    X509_REQ* replaced = d2i_X509_REQ(nullptr, &cursor, static_cast<long>(whole.size()));
    if (replaced == nullptr) {
        ERR_clear_error();
        return QZX_SIGN_FAILED;
    }
    // The old request is freed once the new bytes have been read back; until then a failure leaves
    // the handle unchanged.
    X509_REQ_free(static_cast<X509_REQ*>(request->object));
    request->object = replaced;
    return QZX_OK;
}

} // namespace

// Second half of signing with a key held elsewhere. qzxCrypt_ASN1_GetCertRequestHashValue comes
// first, as it supplies the hash to sign and names the algorithm; this stores the finished
// signature and leaves the algorithm as it is. The signature is not checked here.
uint32_t qzxCrypt_ASN1_SetCertRequestSignature(CryptHandle* request, int, const unsigned char* signature,
                                               uint32_t length)
{
    if (const uint32_t checked = QZX_CHECK_HANDLE(request, QZX_KIND_CERT_REQUEST, "hCert"))
        return checked;
    BitStringPtr bits(ASN1_BIT_STRING_new());
    if (!bits || qzxCrypt_ASN1_setSignatureValue(bits.get(), signature, static_cast<int>(length)) <= 0)
        return QZX_SIGN_FAILED;
    return rewriteRequest(request, nullptr, bits.get());
}

uint32_t qzxCrypt_ASN1_GetCertRequestHashValue(CryptHandle* request, uint32_t selector, CryptBlob* out)
{
    if (const uint32_t checked = QZX_CHECK_HANDLE(request, QZX_KIND_CERT_REQUEST, "hCert"))
        return checked;
    // The hash covers the body alone. A request's body does not contain the algorithm, so writing
    // the identifier into the request afterwards does not change what was hashed.
    const Bytes tbs = derOf(request->object, requestBody);
    SignedBody body;
    AlgorPtr algorithm(X509_ALGOR_new());
    if (out == nullptr || !algorithm || !splitBody(tbs, false, body))
        return QZX_SIGN_FAILED;
    // The request names the algorithm the signature made elsewhere will have.
    if (qzxCrypt_ASN1_getHashValue(encodeSignedBody, algorithm.get(), nullptr, 0, &body, selector, out) <= 0)
        return QZX_SIGN_FAILED;
    // The old signature bits stay in place until qzxCrypt_ASN1_SetCertRequestSignature replaces
    // them. If this step fails, out may already hold the hash, so the code has to be checked
    // first.
    return rewriteRequest(request, algorithm.get(), nullptr);
}

void qzxCryptFreeP12List(QzxP12Lists* lists)
{
    if (lists == nullptr)
        return;
    // Frees the entries together with their lists, so a key or certificate taken from a list needs
    // a reference of its own to outlive the PKCS#12 handle. The struct itself must come from the
    // toolkit's allocator.
    sk_EVP_PKEY_pop_free(lists->keys, EVP_PKEY_free);
    sk_X509_pop_free(lists->caCertificates, X509_free);
    sk_X509_pop_free(lists->userCertificates, X509_free);
    QZCryptMemFree(lists);
}

// ---- table getters and the public entry points ----------------------------------

const QZASN1Method* qzxCryptASN1CertificateMethod()
{
    // The tables are private to this unit, so these getters are how other code reaches them. Each
    // returns the address of a constant that lives as long as the program, is not to be freed, and
    // can be compared by address, as the OCSP request check does.
    return &qzASN1CertificateMethod;
}
const QZASN1Method* qzxCryptASN1PrivateKeyMethod()
{
    return &qzASN1PrivateKeyMethod;
}
const QZASN1Method* qzxCryptASN1PublicKeyMethod()
{
    return &qzASN1PublicKeyMethod;
}
const QZASN1Method* qzxCryptASN1PKCS7Method()
{
    return &qzASN1PKCS7Method;
}
const QZASN1Method* qzxCryptASN1SignerInfoMethod()
{
    return &qzASN1SignerInfoMethod;
}
const QZASN1Method* qzxCryptASN1OCSPRequestMethod()
{
    return &qzASN1OCSPRequestMethod;
}
const QZASN1Method* qzxCryptASN1OCSPResponseMethod()
{
    return &qzASN1OCSPResponseMethod;
}
const QZASN1Method* qzxCryptASN1CertRequestMethod()
{
    return &qzASN1CertRequestMethod;
}
const QZASN1Method* qzxCryptASN1CRLMethod()
{
    return &qzASN1CRLMethod;
}
const QZASN1Method* qzxCryptASN1PKCS12Method()
{
    return &qzASN1PKCS12Method;
}
const QZASN1Method* qzxCryptASN1PKCS8Method()
{
    return &qzASN1PKCS8Method;
}
const QZASN1Method* qzxCryptASN1PKCS8InfoMethod()
{
    return &qzASN1PKCS8InfoMethod;
}

// Dispatches through the table stored in the handle. The kind the caller names is checked first,
// since flags and option are interpreted by type: for a private key the option is a pass phrase,
// for a certificate a pointer to an int.
uint32_t QZXCrypt_EncodeObject(CryptHandle* pHandle, int kind, CryptBlob* blob, int flags, void* option)
{
    if (const uint32_t checked = QZX_CHECK_HANDLE(pHandle, kind, "pHandle"))
        return checked;
    if (blob == nullptr)
        return QZX_BAD_ARGUMENT;
    // A handle with no table at all is answered differently from a table that lacks an encoder.
    if (pHandle->asn1 == nullptr)
        return QZX_KIND_MISMATCH;
    if (pHandle->asn1->encode == nullptr)
        return QZX_NO_ALGORITHM;
    return pHandle->asn1->encode(pHandle, blob, flags, option);
}

uint32_t QZXCrypt_DecodeObject(CryptHandle** out, int kind, const unsigned char* bytes, uint32_t length, int flags,
                               void* option)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    // Comes before any decoding, and the result is cleared right after it, so that an unknown kind
    // or a failed decode does not leave the caller's old pointer in place.
    QZXCryptInitialize();
    *out = nullptr;
    const QZASN1Method* table = nullptr;
    // There is no handle yet to supply a table, so the kind picks it. OCSP requests and responses
    // are not among the kinds taken here and give QZX_BAD_ARGUMENT; their decoders are reached
    // directly or through their tables.
    switch (kind) {
    case QZX_KIND_CERTIFICATE: table = &qzASN1CertificateMethod; break;
    case QZX_KIND_CERT_REQUEST: table = &qzASN1CertRequestMethod; break;
    case QZX_KIND_CRL: table = &qzASN1CRLMethod; break;
    case QZX_KIND_PKCS7: table = &qzASN1PKCS7Method; break;
    case QZX_KIND_SIGNER_INFO: table = &qzASN1SignerInfoMethod; break;
    case QZX_KIND_PRIVATE_KEY: table = &qzASN1PrivateKeyMethod; break;
    case QZX_KIND_PUBLIC_KEY: table = &qzASN1PublicKeyMethod; break;
    case QZX_KIND_PKCS12: table = &qzASN1PKCS12Method; break;
    case QZX_KIND_PKCS8: table = &qzASN1PKCS8Method; break;
    case QZX_KIND_PKCS8_INFO: table = &qzASN1PKCS8InfoMethod; break;
    default: return QZX_BAD_ARGUMENT;
    }
    // The input pointer is not tested here, as the decoders refuse null themselves. Of these, just
    // the private key decoder reads the option, as its pass phrase.
    return table->decode(out, bytes, length, flags, option);
}
