// PKCS#7 SignedData around a signature made elsewhere, and a request signed
// in two steps by a card.
#include <climits>
#include <cstring>
#include <vector>

#include <mbedtls/md.h>
#include <mbedtls/oid.h>

#include "der_builder.h"
#include "der_entry.h"

using namespace zela::der;

namespace {

// PKCS#7 content types data (1.2.840.113549.1.7.1) and signedData (.7.2).
#define ZELA_OID_PKCS7_DATA MBEDTLS_OID_PKCS "\x07\x01"
// These stay string literals so that they can be joined to MBEDTLS_OID_PKCS, and so that
// MBEDTLS_OID_SIZE, which is sizeof minus the closing NUL, sees an array and not a pointer.
#define ZELA_OID_PKCS7_SIGNED_DATA MBEDTLS_OID_PKCS "\x07\x02"

// The one list behind both pkcs7_init_signed and releaseAll. A node added to Pkcs7Builder has to
// be added here too, or it is neither initialised nor freed.
std::vector<Asn1Node *> allNodes(Pkcs7Builder *b)
{
    return {&b->result,
            &b->signedData,
            &b->version,
            &b->digestAlgorithms,
            &b->contentInfo,
            &b->certificates,
            &b->crls,
            &b->signerInfos,
            &b->issuerAndSerialNumber,
            &b->digestAlgorithm,
            &b->authenticatedAttributes,
            &b->digestEncryptionAlgorithm,
            &b->encryptedDigest,
            &b->unauthenticatedAttributes};
}

// The nodes must have been through pkcs7_init_signed before, since whatever they hold is released.
// They can be filled again afterwards, as buildSignedData does.
void releaseAll(Pkcs7Builder *b)
{
    for (Asn1Node *node : allNodes(b))
        x509write_free_node(node);
}

// A certificate parsed for the length of one call.
class ParsedCertificate {
public:
    ParsedCertificate() { mbedtls_x509_crt_init(&crt_); }
    ~ParsedCertificate() { mbedtls_x509_crt_free(&crt_); }
    // A copy would share the parsed certificate's allocations, and both destructors would free
    // them.
    ParsedCertificate(const ParsedCertificate &) = delete;
    ParsedCertificate &operator=(const ParsedCertificate &) = delete;
    mbedtls_x509_crt *get() { return &crt_; }

private:
    mbedtls_x509_crt crt_;
};

// Borrowed pointers and lengths, which let both public builders share buildSignedData. The
// caller's buffers have to live until the call returns; the finished nodes hold their own bytes.
struct SignedDataInput {
    const unsigned char *oid;
    std::size_t oidLen;
    const unsigned char *content;
    std::size_t contentLen;
    const unsigned char *cert;
    std::size_t certLen;
    const unsigned char *signature;
    std::size_t signatureLen;
};

// Writes SEQUENCE { data OID, [0] { OCTET STRING content } }. The OID element takes 11 bytes, so 5
// bytes of content give 11 + 9 = 20 inside the SEQUENCE, 22 with its header. Null or empty content
// leaves out the [0] part, and the 13 bytes 30 0B 06 09 ... remain.
int buildContentInfo(Asn1Node *node, const SignedDataInput &in)
{
    int rc = asn1_add_obj(reinterpret_cast<const unsigned char *>(ZELA_OID_PKCS7_DATA),
                          MBEDTLS_OID_SIZE(ZELA_OID_PKCS7_DATA), kOid, node);
    if (rc == 0 && in.content != nullptr && in.contentLen != 0) {
        ScopedNode wrapped;
        rc = asn1_add_obj(in.content, in.contentLen, kOctetString, wrapped.get());
        // The content is wrapped from the inside out: each asn1_append_tag call encloses what the
        // node already holds, so the OCTET STRING has to be there before [0] goes around it.
        if (rc == 0)
            rc = asn1_append_tag(wrapped.get(), kContext0);
        if (rc == 0)
            rc = asn1_append_bytes(node, (*wrapped).data, (*wrapped).len);
    }
    return rc != 0 ? rc : asn1_append_tag(node, kSequence);
}

int buildIssuerAndSerial(Asn1Node *node, const mbedtls_x509_crt &crt)
{
    // issuer_raw spans the whole Name with its own SEQUENCE header and is copied as it stands, so
    // a reader comparing it with the certificate finds the same bytes. The serial buffer holds
    // only the INTEGER's contents and needs its tag put back.
    int rc = x509write_copy_from_raw(node, &crt.issuer_raw);
    if (rc == 0)
        rc = asn1_add_obj(crt.serial.p, crt.serial.len, kInteger, node);
    return rc != 0 ? rc : asn1_append_tag(node, kSequence);
}

int buildSignerInfos(Pkcs7Builder *b, const SignedDataInput &in)
{
    // The key algorithm is rsaEncryption whichever digest was used; the digest is named by
    // digestAlgorithm alone.
    int rc =
        addAlgorithm(&b->digestEncryptionAlgorithm, MBEDTLS_OID_PKCS1_RSA, MBEDTLS_OID_SIZE(MBEDTLS_OID_PKCS1_RSA));
    if (rc == 0)
        rc = asn1_add_obj(in.signature, in.signatureLen, kOctetString, &b->encryptedDigest);
    ScopedNode signerInfo;
    // The order is that of SignerInfo in PKCS#7. Neither attribute node is filled by the build, so
    // the signature must have been made over the content itself and not over a set of attributes.
    if (rc == 0)
        rc =
            asn1_append_nodes(signerInfo.get(), kSequence,
                              {&b->version, &b->issuerAndSerialNumber, &b->digestAlgorithm, &b->authenticatedAttributes,
                               &b->digestEncryptionAlgorithm, &b->encryptedDigest, &b->unauthenticatedAttributes});
    if (rc == 0)
        rc = asn1_append_nodes(&b->signerInfos, kSet, {&*signerInfo});
    return rc;
}

// Runs the numbered steps in sequence, each only while rc is 0, because later ones enclose the
// nodes filled by earlier ones. version and digestAlgorithm are written once and used twice, in
// SignedData and in its SignerInfo. After a failure the nodes filled so far stay in the builder
// until the next build or pkcs7_free_signed.
int buildSignedData(Pkcs7Builder *b, const SignedDataInput &in)
{
    // Comes before the checks, so a call refused below has already dropped the previous message. A
    // call refused by the public functions' own checks has not.
    releaseAll(b);
    if (in.oid == nullptr || in.oidLen == 0)
        return ZELA_DER_BAD_ARGUMENT;
    if (in.signature == nullptr || in.signatureLen == 0)
        return ZELA_DER_INCOMPLETE;

    // 1. version and the digest algorithm
    int rc = asn1_add_int(1, &b->version);
    if (rc == 0)
        rc = asn1_add_oid(&b->digestAlgorithm, in.oid, in.oidLen, kSequence, kNull, nullptr, 0);
    if (rc == 0)
        rc = asn1_append_nodes(&b->digestAlgorithms, kSet, {&b->digestAlgorithm});
    // 2. the content, or its type alone when detached
    if (rc == 0)
        rc = buildContentInfo(&b->contentInfo, in);
    // 3. and 4. the signer's certificate, whose own bytes also give the
    // issuer and serial; bytes after the certificate are not taken.
    ParsedCertificate crt;
    if (rc == 0)
        rc = x509parse_crt(crt.get(), in.cert, in.certLen);
    // The [0] tag stands in place of the SET tag here, so the certificate's bytes follow it
    // directly, with no SET in between.
    if (rc == 0)
        rc = asn1_add_obj(crt.get()->raw.p, crt.get()->raw.len, kContext0, &b->certificates);
    if (rc == 0)
        rc = buildIssuerAndSerial(&b->issuerAndSerialNumber, *crt.get());
    // 5. the signer
    if (rc == 0)
        rc = buildSignerInfos(b, in);
    // 6. the whole
    if (rc == 0)
        rc = asn1_append_nodes(
            &b->signedData, kSequence,
            {&b->version, &b->digestAlgorithms, &b->contentInfo, &b->certificates, &b->crls, &b->signerInfos});
    // From here signedData holds the SignedData inside its [0] wrapper, ready to follow the OID in
    // the outer SEQUENCE.
    if (rc == 0)
        rc = asn1_append_tag(&b->signedData, kContext0);
    if (rc == 0)
        rc = asn1_add_obj(reinterpret_cast<const unsigned char *>(ZELA_OID_PKCS7_SIGNED_DATA),
                          MBEDTLS_OID_SIZE(ZELA_OID_PKCS7_SIGNED_DATA), kOid, &b->result);
    if (rc == 0)
        rc = asn1_append_bytes(&b->result, b->signedData.data, b->signedData.len);
    if (rc == 0)
        rc = asn1_append_tag(&b->result, kSequence);
    return rc;
}

// A block whose lengths fit its fields: keyBits a positive multiple of 8 up
// to 4096, and a certificate that fits the cert room.
bool isUsableKeyBlock(const MobileKeyBlock &block)
{
    // Both positive tests also make the casts to std::size_t in pkcs7_create_signed sound, as a
    // negative int would turn into a huge length.
    return block.keyBits > 0 && block.keyBits <= 4096 && block.keyBits % 8 == 0 && block.certLength > 0 &&
           block.certLength <= static_cast<int>(sizeof block.cert);
}

} // namespace

extern "C" {

// Has to run once before the other calls on a builder. It does not free, so using it on a filled
// builder would lose the nodes' memory.
void pkcs7_init_signed(Pkcs7Builder *builder)
{
    guardedVoid([&] {
        if (builder != nullptr)
            for (Asn1Node *node : allNodes(builder))
                x509write_init_node(node);
    });
}

void pkcs7_free_signed(Pkcs7Builder *builder)
{
    guardedVoid([&] {
        if (builder != nullptr)
            releaseAll(builder);
    });
}

// Takes the certificate and the signature's length from the key block. signature must hold keyBits
// / 8 bytes: 256 for a 2048-bit key, at most 512.
int pkcs7_create_signed(Pkcs7Builder *builder, const unsigned char *oid, int oidLen, const unsigned char *content,
                        int contentLen, const MobileKeyBlock *block, const unsigned char *signature)
{
    return guarded([&] {
        if (builder == nullptr || oidLen < 0 || contentLen < 0)
            return int{ZELA_DER_BAD_ARGUMENT};
        if (block == nullptr || !isUsableKeyBlock(*block))
            return int{ZELA_DER_BAD_KEY_BLOCK};
        const SignedDataInput in{oid,         static_cast<std::size_t>(oidLen),
                                 content,     static_cast<std::size_t>(contentLen),
                                 block->cert, static_cast<std::size_t>(block->certLength),
                                 signature,   static_cast<std::size_t>(block->keyBits / 8)};
        return buildSignedData(builder, in);
    });
}

// The same build with the certificate and the signature length given directly, for callers without
// a key block.
int pkcs7_create_signed_with_p1(Pkcs7Builder *builder, const unsigned char *oid, int oidLen,
                                const unsigned char *content, int contentLen, const unsigned char *cert, int certLen,
                                const unsigned char *signature, int signatureLen)
{
    return guarded([&] {
        if (builder == nullptr || oidLen < 0 || contentLen < 0 || certLen < 0 || signatureLen < 0)
            return int{ZELA_DER_BAD_ARGUMENT};
        const SignedDataInput in{
            oid,  static_cast<std::size_t>(oidLen),  content,   static_cast<std::size_t>(contentLen),
            cert, static_cast<std::size_t>(certLen), signature, static_cast<std::size_t>(signatureLen)};
        return buildSignedData(builder, in);
    });
}

// First of the two steps: builds the request body, writes its hash to digest and records the
// algorithm. digest needs room for 20 bytes when sha256 is 0, otherwise for 32.
int x509write_create_cardcsr(X509Builder *builder, int sha256, unsigned char *digest)
{
    return guarded([&] {
        if (builder == nullptr || digest == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        // The old signature belongs to the old body and must not remain beside a new one.
        x509write_free_node(&builder->signature);
        int rc = buildRequestBody(builder);
        const bool sha1 = sha256 == 0;
        if (rc == 0)
            rc = mbedtls_md(mbedtls_md_info_from_type(sha1 ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_SHA256), builder->tbs.data,
                            builder->tbs.len, digest);
        if (rc == 0)
            rc = replaceNode(&builder->signAlg, [&](Asn1Node *fresh) { return addSignatureAlgorithm(fresh, sha1); });
        return rc;
    });
}

// Second step, after x509write_create_cardcsr. The body is used exactly as it was hashed, so a
// subject or key set in between does not reach this request. tbs and signAlg must both be present;
// the signature is wrapped as given.
int x509write_make_signByCard(X509Builder *builder, const unsigned char *signature, int len)
{
    return guarded([&] {
        if (builder == nullptr || len < 0)
            return int{ZELA_DER_BAD_ARGUMENT};
        if (isEmpty(builder->tbs) || isEmpty(builder->signAlg) || signature == nullptr || len == 0)
            return int{ZELA_DER_INCOMPLETE};
        const int rc = setSignature(builder, signature, static_cast<std::size_t>(len));
        return rc != 0 ? rc : finishSigned(builder);
    });
}

} // extern "C"
