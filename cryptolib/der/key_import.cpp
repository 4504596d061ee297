// RSA keys and certificates from text into mbed TLS structures.
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509.h>

#include "base64.h"
#include "der_entry.h"
#include "orvane/Secret.h"
#include "zela_der.h"

using namespace zela::der;

namespace {

constexpr char delimeter[] = ":";
// Room for one decoded part. base64_decode counts "=" as data when it checks the room, so a padded
// part needs up to two bytes more than it decodes to.
constexpr int kZelaPartRoom = 1024;
constexpr int kJavaKeyRoom = 4096;

// Decodes base64 text into a wiped buffer of room bytes; the buffer is cut
// to what was decoded. A text of nothing but line breaks decodes to nothing.
int decodeBase64(const char *text, std::size_t textLen, int room, orvane::SecretBytes &out)
{
    if (textLen > INT_MAX)
        return ZELA_DER_B64_TOO_SMALL;
    out.assign(static_cast<std::size_t>(room), 0);
    int len = room;
    const int rc =
        base64_decode(out.data(), &len, reinterpret_cast<const unsigned char *>(text), static_cast<int>(textLen));
    if (rc != 0)
        return rc;
    // base64_decode leaves len at room when the text has only line breaks, which would pass the
    // zero-filled buffer off as data. strspn stops at the NUL, so text must end in one.
    const bool onlyLineBreaks = std::strspn(text, "\r\n") >= textLen;
    out.resize(onlyLineBreaks ? 0 : static_cast<std::size_t>(len));
    return 0;
}

// The numbers are set; len follows N, as the key checks require.
void setLength(mbedtls_rsa_context *rsa)
{
    rsa->len = mbedtls_mpi_size(&rsa->N);
}

// Splits the text at the separator, skipping empty parts, and decodes up to
// count parts. 0x101 when a part is missing.
int decodeZelaParts(char *text, std::size_t count, std::vector<orvane::SecretBytes> &parts)
{
    // strtok_r writes NULs over the separators, so the caller's text is changed. Parts beyond
    // count are not decoded.
    char *save = nullptr;
    char *part = strtok_r(text, delimeter, &save);
    for (std::size_t i = 0; i < count; ++i) {
        if (part == nullptr)
            return ZELA_DER_KEY_PART_MISSING;
        parts.emplace_back();
        if (const int rc = decodeBase64(part, std::strlen(part), kZelaPartRoom, parts.back()))
            return rc;
        part = strtok_r(nullptr, delimeter, &save);
    }
    return 0;
}

// Pairs parts and numbers by position, so the order of the list is the order in the text, and
// parts must hold at least as many entries. After a failure the numbers already read stay set.
int readNumbers(const std::vector<orvane::SecretBytes> &parts, std::initializer_list<mbedtls_mpi *> numbers)
{
    std::size_t i = 0;
    for (mbedtls_mpi *number : numbers) {
        if (const int rc = mbedtls_mpi_read_binary(number, parts[i].data(), parts[i].size()))
            return rc;
        ++i;
    }
    return 0;
}

// Decodes a Java key text and reads its outer SEQUENCE header, which must
// span exactly the decoded bytes; *p is left after the header.
int openJavaKey(const char *text, orvane::SecretBytes &der, unsigned char **p)
{
    if (const int rc = decodeBase64(text, std::strlen(text), kJavaKeyRoom, der))
        return rc;
    *p = der.data();
    const unsigned char *end = der.data() + der.size();
    std::size_t len = 0;
    if (const int rc = mbedtls_asn1_get_tag(p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE))
        return rc;
    // mbedtls_asn1_get_tag refuses a length that runs past end, so a mismatch here means bytes
    // left over after the SEQUENCE. *p points into der, which must stay alive and unresized while
    // it is used.
    return *p + len == end ? 0 : ZELA_DER_KEY_LENGTH_MISMATCH;
}

int importJavaPublicKey(mbedtls_rsa_context *rsa, const char *text)
{
    orvane::SecretBytes der;
    unsigned char *p = nullptr;
    if (const int rc = openJavaKey(text, der, &p))
        return rc;
    const unsigned char *end = der.data() + der.size();

    // openJavaKey was called for its length check; the parser reads the outer SEQUENCE itself, so
    // p goes back to the start.
    p = der.data();
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    int rc = mbedtls_pk_parse_subpubkey(&p, end, &pk);
    if (rc == 0 && mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA)
        rc = MBEDTLS_ERR_PK_UNKNOWN_PK_ALG;
    if (rc == 0) {
        // parsed belongs to pk, so the numbers are copied before mbedtls_pk_free releases it;
        // errors are kept in rc so that the free is reached after a failed copy too.
        const mbedtls_rsa_context *parsed = mbedtls_pk_rsa(pk);
        rc = mbedtls_mpi_copy(&rsa->N, &parsed->N);
        if (rc == 0)
            rc = mbedtls_mpi_copy(&rsa->E, &parsed->E);
    }
    mbedtls_pk_free(&pk);
    if (rc != 0)
        return rc;
    setLength(rsa);
    return mbedtls_rsa_check_pubkey(rsa);
}

int importJavaPrivateKey(mbedtls_rsa_context *rsa, const char *text)
{
    orvane::SecretBytes der;
    unsigned char *p = nullptr;
    if (const int rc = openJavaKey(text, der, &p))
        return rc;
    const unsigned char *end = der.data() + der.size();

    // Reading the version moves p on to the algorithm identifier.
    int version = 0;
    if (const int rc = mbedtls_asn1_get_int(&p, end, &version))
        return rc;
    mbedtls_asn1_buf oid{};
    mbedtls_asn1_buf params{};
    if (const int rc = mbedtls_asn1_get_alg(&p, end, &oid, &params))
        return rc;
    if (MBEDTLS_OID_CMP(MBEDTLS_OID_PKCS1_RSA, &oid) != 0)
        return ZELA_DER_KEY_NOT_RSA;
    // The OCTET STRING wraps a second DER structure, the RSA key proper. Reading a tag leaves p at
    // the content, so the next call reads the inner SEQUENCE.
    std::size_t len = 0;
    if (const int rc = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING))
        return rc;
    if (const int rc = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE))
        return rc;
    const unsigned char *keyEnd = p + len;
    if (const int rc = mbedtls_asn1_get_int(&p, keyEnd, &version))
        return rc;
    // The list follows the order in which PKCS#1 stores the numbers, as each call reads one and
    // moves p to the next.
    for (mbedtls_mpi *number : {&rsa->N, &rsa->E, &rsa->D, &rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP})
        if (mbedtls_asn1_get_mpi(&p, keyEnd, number) != 0)
            return ZELA_DER_KEY_NUMBER_FAILED;
    setLength(rsa);
    return mbedtls_rsa_check_privkey(rsa);
}

int parseCertificate(mbedtls_x509_crt *chain, const unsigned char *buf, std::size_t len)
{
    if (buf == nullptr || len == 0)
        return ZELA_DER_CERT_FORMAT;
    orvane::SecretBytes der;
    // A DER certificate starts with 0x30, whose top six bits are 12, the letter M in base64, so
    // raw DER and its base64 text differ in the first byte.
    if (buf[0] == 'M') {
        // Bare base64 of a DER certificate: no armour lines.
        if (len > INT_MAX)
            return ZELA_DER_CERT_B64_FLAG | ZELA_DER_B64_TOO_SMALL;
        // The first call has no room and only asks for the size: it is expected to answer with the
        // too-small code and set needed. Other codes are passed on with the certificate flag.
        int needed = 0;
        const int sized = base64_decode(nullptr, &needed, buf, static_cast<int>(len));
        if (sized != 0 && sized != ZELA_DER_B64_TOO_SMALL)
            return ZELA_DER_CERT_B64_FLAG | sized;
        der.assign(static_cast<std::size_t>(needed), 0);
        int written = needed;
        if (const int rc = base64_decode(der.data(), &written, buf, static_cast<int>(len)))
            return ZELA_DER_CERT_B64_FLAG | rc;
        // The size asked for counts padding, so it can exceed the result: "MAA=" needs 3 but
        // writes 2.
        der.resize(static_cast<std::size_t>(written));
    } else {
        der.assign(buf, buf + len);
    }
    // The chain keeps its own copy of the DER.
    const int rc = mbedtls_x509_crt_parse_der(chain, der.data(), der.size());
    return rc == MBEDTLS_ERR_X509_INVALID_FORMAT ? int{ZELA_DER_CERT_FORMAT} : rc;
}

} // namespace

extern "C" {

int rsa_set_zela_pubkey(mbedtls_rsa_context *rsa, char *text)
{
    // Appending to the vector can throw, and guarded turns that into a return code. int{} around
    // the constants gives the lambda's returns one type, as its deduced return type requires.
    return guarded([&] {
        if (rsa == nullptr || text == nullptr)
            return int{ZELA_DER_KEY_PART_MISSING};
        std::vector<orvane::SecretBytes> parts;
        if (const int rc = decodeZelaParts(text, 2, parts))
            return rc;
        if (const int rc = readNumbers(parts, {&rsa->N, &rsa->E}))
            return rc;
        setLength(rsa);
        return mbedtls_rsa_check_pubkey(rsa);
    });
}

int rsa_set_zela_privkey(mbedtls_rsa_context *rsa, char *text)
{
    return guarded([&] {
        if (rsa == nullptr || text == nullptr)
            return int{ZELA_DER_KEY_PART_MISSING};
        std::vector<orvane::SecretBytes> parts;
        // All eight numbers are required; the CRT values are taken from the text, not worked out
        // from the primes.
        if (const int rc = decodeZelaParts(text, 8, parts))
            return rc;
        if (const int rc =
                readNumbers(parts, {&rsa->N, &rsa->E, &rsa->D, &rsa->P, &rsa->Q, &rsa->DP, &rsa->DQ, &rsa->QP}))
            return rc;
        setLength(rsa);
        return mbedtls_rsa_check_privkey(rsa);
    });
}

int rsa_set_java_pubkey(mbedtls_rsa_context *rsa, const char *text)
{
    return guarded([&] {
        if (rsa == nullptr || text == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        return importJavaPublicKey(rsa, text);
    });
}

int rsa_set_java_privkey(mbedtls_rsa_context *rsa, const char *text)
{
    return guarded([&] {
        if (rsa == nullptr || text == nullptr)
            return int{ZELA_DER_BAD_ARGUMENT};
        return importJavaPrivateKey(rsa, text);
    });
}

int x509parse_crt(mbedtls_x509_crt *chain, const unsigned char *buf, size_t len)
{
    return guarded([&] {
        if (chain == nullptr)
            return int{ZELA_DER_CERT_FORMAT};
        // A null or empty buf is left to parseCertificate, which answers with the same code as a
        // null chain.
        return parseCertificate(chain, buf, len);
    });
}

} // extern "C"
