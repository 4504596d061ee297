/* libZELACrypto's software builders over mbed TLS 2.28 RSA contexts and
 * certificate chains: key and certificate import from text, byte, hex and
 * base64 helpers, X.509 certificates, PKCS#10 requests, RSA private-key
 * files, PKCS#7 SignedData around a signature made elsewhere, requests
 * signed by a card, and PKCS#1 v1.5 verification that finds the digest
 * algorithm inside the signature.
 *
 * Callers compile against the same mbed TLS 2.28 headers. Every function
 * answers 0 for success, one of the codes below or a ZELA_HEX_ code of
 * zela_codes.h; a negative code is mbed TLS's own (ASN.1 reader, public-key
 * reader, key check, RSA operation or certificate parser). */
#ifndef ORVANE_ZELA_DER_H
#define ORVANE_ZELA_DER_H

#include <stddef.h>
#include <stdint.h>

#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include "zela_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZELA_DER_OK = 0,
    ZELA_DER_ALLOC_FAILED = 1,           /* no memory, or a size would overflow */
    ZELA_DER_MPI_FAILED = 8,             /* a big number could not be written */
    ZELA_DER_B64_TOO_SMALL = 0x10,       /* base64: destination too small */
    ZELA_DER_B64_INVALID_CHAR = 0x12,    /* base64: character not allowed */
    ZELA_DER_KEY_LENGTH_MISMATCH = 0x1A, /* outer SEQUENCE does not span the text */
    ZELA_DER_KEY_PART_MISSING = 0x101,   /* a part of the key text is missing */
    ZELA_DER_KEY_NUMBER_FAILED = 0x121,  /* a private number cannot be read */
    ZELA_DER_KEY_NOT_RSA = 0x1C0,        /* the private key is not rsaEncryption */
    ZELA_DER_CERT_B64_FLAG = 0x40,       /* combined with the base64 decoder's code */
    ZELA_DER_CERT_B64_INVALID = 0x52,    /* base64 certificate with a bad character */
    ZELA_DER_CERT_FORMAT = 0x60,         /* no input, or not a DER certificate */
    ZELA_DER_BAD_LENGTH = 0x300,         /* an element does not end where its length says */
    ZELA_DER_BAD_ARGUMENT = 0x301,       /* a null or negative argument */
    ZELA_DER_NAME_KEY_TOO_LONG = 0x320,  /* a name key of three or more characters */
    ZELA_DER_NAME_BAD_VALUE = 0x321,     /* a name value that is not valid UTF-8, or
                                          an e-mail address that is not ASCII */
    ZELA_DER_BAD_TIME = 0x330,           /* a validity text with a missing field or an
                                          impossible date or time, or a year past 9999 */
    ZELA_DER_INCOMPLETE = 0x340,         /* a builder lacks a part it needs, or the
                                          signature is empty */
    ZELA_DER_BAD_KEY_BLOCK = 0x350,      /* a MobileKeyBlock whose lengths do not fit */
    ZELA_PKCS1_BAD_INPUT = 0x400,        /* null argument, or key length not 16..1024 */
    ZELA_PKCS1_BAD_PADDING = 0x410,      /* not 00 01 FF .. FF 00, or padding not v1.5 */
    ZELA_PKCS1_MISMATCH = 0x460,         /* digest or raw data differ */
    ZELA_PKCS1_UNKNOWN_FORM = 0x470,     /* no recognised DigestInfo */
    ZELA_PKCS1_NOT_VERIFIED = 0x471      /* recognised algorithm that is not checked */
};

enum { ZELA_HEX_MAX_INPUT = 2047 };

/* Algorithm numbers zela_pkcs1_verify writes. */
enum {
    ZELA_SIG_RAW = 0,
    ZELA_SIG_MD2 = 2,
    ZELA_SIG_MD4 = 3,
    ZELA_SIG_MD5 = 4,
    ZELA_SIG_SHA1 = 5,
    ZELA_SIG_SHA256 = 11,
    ZELA_SIG_SHA384 = 12,
    ZELA_SIG_SHA512 = 13,
    ZELA_SIG_SHA224 = 14
};

/* Output formats of the key, certificate and request writers. */
enum {
    ZELA_DER_FORMAT_DER = 1,   /* DER bytes into the file at the path */
    ZELA_DER_FORMAT_PEM = 2,   /* PEM file, base64 lines of 64 characters */
    ZELA_DER_FORMAT_BASE64 = 3 /* base64 text into the buffer given as path;
                                   it must hold twice the DER length */
};

/* An owned, growable buffer of complete DER elements. Empty: data is null. */
typedef struct Asn1Node {
    unsigned char *data;
    size_t len;
    size_t capacity;
} Asn1Node;

typedef struct X509Builder {
    Asn1Node result;
    Asn1Node tbs;
    Asn1Node version;
    Asn1Node serial;
    Asn1Node tbsSignAlg;
    Asn1Node issuer;
    Asn1Node validity;
    Asn1Node subject;
    Asn1Node subjectPublicKey;
    Asn1Node signAlg;
    Asn1Node signature;
} X509Builder;

typedef struct Pkcs7Builder {
    Asn1Node result;
    Asn1Node signedData;
    Asn1Node version;
    Asn1Node digestAlgorithms;
    Asn1Node contentInfo;
    Asn1Node certificates;
    Asn1Node crls;
    Asn1Node signerInfos;
    Asn1Node issuerAndSerialNumber;
    Asn1Node digestAlgorithm;
    Asn1Node authenticatedAttributes;
    Asn1Node digestEncryptionAlgorithm;
    Asn1Node encryptedDigest;
    Asn1Node unauthenticatedAttributes;
} Pkcs7Builder;

enum { ZELA_MOBILE_CERT_ROOM = 8192, ZELA_MOBILE_TEXT_ROOM = 256 };

/* The in-memory form of a mobile key. keyBits must be a positive multiple
 * of 8 up to 4096; certLength must fit the cert room. */
typedef struct MobileKeyBlock {
    unsigned char leading[4096];
    char header[4];
    int32_t keyBits;
    unsigned char publicExponent[256];
    unsigned char modulus[512];
    unsigned char P[256];
    unsigned char Q[256];
    unsigned char DP[256];
    unsigned char DQ[256];
    unsigned char QP[256];
    unsigned char privateExponent[512];
    int32_t cnLength;
    char CN[ZELA_MOBILE_TEXT_ROOM];
    int32_t serialLength;
    unsigned char serial[ZELA_MOBILE_TEXT_ROOM];
    unsigned char certHash[64];
    char notBefore[20];
    char notAfter[20];
    int32_t certLength;
    unsigned char cert[ZELA_MOBILE_CERT_ROOM];
} MobileKeyBlock;

/* ---- Key and certificate import from text ---- */

/* "N:E", each part base64 of the big-endian number (at most 1024 bytes).
 * The text is changed in place. */
int rsa_set_zela_pubkey(mbedtls_rsa_context *rsa, char *text);
/* "N:E:D:P:Q:DP:DQ:QP", as above. */
int rsa_set_zela_privkey(mbedtls_rsa_context *rsa, char *text);
/* Base64 of a SubjectPublicKeyInfo / a PKCS#8 PrivateKeyInfo (at most 4096
 * bytes decoded). */
int rsa_set_java_pubkey(mbedtls_rsa_context *rsa, const char *text);
int rsa_set_java_privkey(mbedtls_rsa_context *rsa, const char *text);
/* One certificate, as bare base64 (first byte "M") or as DER. */
int x509parse_crt(mbedtls_x509_crt *chain, const unsigned char *buf, size_t len);

unsigned int byteArrayToInt(const unsigned char bytes[4]);
void intToByteArray(int value, unsigned char out[4]);
/* Upper-case hex and a NUL; out must hold 2 * len + 2 bytes. */
int hexEncode(const unsigned char *bytes, int len, char *out);
/* *len: room in out on entry, bytes written on success (or the room needed
 * with ZELA_HEX_NO_ROOM). */
int hexDecode(const char *text, unsigned char *out, int *len);
int base64Encode(unsigned char *dst, int *dlen, const unsigned char *src, int slen);
int base64Decode(unsigned char *dst, int *dlen, const unsigned char *src, int slen);

/* Debug printers, to standard output. */
void printByteArray(const unsigned char *bytes, int count);
void printHexArray(const unsigned char *bytes, int count);
void printRsaPrivateKey(int extra, const MobileKeyBlock *block);

/* ---- Certificate, request and key builders ---- */

void x509write_init_raw(X509Builder *builder);
void x509write_free_raw(X509Builder *builder);
int x509write_add_pubkey(X509Builder *builder, const mbedtls_rsa_context *rsa);
/* "KEY=value;..." with keys C, ST, L, O, OU, CN and R (e-mail). */
int x509write_add_issuer(X509Builder *builder, const char *names);
int x509write_add_subject(X509Builder *builder, const char *names);
int x509write_copy_issuer(X509Builder *builder, const mbedtls_x509_crt *crt);
int x509write_copy_subject(X509Builder *builder, const mbedtls_x509_crt *crt);
int x509write_copy_issuer_form_subject(X509Builder *builder, const mbedtls_x509_crt *crt);
int x509write_copy_subject_from_issuer(X509Builder *builder, const mbedtls_x509_crt *crt);
/* "year-month-day hour:minute:second" each. */
int x509write_add_validity(X509Builder *builder, const char *notBefore, const char *notAfter);
int x509write_create_sign(X509Builder *builder, mbedtls_rsa_context *rsa);
int x509write_create_selfsign(X509Builder *builder, mbedtls_rsa_context *rsa);
int x509write_create_csr(X509Builder *builder, mbedtls_rsa_context *rsa);
int x509write_serialize_key(const mbedtls_rsa_context *rsa, Asn1Node *node);
int x509write_keyfile(const mbedtls_rsa_context *rsa, char *path, int format);
int x509write_crtfile(const X509Builder *builder, char *path, int format);
int x509write_csrfile(const X509Builder *builder, char *path, int format);
int x509write_CSR(const X509Builder *builder, char *path, int format);

/* ---- PKCS#7 and card request builders ---- */

void pkcs7_init_signed(Pkcs7Builder *builder);
void pkcs7_free_signed(Pkcs7Builder *builder);
/* The digest OID is given as its content bytes, without tag and length. */
int pkcs7_create_signed(Pkcs7Builder *builder, const unsigned char *oid, int oidLen, const unsigned char *content,
                        int contentLen, const MobileKeyBlock *block, const unsigned char *signature);
int pkcs7_create_signed_with_p1(Pkcs7Builder *builder, const unsigned char *oid, int oidLen,
                                const unsigned char *content, int contentLen, const unsigned char *cert, int certLen,
                                const unsigned char *signature, int signatureLen);
/* Non-zero flag: SHA-256 (32 bytes out), else SHA-1 (20 bytes out). */
int x509write_create_cardcsr(X509Builder *builder, int sha256, unsigned char *digest);
int x509write_make_signByCard(X509Builder *builder, const unsigned char *signature, int len);

/* ---- PKCS#1 v1.5 verification with digest detection ---- */

/* mode 0 opens the signature with the public key, any other with the
 * private key. *algorithm receives one of the ZELA_SIG_ numbers. The
 * signature is rsa->len bytes. */
int zela_pkcs1_verify(mbedtls_rsa_context *rsa, int mode, int *algorithm, int dataLen, const unsigned char *data,
                      const unsigned char *signature);

#ifdef __cplusplus
}
#endif

#endif
