// X.509 v3 certificates, PKCS#10 requests and RSA private-key files built
// with the DER writer, and the writers that put them into files or text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <mbedtls/md.h>
#include <mbedtls/oid.h>

#include "base64.h"
#include "der_builder.h"
#include "der_entry.h"
#include "der_random.h"
#include "orvane/Random.h"
#include "orvane/Secret.h"
#include "orvane/Hex.h"

using namespace zela::der;

namespace {

// Assembles certificates, certificate requests and RSA private keys as DER and writes them out as
// DER, PEM or bare base64. A builder is initialised first; the add and copy functions then fill
// its nodes, and a create function joins them into tbs, hashes and signs that, and encloses body,
// algorithm and signature in result. The file writers read result, so they come after a successful
// create call. Nodes are filled through replaceNode, which keeps the old contents of a node when
// its new ones cannot be written.
constexpr std::size_t kPemLine = 64;
// Owner access only, because x509write_keyfile writes the private key with it.
constexpr unsigned int kPrivateFileMode = 0600;
constexpr unsigned int kPublicFileMode = 0666; // narrowed by the umask

// Shared by x509write_init_raw and x509write_free_raw, so a node added to X509Builder must be
// listed here to be initialised and freed.
std::vector<Asn1Node *> allNodes(X509Builder *b)
{
    return {&b->result,   &b->tbs,     &b->version,          &b->serial,  &b->tbsSignAlg, &b->issuer,
            &b->validity, &b->subject, &b->subjectPublicKey, &b->signAlg, &b->signature};
}

// Writes SubjectPublicKeyInfo: SEQUENCE { algorithm, BIT STRING { SEQUENCE { N, E } } }. The
// numbers are wrapped from the inside out, SEQUENCE before BIT STRING. Both scratch nodes end with
// the function, their bytes having been copied into node.
int addRsaPublicKey(Asn1Node *node, const mbedtls_rsa_context *rsa)
{
    ScopedNode numbers;
    int rc = asn1_add_mpi(&rsa->N, kInteger, numbers.get());
    if (rc == 0)
        rc = asn1_add_mpi(&rsa->E, kInteger, numbers.get());
    if (rc == 0)
        rc = asn1_append_tag(numbers.get(), kSequence);
    if (rc == 0)
        rc = asn1_append_tag(numbers.get(), kBitString);
    ScopedNode algorithm;
    if (rc == 0)
        rc = addAlgorithm(algorithm.get(), MBEDTLS_OID_PKCS1_RSA, MBEDTLS_OID_SIZE(MBEDTLS_OID_PKCS1_RSA));
    if (rc == 0)
        rc = asn1_append_nodes(node, kSequence, {&*algorithm, &*numbers});
    return rc;
}

// subject selects which name of crt is read, not which name of the builder is written; the target
// does that. A null raw.p marks a certificate that was initialised but never parsed.
int copyName(Asn1Node *target, const mbedtls_x509_crt *crt, bool subject)
{
    if (crt == nullptr || crt->raw.p == nullptr)
        return ZELA_DER_BAD_ARGUMENT;
    const mbedtls_x509_buf &raw = subject ? crt->subject_raw : crt->issuer_raw;
    return replaceNode(target, [&](Asn1Node *fresh) { return x509write_copy_from_raw(fresh, &raw); });
}

// Names that cannot be parsed leave the target's former name in place, since the parsing writes to
// a scratch node.
int addNames(Asn1Node *target, const char *names)
{
    return replaceNode(target, [&](Asn1Node *fresh) { return x509write_parse_names(fresh, names); });
}

// The certificate body: version 3, a random positive 31-bit serial, the
// signature algorithm, and the parts the caller set.
int buildCertificateBody(X509Builder *b, mbedtls_rsa_context *rsa)
{
    int rc = replaceNode(&b->version, [](Asn1Node *fresh) {
        // X.509 counts versions from 0, so 2 means v3. The [0] tag around it belongs to
        // certificates; the request's version in buildRequestBody has none.
        const int inner = asn1_add_int(2, fresh);
        return inner != 0 ? inner : asn1_append_tag(fresh, kContext0);
    });
    if (rc == 0)
        rc = replaceNode(&b->serial, [](Asn1Node *fresh) {
            // The draw lies between 0 and 0x7FFFFFFE, so adding 1 gives 1 to 0x7FFFFFFF: never
            // zero, and still within std::int32_t.
            return asn1_add_int(static_cast<std::int32_t>(orvane::randomBelow(0x7FFFFFFF) + 1), fresh);
        });
    if (rc == 0)
        rc = replaceNode(&b->tbsSignAlg, [&](Asn1Node *fresh) {
            // X.509 requires this algorithm to equal the one outside the body. x509write_make_sign
            // applies the same hash_id test, so hash_id must not change between the two.
            return addSignatureAlgorithm(fresh, rsa->hash_id == MBEDTLS_MD_SHA1);
        });
    if (rc == 0)
        rc = replaceNode(&b->tbs, [&](Asn1Node *fresh) {
            // Joined last, because it copies the parts as they are now, in the order X.509
            // prescribes. Changing a part afterwards does not alter tbs.
            return asn1_append_nodes(
                fresh, kSequence,
                {&b->version, &b->serial, &b->tbsSignAlg, &b->issuer, &b->validity, &b->subject, &b->subjectPublicKey});
        });
    return rc;
}

int signCertificate(X509Builder *b, mbedtls_rsa_context *rsa)
{
    if (rsa == nullptr)
        return ZELA_DER_BAD_ARGUMENT;
    // Dropped before the checks, so after a failed call the file writers find no result instead of
    // the previous certificate.
    x509write_free_node(&b->result);
    if (isEmpty(b->issuer) || isEmpty(b->validity) || isEmpty(b->subject) || isEmpty(b->subjectPublicKey))
        return ZELA_DER_INCOMPLETE;
    int rc = buildCertificateBody(b, rsa);
    // The signature covers tbs, and finishSigned needs signAlg and signature, so these steps
    // cannot trade places.
    if (rc == 0)
        rc = x509write_make_sign(b, rsa);
    if (rc == 0)
        rc = finishSigned(b);
    return rc;
}

// The text of a PEM file: armour lines around base64 lines of 64
// characters. An empty label leaves the armour lines out.
int pemText(const Asn1Node *der, const char *label, orvane::SecretBytes &text)
{
    // Keeps the casts to int valid and leaves room for base64's growth by a third.
    if (der->len > static_cast<std::size_t>(INT_MAX / 2))
        return ZELA_DER_ALLOC_FAILED;
    int encodedLen = 0;
    // A first pass with no buffer and a room of 0, made only to learn the length, so its return
    // value is not looked at. The second pass reports real failures.
    base64_encode(nullptr, &encodedLen, der->data, static_cast<int>(der->len));
    // The text may be a private key, hence SecretBytes both here and for the finished text.
    orvane::SecretBytes encoded(static_cast<std::size_t>(encodedLen));
    if (const int rc = base64_encode(encoded.data(), &encodedLen, der->data, static_cast<int>(der->len)))
        return rc;
    const std::string header = *label != '\0' ? std::string("-----BEGIN ") + label + "-----\n" : "";
    const std::string footer = *label != '\0' ? std::string("-----END ") + label + "-----\n" : "";
    const auto length = static_cast<std::size_t>(encodedLen);
    // Reserving the full size up front spares the key text from being copied by a growing buffer.
    // The newline count rounds up: 1000 characters need 16 lines and get 1000 / 64 + 1 = 16, while
    // 128 need 2 and get 3.
    text.reserve(header.size() + length + length / kPemLine + 1 + footer.size());
    text.insert(text.end(), header.begin(), header.end());
    for (std::size_t at = 0; at < length; at += kPemLine) {
        // The last line may be shorter: with 1000 characters, fifteen lines of 64 are followed by
        // one of 40.
        const std::size_t line = std::min(kPemLine, length - at);
        text.insert(text.end(), encoded.begin() + static_cast<long>(at),
                    encoded.begin() + static_cast<long>(at + line));
        text.push_back('\n');
    }
    text.insert(text.end(), footer.begin(), footer.end());
    return 0;
}

bool writeAll(int fd, const unsigned char *bytes, std::size_t len)
{
    while (len > 0) {
        const ssize_t written = ::write(fd, bytes, len);
        // An interrupted call wrote nothing and is simply repeated. A return of 0 counts as
        // failure, since retrying it could loop forever.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // write may take only part of the bytes: if 600 of 1000 are accepted, the next round
        // offers the remaining 400.
        bytes += written;
        len -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes to a new file beside the path and renames it over the path, so a
// failed write leaves the previous file as it was.
int replaceFile(const char *path, const unsigned char *bytes, std::size_t len, unsigned int mode)
{
    // Six random bytes become 12 hexadecimal digits, so writers of the same path get different
    // temporary names. Being beside the path keeps the rename within one directory.
    unsigned char tag[6];
    orvane::randomBytes(tag, sizeof tag);
    const std::string temporary =
        std::string(path) + ".tmp-" + orvane::hexText(tag, sizeof tag, orvane::HexCase::lower);
    // O_EXCL refuses a name that already exists, so no other file is written into. The mode takes
    // effect on creation, and the rename brings it along: the replaced file's own permissions are
    // not kept.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return ZELA_DER_ALLOC_FAILED;
    // The data is flushed before the rename; otherwise a crash could leave the path naming a file
    // whose contents never reached the disk.
    bool ok = writeAll(fd, bytes, len) && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is closed even when writing
    // failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return ZELA_DER_ALLOC_FAILED;
    }
    return ZELA_DER_OK;
}

} // namespace

// Runs write on a scratch node and moves the outcome into target only when it returns 0. On
// failure the scratch node is discarded and target keeps what it had, so a caller may retry with
// other input.
int replaceNode(Asn1Node *target, const std::function<int(Asn1Node *)> &write)
{
    ScopedNode fresh;
    if (const int rc = write(fresh.get()))
        return rc;
    asn1_move_node(target, fresh.get());
    return ZELA_DER_OK;
}

// Writes an AlgorithmIdentifier: a SEQUENCE of the OID and a NULL parameter. rsaEncryption's
// 9-byte OID gives 11 + 2 = 13 bytes inside, 15 in all.
int addAlgorithm(Asn1Node *node, const char *oid, std::size_t oidLen)
{
    return asn1_add_oid(node, reinterpret_cast<const unsigned char *>(oid), oidLen, kSequence, kNull, nullptr, 0);
}

int addSignatureAlgorithm(Asn1Node *node, bool sha1)
{
    return sha1 ? addAlgorithm(node, MBEDTLS_OID_PKCS1_SHA1, MBEDTLS_OID_SIZE(MBEDTLS_OID_PKCS1_SHA1))
                : addAlgorithm(node, MBEDTLS_OID_PKCS1_SHA256, MBEDTLS_OID_SIZE(MBEDTLS_OID_PKCS1_SHA256));
}

// Common to x509write_create_csr and x509write_create_cardcsr. It leaves the finished body in tbs,
// unsigned, and needs the subject and the public key to be set.
int buildRequestBody(X509Builder *b)
{
    x509write_free_node(&b->result);
    if (isEmpty(b->subject) || isEmpty(b->subjectPublicKey))
        return ZELA_DER_INCOMPLETE;
    // Version 0 is the first and only PKCS#10 version, a plain INTEGER.
    int rc = replaceNode(&b->version, [](Asn1Node *fresh) { return asn1_add_int(0, fresh); });
    ScopedNode attributes;
    if (rc == 0)
        rc = asn1_add_obj(nullptr, 0, kContext0, attributes.get());
    if (rc == 0)
        rc = replaceNode(&b->tbs, [&](Asn1Node *fresh) {
            return asn1_append_nodes(fresh, kSequence, {&b->version, &b->subject, &b->subjectPublicKey, &*attributes});
        });
    return rc;
}

// Certificates and requests share this outer SEQUENCE of body, algorithm and signature. The three
// nodes must already be filled; they are not checked here.
int finishSigned(X509Builder *b)
{
    return replaceNode(&b->result, [&](Asn1Node *fresh) {
        return asn1_append_nodes(fresh, kSequence, {&b->tbs, &b->signAlg, &b->signature});
    });
}

int setSignature(X509Builder *b, const unsigned char *signature, std::size_t len)
{
    return replaceNode(&b->signature, [&](Asn1Node *fresh) { return asn1_add_obj(signature, len, kBitString, fresh); });
}

// Hashes tbs as it stands and fills signAlg and signature, so the body has to be complete before
// the call. rsa must not be null; the public functions test that first.
int x509write_make_sign(X509Builder *b, mbedtls_rsa_context *rsa)
{
    // A length of 0 means the context holds no key.
    if (rsa->len == 0)
        return ZELA_DER_BAD_ARGUMENT;
    // SHA-1 is used when the context names it; other hash_id values, the unset one included, give
    // SHA-256.
    const bool sha1 = rsa->hash_id == MBEDTLS_MD_SHA1;
    const mbedtls_md_type_t md = sha1 ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_SHA256;
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(md);
    unsigned char hash[MBEDTLS_MD_MAX_SIZE];
    if (const int rc = mbedtls_md(info, b->tbs.data, b->tbs.len, hash))
        return rc;

    BlindingRandom random;
    if (random.status() != 0)
        return random.status();
    // The signature is as long as the modulus, which is the amount mbed TLS writes: 256 bytes for
    // a 2048-bit key.
    std::vector<unsigned char> signature(rsa->len);
    if (const int rc =
            mbedtls_rsa_rsassa_pkcs1_v15_sign(rsa, BlindingRandom::generate, random.state(), MBEDTLS_RSA_PRIVATE, md,
                                              mbedtls_md_get_size(info), hash, signature.data()))
        return rc;
    // The algorithm is recorded after signing has succeeded, so an RSA failure leaves the former
    // signAlg and signature untouched.
    int rc = replaceNode(&b->signAlg, [&](Asn1Node *fresh) { return addSignatureAlgorithm(fresh, sha1); });
    if (rc == 0)
        rc = setSignature(b, signature.data(), signature.size());
    return rc;
}

// Sends DER to one of three places. DER and PEM go to the file named by path; for
// ZELA_DER_FORMAT_BASE64 path is instead the output buffer itself, which is why it is not const.
// label matters to PEM alone, fileMode to the two file formats.
int x509write_file(const Asn1Node *der, char *path, int format, const char *label, unsigned int fileMode)
{
    // Other formats write nothing and still return ZELA_DER_OK, before der or path is looked at.
    if (format != ZELA_DER_FORMAT_DER && format != ZELA_DER_FORMAT_PEM && format != ZELA_DER_FORMAT_BASE64)
        return ZELA_DER_OK;
    if (der == nullptr || isEmpty(*der))
        return ZELA_DER_INCOMPLETE;
    if (path == nullptr)
        return ZELA_DER_BAD_ARGUMENT;
    if (format == ZELA_DER_FORMAT_BASE64) {
        if (der->len > static_cast<std::size_t>(INT_MAX / 2))
            return ZELA_DER_B64_TOO_SMALL;
        // The buffer at path must hold at least 2 * der->len bytes, the room announced to the
        // encoder. A 600-byte certificate needs 800 characters and is given a room of 1200.
        int room = static_cast<int>(2 * der->len);
        return base64_encode(reinterpret_cast<unsigned char *>(path), &room, der->data, static_cast<int>(der->len));
    }
    if (format == ZELA_DER_FORMAT_DER)
        return replaceFile(path, der->data, der->len, fileMode);
    orvane::SecretBytes text;
    if (const int rc = pemText(der, label, text))
        return rc;
    return replaceFile(path, text.data(), text.size(), fileMode);
}

extern "C" {

// Must precede the other calls on a builder, because they release or replace whatever the nodes
// hold.
void x509write_init_raw(X509Builder *builder)
{
    guardedVoid([&] {
        if (builder != nullptr)
            for (Asn1Node *node : allNodes(builder))
                x509write_init_node(node);
    });
}

void x509write_free_raw(X509Builder *builder)
{
    guardedVoid([&] {
        if (builder != nullptr)
            for (Asn1Node *node : allNodes(builder))
                x509write_free_node(node);
    });
}

// Only N and E are taken from the context, so one without the private part will do.
int x509write_add_pubkey(X509Builder *builder, const mbedtls_rsa_context *rsa)
{
    return guarded([&] {
        if (builder == nullptr || rsa == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        return replaceNode(&builder->subjectPublicKey, [&](Asn1Node *fresh) { return addRsaPublicKey(fresh, rsa); });
    });
}

int x509write_add_issuer(X509Builder *builder, const char *names)
{
    return guarded([&] { return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT} : addNames(&builder->issuer, names); });
}

int x509write_add_subject(X509Builder *builder, const char *names)
{
    return guarded(
        [&] { return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT} : addNames(&builder->subject, names); });
}

int x509write_copy_issuer(X509Builder *builder, const mbedtls_x509_crt *crt)
{
    return guarded(
        [&] { return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT} : copyName(&builder->issuer, crt, false); });
}

int x509write_copy_subject(X509Builder *builder, const mbedtls_x509_crt *crt)
{
    return guarded(
        [&] { return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT} : copyName(&builder->subject, crt, true); });
}

// For issuing from a CA certificate: the subject of crt becomes the issuer of the certificate
// being built, byte for byte.
int x509write_copy_issuer_form_subject(X509Builder *builder, const mbedtls_x509_crt *crt)
{
    return guarded(
        [&] { return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT} : copyName(&builder->issuer, crt, true); });
}

int x509write_copy_subject_from_issuer(X509Builder *builder, const mbedtls_x509_crt *crt)
{
    return guarded(
        [&] { return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT} : copyName(&builder->subject, crt, false); });
}

int x509write_add_validity(X509Builder *builder, const char *notBefore, const char *notAfter)
{
    return guarded([&] {
        if (builder == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        // Both times are written to the same scratch node, so if either is refused the former
        // validity stays complete.
        return replaceNode(&builder->validity, [&](Asn1Node *fresh) {
            int rc = x509write_add_time(fresh, notBefore);
            if (rc == 0)
                rc = x509write_add_time(fresh, notAfter);
            return rc != 0 ? rc : asn1_append_tag(fresh, kSequence);
        });
    });
}

int x509write_create_sign(X509Builder *builder, mbedtls_rsa_context *rsa)
{
    return guarded([&] { return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT} : signCertificate(builder, rsa); });
}

// The public key is whatever x509write_add_pubkey set earlier. It has to be the public half of
// rsa, or the certificate will not verify against itself.
int x509write_create_selfsign(X509Builder *builder, mbedtls_rsa_context *rsa)
{
    return guarded([&] {
        if (builder == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        // Tested before the copy, so a missing subject does not overwrite an issuer set earlier.
        if (isEmpty(builder->subject))
            return int{ZELA_DER_INCOMPLETE};
        // The issuer gets its own copy of the subject's bytes.
        const int rc = replaceNode(&builder->issuer, [&](Asn1Node *fresh) {
            return asn1_append_bytes(fresh, builder->subject.data, builder->subject.len);
        });
        // The issuer has been replaced by now and stays so even if signing fails.
        return rc != 0 ? rc : signCertificate(builder, rsa);
    });
}

int x509write_create_csr(X509Builder *builder, mbedtls_rsa_context *rsa)
{
    return guarded([&] {
        if (builder == nullptr || rsa == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        int rc = buildRequestBody(builder);
        if (rc == 0)
            rc = x509write_make_sign(builder, rsa);
        if (rc == 0)
            rc = finishSigned(builder);
        return rc;
    });
}

// Writes the PKCS#1 RSAPrivateKey. The context needs its private numbers filled in, the CRT values
// DP, DQ and QP among them, as the fields are written as found.
int x509write_serialize_key(const mbedtls_rsa_context *rsa, Asn1Node *node)
{
    return guarded([&] {
        if (rsa == nullptr || node == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        return replaceNode(node, [&](Asn1Node *fresh) {
            // Version 0, a two-prime key. mbed TLS 2.28 keeps an internal
            // marker in the context's ver field, not the key's version.
            int rc = asn1_add_int(0, fresh);
            // The order is fixed by PKCS#1, whose INTEGERs carry no names. After the first failure
            // the remaining numbers are skipped.
            for (const mbedtls_mpi *number :
                 {&rsa->N, &rsa->E, &rsa->D, &rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP})
                if (rc == 0)
                    rc = asn1_add_mpi(number, kInteger, fresh);
            return rc != 0 ? rc : asn1_append_tag(fresh, kSequence);
        });
    });
}

int x509write_keyfile(const mbedtls_rsa_context *rsa, char *path, int format)
{
    return guarded([&] {
        // The serialised key lives in this scoped node and is released on each way out.
        ScopedNode key;
        if (const int rc = x509write_serialize_key(rsa, key.get()))
            return rc;
        return x509write_file(&*key, path, format, "RSA PRIVATE KEY", kPrivateFileMode);
    });
}

// An unsigned builder has an empty result and gets ZELA_DER_INCOMPLETE. result does not record
// whether it is a certificate or a request, so the caller must pick the matching writer for the
// PEM label to be right.
int x509write_crtfile(const X509Builder *builder, char *path, int format)
{
    return guarded([&] {
        return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT}
                                  : x509write_file(&builder->result, path, format, "CERTIFICATE", kPublicFileMode);
    });
}

int x509write_csrfile(const X509Builder *builder, char *path, int format)
{
    return guarded([&] {
        return builder == nullptr
                   ? int{ZELA_DER_BAD_ARGUMENT}
                   : x509write_file(&builder->result, path, format, "CERTIFICATE REQUEST", kPublicFileMode);
    });
}

// Differs from x509write_csrfile in the label alone, so the two give the same output for DER and
// base64.
int x509write_CSR(const X509Builder *builder, char *path, int format)
{
    return guarded([&] {
        return builder == nullptr ? int{ZELA_DER_BAD_ARGUMENT}
                                  : x509write_file(&builder->result, path, format, "", kPublicFileMode);
    });
}

} // extern "C"
