/* dialoghost's certificate toolkit: flat functions over handles that wrap
 * OpenSSL objects. Every operation that can fail answers 0 or one of the
 * QZX_ codes of DialogHostCodes.h. Byte results come back in a CryptBlob by
 * the two-call protocol: with data NULL the toolkit allocates the result
 * (release it with QZXCryptFreeBlob); with data set, length is the buffer's
 * capacity and a result that does not fit answers QZX_BUFFER_TOO_SMALL. */
#ifndef DIALOGHOST_TOOLKIT_QZXCRYPT_H
#define DIALOGHOST_TOOLKIT_QZXCRYPT_H

#include <stddef.h>
#include <stdint.h>

#include "DialogHostCodes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handle kinds. Kinds 10 and 11 each name two objects, told apart by the
 * handle's ASN.1 operations table. */
typedef enum HandleKind {
    QZX_KIND_CERTIFICATE = 1,
    QZX_KIND_CERT_REQUEST = 2,
    QZX_KIND_CRL = 3,
    QZX_KIND_PKCS7 = 4,
    QZX_KIND_SIGNER_INFO = 5,
    QZX_KIND_PRIVATE_KEY = 6,
    QZX_KIND_PUBLIC_KEY = 7,
    QZX_KIND_STORE = 8,
    QZX_KIND_DIGEST = 9,
    QZX_KIND_OCSP_REQUEST = 10,
    QZX_KIND_CIPHER = 10,
    QZX_KIND_OCSP_RESPONSE = 11,
    QZX_KIND_PKCS12 = 11,
    QZX_KIND_PKCS8 = 12,
    QZX_KIND_PKCS8_INFO = 13
} HandleKind;

/* Output record: length in bytes (the capacity when data is given), data. */
typedef struct CryptBlob {
    size_t length;
    unsigned char *data;
} CryptBlob;

struct CryptAttribute;

/* A list of named values; the caller owns the record, the items come from
 * the toolkit allocator. */
typedef struct CryptAttributes {
    int32_t count;
    struct CryptAttribute *items;
} CryptAttributes;

typedef struct CryptAttribute {
    int32_t nested; /* 0: value holds the entry's bytes; 1: children */
    char *name;
    union {
        CryptBlob value;
        CryptAttributes children;
    };
} CryptAttribute;

typedef struct CryptHandle CryptHandle;

/* Operations of an encodable object type; an empty slot: not offered. */
typedef struct QZASN1Method {
    uint32_t (*encode)(CryptHandle *handle, CryptBlob *blob, int flags, void *option);
    uint32_t (*decode)(CryptHandle **out, const unsigned char *bytes, uint32_t length, int flags, void *option);
    uint32_t (*sign)(CryptHandle *handle, CryptHandle *key, int digest);
    uint32_t (*verify)(CryptHandle *handle, CryptHandle *key);
    void (*free)(CryptHandle *handle);
} QZASN1Method;

/* Operations of a key, whatever its type. */
typedef struct QZKeyMethod {
    uint32_t (*encrypt)(CryptHandle *key, const unsigned char *in, uint32_t length, uint32_t flags, CryptBlob *out);
    uint32_t (*decrypt)(CryptHandle *key, const unsigned char *in, uint32_t length, uint32_t flags, CryptBlob *out);
    uint32_t (*sign)(CryptHandle *key, const unsigned char *data, uint32_t length, uint32_t flags, CryptBlob *out);
    uint32_t (*verify)(CryptHandle *key, const unsigned char *signature, uint32_t signatureLength,
                       const unsigned char *data, uint32_t length, uint32_t flags);
    uint32_t (*size)(CryptHandle *key);
    uint32_t (*type)(CryptHandle *key);
    uint32_t (*modulus)(CryptHandle *key, CryptBlob *out);
    uint32_t (*exponent)(CryptHandle *key, CryptBlob *out);
    uint32_t (*flags)(void);
} QZKeyMethod;

/* One toolkit object. The handle owns its object. */
struct CryptHandle {
    int32_t kind;
    void *object;
    const QZASN1Method *asn1;
    /* Key handles: their key operations; a PKCS#12 handle: its unpacked
     * lists; otherwise NULL. */
    void *extra;
};

/* Digest selector (low four bits of a digest argument). */
enum {
    QZX_DIGEST_SHA1 = 0,
    QZX_DIGEST_MD5 = 1,
    QZX_DIGEST_SHA1_ALT = 2,
    QZX_DIGEST_SHA224 = 3,
    QZX_DIGEST_SHA256 = 4,
    QZX_DIGEST_SHA384 = 5,
    QZX_DIGEST_SHA512 = 6
};

/* Frame. */
void QZXCryptInitialize(void);
void QZXCryptRelease(void);
void QZXCryptFreeHandle(CryptHandle *handle);
void QZXCryptFreeBlob(CryptBlob *blob);
void QZXCryptFreeAttributes(CryptAttributes *list);
void QZXCryptCheckKeyUsage(int flag);
/* The arguments are an OpenSSL EVP_MD and EVP_CIPHER. */
void QZXCryptAddDigest(const void *digest);
void QZXCryptAddCipher(const void *cipher);

/* Allocator: blocks are zero-filled; hooks, when set, are used instead of
 * the system's functions. */
void *QZCryptMemAlloc(size_t size);
void *QZCryptMemRealloc(void *block, size_t size);
void QZCryptMemFree(void *block);
void QZCryptSetMemCallBack(void *(*allocate)(size_t), void *(*reallocate)(void *, size_t), void (*release)(void *));
void *XQZSecureMemAlloc(size_t size);
void *XQZSecureMemRealloc(void *block, size_t size);
void XQZSecureMemFree(void *block);

/* Coders. Hex outputs are new toolkit blocks (release with QZCryptMemFree). */
uint32_t QZXCrypt_HexDecode(const char *hex, uint32_t length, unsigned char **out, uint32_t *outLength);
uint32_t QZXCrypt_HexEncode(const unsigned char *bytes, uint32_t length, char **out, uint32_t *outLength);
uint32_t QZXCrypt_EncodeEx(const unsigned char *bytes, size_t length, CryptBlob *blob);
uint32_t QZXCrypt_Encode(const unsigned char *bytes, size_t length, CryptBlob *blob, const char *label);
uint32_t QZXCrypt_Decode(const char *text, size_t length, CryptBlob *blob, const char *labels);

/* Hashing: a hash handle (kind 9) from HashInit takes any number of
 * updates and one successful HashFinal, which frees it. */
uint32_t QZXCrypt_HashInit(CryptHandle **out, uint32_t algorithm);
uint32_t QZXCrypt_HashUpdate(CryptHandle *hHash, const unsigned char *data, uint32_t length, int reserved);
uint32_t QZXCrypt_HashFinal(CryptHandle *hHash, int reserved, CryptBlob *out);

/* Key operations. Padding flags of the four primitives: 0x10 no padding;
 * 0x40 OAEP (public encryption, private decryption) or PKCS#1 type 1; 0x80
 * on private encryption: one unpadded key-size block. */
uint32_t QZXCrypt_PublicEncrypt(CryptHandle *hKey, const unsigned char *in, uint32_t length, uint32_t flags,
                                CryptBlob *out);
uint32_t QZXCrypt_PublicDecrypt(CryptHandle *hKey, const unsigned char *in, uint32_t length, uint32_t flags,
                                CryptBlob *out);
uint32_t QZXCrypt_PrivateEncrypt(CryptHandle *hKey, const unsigned char *in, uint32_t length, uint32_t flags,
                                 CryptBlob *out);
uint32_t QZXCrypt_PrivateDecrypt(CryptHandle *hKey, const unsigned char *in, uint32_t length, uint32_t flags,
                                 CryptBlob *out);
/* Bare signatures. Flags: the digest selector in bits 0-3; 0x10000 the data
 * is the message (hashed here), else its digest; 0x20000 the digest is
 * signed without a DigestInfo. */
enum { QZX_HASH_DATA = 0x10000, QZX_BARE_DIGEST = 0x20000 };
uint32_t QZXCrypt_PureSign(CryptHandle *hPriKey, const unsigned char *data, uint32_t length, uint32_t flags,
                           CryptBlob *out);
uint32_t QZXCrypt_PureVerify(CryptHandle *hPubKey, const unsigned char *signature, uint32_t signatureLength,
                             const unsigned char *data, uint32_t length, uint32_t flags);
uint32_t QZXCrypt_KeySize(CryptHandle *hKey);
uint32_t QZXCrypt_KeyType(CryptHandle *hKey);
uint32_t QZXCrypt_KeyFlags(void);
uint32_t QZXCrypt_KeyEcParams(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyEcPoint(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyModulus(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyExponent(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyP(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyQ(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyDMP1(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyDMQ1(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyIQMP(CryptHandle *hKey, CryptBlob *out);
uint32_t QZXCrypt_KeyD(CryptHandle *hKey, CryptBlob *out);

/* Objects. Flags: 0x1000 asks an encoder for PEM text, 0x2000 tells a
 * decoder its input is PEM. The option of a private key is its pass phrase
 * (text); of any other type a pointer to an int: with 0x1000 a non-zero
 * value asks for the armour lines (2 for a request: "NEW CERTIFICATE
 * REQUEST"), anything else gives the bare base64 body. */
enum { QZX_PEM_OUT = 0x1000, QZX_PEM_IN = 0x2000 };
uint32_t QZXCrypt_EncodeObject(CryptHandle *pHandle, int kind, CryptBlob *blob, int flags, void *option);
uint32_t QZXCrypt_DecodeObject(CryptHandle **out, int kind, const unsigned char *bytes, uint32_t length, int flags,
                               void *option);

/* Certificate fields (hCert: a certificate handle). Texts handed out are
 * released with QZCryptMemFree, attribute lists with QZXCryptFreeAttributes.
 * Subject parts: 0x10000 CN, 0x20000 Email, 0x40000 O, 0x80000 OU,
 * 0x100000 C; 0 the whole name. */
uint32_t QZXCrypt_CertGetSubject(CryptHandle *hCert, uint32_t part, char **out);
uint32_t QZXCrypt_CertGetIssuer(CryptHandle *hCert, int reserved, char **out);
/* Time texts "yyyymmddhhmmss+hhmm" into a buffer of at least 20 bytes. */
uint32_t QZXCrypt_CertGetNotBefore(CryptHandle *hCert, int reserved, char *buffer);
uint32_t QZXCrypt_CertGetNotAfter(CryptHandle *hCert, int reserved, char *buffer);
uint32_t QZXCrypt_CertGetSerialNumber(CryptHandle *hCert, int reserved, CryptBlob *out);
/* "V1", "V2" or "V3" into a buffer of at least 3 bytes. */
uint32_t QZXCrypt_CertGetVersion(CryptHandle *hCert, int reserved, char *buffer);
uint32_t QZXCrypt_CertGetSignatureAlgorithm(CryptHandle *hCert, int reserved, char **out);
uint32_t QZXCrypt_CertGetKeyUsage(CryptHandle *hCert, uint32_t *out);
/* An extension by OID or name. Extensions whose value is bytes (key usage,
 * key identifiers, extended key usage ...) fill the record as a CryptBlob
 * of the same size; the others as a list. */
uint32_t QZXCrypt_CertGetExtension(CryptHandle *hCert, const char *identifier, int reserved, CryptAttributes *out,
                                   int *critical);
uint32_t QZXCrypt_CertGetUnknownExtension(CryptHandle *hCert, const char *identifier, int reserved, CryptBlob *out,
                                          int *ignored);
uint32_t QZXCrypt_CertGetSubjectDirectoryAttrs(CryptHandle *hCert, const char *identifier, int reserved,
                                               CryptBlob *out);
uint32_t QZXCrypt_CertGetPublicKey(CryptHandle *hCert, CryptHandle **out);
uint32_t QZXCrypt_CertGetDigest(CryptHandle *hCert, uint32_t selector, CryptBlob *out);
/* One of ten fixed extension texts, items 1 to 10. */
uint32_t QZXCrypt_CertGetFXMLExtension(CryptHandle *hCert, int item, char **out);

/* PKCS#7 readers (hSignature, hCerts: PKCS#7 handles). They change nothing
 * in the PKCS#7; every certificate handed out holds its own reference. */
/* The number of SignerInfos; -1 when the type has none. */
uint32_t QZXCrypt_PKCS7GetSignerInfoCount(CryptHandle *hSignature, int32_t *count);
/* A copy of the SignerInfo at index of a signed(-and-enveloped) data. */
uint32_t QZXCrypt_PKCS7GetSignerInfo(CryptHandle *hSignature, int index, CryptHandle **out);
uint32_t QZXCrypt_PKCS7GetSignerCertificate(CryptHandle *hSignature, int index, CryptHandle **out);
/* The signature value of the signer at index. */
uint32_t QZXCrypt_PKCS7GetEncryptedDigest(CryptHandle *hSignature, int index, CryptBlob *out);
/* The short name of the signer's digest algorithm ("SHA256"), released with
 * QZCryptMemFree. */
uint32_t QZXCrypt_SignatureGetAlgorithm(CryptHandle *hSignature, int reserved, int index, char **out);
/* The embedded data content (an allocated result has a NUL after it); a
 * detached signature gives length 0. */
uint32_t QZXCrypt_PKCS7GetContent(CryptHandle *hSignature, CryptBlob *out);
/* The end-entity certificate of the certificate list. */
uint32_t QZXCrypt_PKCS7GetUserCertificate(CryptHandle *hCerts, CryptHandle **out);
/* A certificates-only signed-data holding the certificate list. */
uint32_t QZXCrypt_PKCS7GetCertChain(CryptHandle *hCerts, CryptHandle **out);

/* Stores (kind 8): trusted certificates and CRLs from PEM text. */
uint32_t QZXCrypt_LoadStore(CryptHandle **out, const char *certificates, const char *crls);
/* Both move the object into the store; the caller still frees the emptied
 * handle record. */
uint32_t QZXCrypt_AddCertToStore(CryptHandle *hStore, CryptHandle *hCert);
uint32_t QZXCrypt_AddCRLToStore(CryptHandle *hStore, CryptHandle *hCRL);
uint32_t QZXCrypt_GetCertIssuer(CryptHandle *hSubject, CryptHandle *hStore, CryptHandle **out);

/* Signing flags: 0x100 no certificates, 0x200 the signer's chain from the
 * store, 0x400 authenticated attributes, 0x4000 detached. Digest argument:
 * the digest selector; 0x80 to 0x8F RSA-PSS with it. */
enum { QZX_SIGN_NO_CERTS = 0x100, QZX_SIGN_CHAIN = 0x200, QZX_SIGN_ATTRIBUTES = 0x400, QZX_SIGN_DETACHED = 0x4000 };
uint32_t QZXCrypt_Sign(CryptHandle *hCert, CryptHandle *hKey, CryptHandle *hStore, const unsigned char *data,
                       uint32_t length, uint32_t flags, uint32_t digest, CryptHandle **out);
/* A detached signed-data around a SignerInfo made elsewhere. */
uint32_t QZXCrypt_ComposeSignature(CryptHandle *hCert, CryptHandle *hDigest, int reserved, CryptHandle **out);
uint32_t QZXCrypt_PKCS7AddSignerCertificate(CryptHandle *hSignature, CryptHandle *hCert);

/* Verification flags: 0x1 the signer's chain against the store, 0x2 the
 * chain and CRLs; with neither only the signature is checked. 0x4000: the
 * data is the detached content; otherwise data, when given, must equal the
 * embedded content. time: seconds since 1970, 0 now. hStore, data, the
 * pattern and both outputs may be absent. */
enum { QZX_VERIFY_CHAIN = 0x1, QZX_VERIFY_CHAIN_CRL = 0x2, QZX_VERIFY_DETACHED = 0x4000 };
uint32_t QZXCrypt_Verify(CryptHandle *hStore, CryptHandle *hSignature, const unsigned char *data, uint32_t length,
                         const char *pattern, int index, uint32_t flags, int64_t time, CryptHandle **signerInfo,
                         CryptHandle **signerCert);
/* Pattern (may be absent) and validity: a negative time skips validity, 0
 * checks against now. */
uint32_t QZXCrypt_ValidateCertificate(CryptHandle *hCert, const char *pattern, int64_t time);

/* CMS envelopes. Cipher identifier (low byte): 0, 1 DES-CBC, 2
 * DES-EDE3-CBC, 4 RC4, 5 AES-128-CBC, 6 AES-192-CBC, 7 AES-256-CBC, others
 * refused. Recipient options: bits 0-3 the key-encryption digest (3..6
 * SHA-224..SHA-512, else SHA-1); 0x40 in bits 4-7 RSA-OAEP. recipients is
 * an array of count certificate handles. */
uint32_t QZXCrypt_Encrypt(CryptHandle **recipients, uint32_t count, const unsigned char *data, uint32_t length,
                          uint32_t cipher, uint32_t options, CryptBlob *out);
/* hCert may be absent: then every recipient is tried with the key. */
uint32_t QZXCrypt_Decrypt(CryptHandle *hCert, CryptHandle *hKey, const unsigned char *envelope, uint32_t length,
                          int reserved, CryptBlob *out);
/* Signed-data (always attached, with certificates) in an envelope for one
 * recipient; the cipher identifier is the low byte of flags. */
uint32_t QZXCrypt_SignAndEncrypt(CryptHandle *hCert, CryptHandle *hKey, CryptHandle *recipient, CryptHandle *hStore,
                                 const unsigned char *data, uint32_t length, uint32_t flags, uint32_t digest,
                                 CryptBlob *out);
/* The content of the signed-data inside an envelope, verified now with the
 * verification flags of QZXCrypt_Verify; signerCert may be absent. */
uint32_t QZXCrypt_DecryptAndVerify(CryptHandle *hStore, CryptHandle *hCert, CryptHandle *hKey,
                                   const unsigned char *envelope, uint32_t length, int reserved, uint32_t flags,
                                   CryptBlob *out, CryptHandle **signerCert);

/* OCSP (hOCSPReq: kind 10, hOCSPRsp: kind 11) and certificate status. The
 * responder certificate is required by every status check: its key verifies
 * the response and its identity must match the responder ID. URLs are
 * "http://" or "https://" host[:port][/path]. Arguments named reserved are
 * not used. */
uint32_t QZXCrypt_CreateOCSPRequest(CryptHandle *requestor, CryptHandle *hSubject, CryptHandle *hStore, const char *url,
                                    int reserved, CryptHandle **out);
uint32_t QZXCrypt_OCSPReqAddReqExtensionByOID(CryptHandle *hOCSPReq, const char *oid, const char *value, int critical);
uint32_t QZXCrypt_OCSPReqAddSingleReqExtensionByOID(CryptHandle *hOCSPReq, const char *oid, const char *value,
                                                    int critical);
/* Readers: the extension's value octets and its critical flag (may be
 * absent); identifier is a short or long name or a dotted OID. */
uint32_t QZXCrypt_OCSPReqGetReqExtensionByOID(CryptHandle *hOCSPReq, const char *identifier, int reserved,
                                              CryptBlob *out, int *critical);
uint32_t QZXCrypt_OCSPReqGetReqExtension(CryptHandle *hOCSPReq, const char *identifier, int reserved, CryptBlob *out,
                                         int *critical);
uint32_t QZXCrypt_OCSPReqGetSingleReqExtensionByOID(CryptHandle *hOCSPReq, const char *identifier, int reserved,
                                                    CryptBlob *out, int *critical);
uint32_t QZXCrypt_OCSPRspGetRspExtensionByOID(CryptHandle *hOCSPRsp, const char *identifier, int reserved,
                                              CryptBlob *out, int *critical);
uint32_t QZXCrypt_OCSPRspGetRspExtension(CryptHandle *hOCSPRsp, const char *identifier, int reserved, CryptBlob *out,
                                         int *critical);
uint32_t QZXCrypt_OCSPRspGetSingleRspExtensionByOID(CryptHandle *hOCSPRsp, const char *identifier, int reserved,
                                                    CryptBlob *out, int *critical);
/* The status of the first single response of a DER response. */
uint32_t QZXCryptOCSPVerifyResponse(CryptHandle *responder, uint32_t length, const unsigned char *response,
                                    int reserved);
/* Sends the request (signed first when hKey is given) and checks the
 * answer for the request's certificate; a successful response is handed
 * out in *out whatever the later checks give. */
uint32_t QZXCrypt_OCSPVerifyCertByOCSPReq(CryptHandle *hOCSPReq, CryptHandle *requestor, CryptHandle *hKey,
                                          CryptHandle *responder, const char *url, int reserved, CryptHandle **out);
/* The whole exchange in one call; response, when given, receives the DER
 * response in base64 as it arrived, before it is checked. */
uint32_t QZXCrypt_OCSPVerifyCert(CryptHandle *requestor, CryptHandle *hKey, CryptHandle *hSubject, CryptHandle *hStore,
                                 CryptHandle *responder, const char *url, int reserved, CryptBlob *response);
/* Chain verification against the store at time (above 0; else now); flag
 * 0x2 checks the CRLs of the store as well. */
enum { QZX_CHAIN_WITH_CRLS = 0x2 };
uint32_t QZXCrypt_VerifyCertChain(CryptHandle *hCert, CryptHandle *hStore, uint32_t flags, int64_t time);
/* Subject and issuer patterns (either may be absent); flag 0x10 checks the
 * validity period against now. */
enum { QZX_CHECK_VALIDITY = 0x10 };
uint32_t QZXCrypt_ValidateCertificateEx(CryptHandle *hCert, const char *subjectPattern, const char *issuerPattern,
                                        uint32_t flags);

/* A detached code-signing signed-data over the data: MD5, the signer's
 * chain from the store, and the signed attributes contentType
 * (1.3.6.1.4.1.311.2.1.4), signingTime and messageDigest. Program name and
 * URL (either may be absent) are accepted and not attached. */
uint32_t QZXCrypt_CodeSignHash(CryptHandle *hCert, CryptHandle *hKey, CryptHandle *hStore, const unsigned char *data,
                               uint32_t length, int reserved, const char *programName, const char *url, int reserved2,
                               CryptHandle **out);
/* Key pairs and public keys. The flags arguments are accepted and not used.
 * size 256, 384 or 521: an EC key on P-256, P-384 or P-521; any other
 * size: an RSA key of that many bits with exponent 65537. */
uint32_t QZXCrypt_GenerateKeyPair(int size, int flags, CryptHandle **out);
/* point: an uncompressed or compressed point, bare or behind a two-byte
 * OCTET STRING header; curve: the DER of the curve's identifier (06 08 2A
 * 86 48 CE 3D 03 01 07, 06 05 2B 81 04 00 22 or 06 05 2B 81 04 00 23). */
uint32_t QZXCrypt_CreateECPublicKey(const unsigned char *point, uint32_t pointLength, const unsigned char *curve,
                                    uint32_t curveLength, int flags, CryptHandle **out);
/* Big-endian unsigned numbers. */
uint32_t QZXCrypt_CreateRSAPublicKey(const unsigned char *modulus, uint32_t modulusLength,
                                     const unsigned char *exponent, uint32_t exponentLength, int flags,
                                     CryptHandle **out);
uint32_t QZXCrypt_GetPublicKey(CryptHandle *hPriKey, CryptHandle **out);
uint32_t QZXCrypt_PublicKeyGetModulus(CryptHandle *hKey, CryptBlob *out);
/* The primes in either order and the public exponent, big-endian. */
uint32_t QZXCrypt_CreateRSAPrivateKey(const unsigned char *p, uint32_t pLength, const unsigned char *q,
                                      uint32_t qLength, const unsigned char *e, uint32_t eLength, int flags,
                                      CryptHandle **out);

/* Key derivation. Flags: 0xF00 the derivation (0x000 or 0x200 PBKDF2 with
 * HMAC-SHA-1, 0x100 PBKDF1), 0x0F the digest selector of PBKDF1. A pass
 * phrase length of -1 means up to its NUL. The key comes first in the
 * derived bytes, the IV after it. */
uint32_t QZXCrypt_ByteToKey(const char *pass, int passLength, const unsigned char *salt, int saltLength, int iterations,
                            int flags, unsigned char *key, int keyLength, unsigned char *iv, int ivLength);

/* Symmetric key handles (kind 10, no tables). Algorithms: 0, 1 DES; 2
 * triple DES (24-byte key, or 16 for K1 K2 K1); 4 RC4; 5, 6, 7 AES-128,
 * -192, -256. Creation flags: 0x10 ECB, 0x20 CBC with an IV of the
 * cipher's length, neither CBC; 0x80 GCM (AES, CreateKey only). GenerateKey
 * derives key and IV with QZXCrypt_ByteToKey under the same flags. */
enum { QZX_CIPHER_ECB = 0x10, QZX_CIPHER_CBC = 0x20, QZX_CIPHER_GCM = 0x80, QZX_CIPHER_NO_PADDING = 0x10 };
uint32_t QZXCrypt_CreateKey(int algorithm, const unsigned char *key, int keyLength, const unsigned char *iv,
                            int ivLength, int flags, CryptHandle **out);
uint32_t QZXCrypt_GenerateKey(int algorithm, const char *pass, const unsigned char *salt, int saltLength,
                              int iterations, int flags, CryptHandle **out);
/* One operation: an init, any number of updates, one final. iv NULL: the
 * key's own IV; a given IV holds as many bytes as the key's. An update's
 * output holds its input plus one block; a final writes at most one block.
 * Flags 0x10 at init and final: no padding, and a final with a partial
 * block left answers 5005. The GCM tag has 1 to 16 bytes. */
uint32_t QZXCrypt_EncryptInit(CryptHandle *hKey, const unsigned char *iv, const unsigned char *aad, int aadLength,
                              int flags);
uint32_t QZXCrypt_EncryptUpdate(CryptHandle *hKey, const unsigned char *in, int inLength, unsigned char *out,
                                int *outLength);
uint32_t QZXCrypt_EncryptFinal(CryptHandle *hKey, unsigned char *tag, int tagLength, unsigned char *out, int *outLength,
                               int flags);
uint32_t QZXCrypt_DecryptInit(CryptHandle *hKey, const unsigned char *iv, const unsigned char *aad, int aadLength,
                              const unsigned char *tag, int tagLength, int flags);
uint32_t QZXCrypt_DecryptUpdate(CryptHandle *hKey, const unsigned char *in, int inLength, unsigned char *out,
                                int *outLength);
uint32_t QZXCrypt_DecryptFinal(CryptHandle *hKey, unsigned char *out, int *outLength, int flags);
/* One-call DES (8-byte key; CBC when cbc is not 0, else ECB) or triple DES
 * CBC (a key of 24 bytes or more). direction 1 encrypts with standard
 * padding; 0 decrypts every block and leaves the padding in place. The IV
 * holds 8 bytes; ivLength is not used. *out is a new toolkit block
 * (release with QZCryptMemFree). */
uint32_t QZXCrypt_DESEncrypt(int cbc, const unsigned char *key, int keyLength, const unsigned char *iv, int ivLength,
                             const unsigned char *in, int inLength, unsigned char **out, int *outLength, int direction);

/* PKCS#12 (hP12: a PKCS#12 handle of kind 11) and PKCS#8. Unpack once,
 * then read a list's count and fetch entries 0 to count-1; every handle
 * handed out keeps its object alive after the PKCS#12 handle is freed. An
 * absent or empty password means no password. */
uint32_t QZXCrypt_P12Unpack(CryptHandle *hP12, const char *password);
uint32_t QZXCrypt_P12GetPrivateKeyCount(CryptHandle *hP12, int flags, int *count);
uint32_t QZXCrypt_P12GetCACertificateCount(CryptHandle *hP12, int flags, int *count);
uint32_t QZXCrypt_P12GetUserCertificateCount(CryptHandle *hP12, int flags, int *count);
uint32_t QZXCrypt_P12GetPrivateKey(CryptHandle *hP12, int index, int flags, CryptHandle **out);
uint32_t QZXCrypt_P12GetCACertificate(CryptHandle *hP12, int index, int flags, CryptHandle **out);
uint32_t QZXCrypt_P12GetUserCertificate(CryptHandle *hP12, int index, int flags, CryptHandle **out);
/* The DER of a new PKCS#12 of the key, its certificate and the first count
 * of certs, released with QZCryptMemFree. */
uint32_t QZXCrypt_ExportPKCS12(CryptHandle *hKey, CryptHandle *hCert, CryptHandle **certs, int count,
                               unsigned char **out, uint32_t *outLength, const char *password);
uint32_t QZXCrypt_PKCS8InfoToPrivateKey(CryptHandle *hP8Info, int flags, CryptHandle **out);
uint32_t QZXCrypt_PrivateKeyToPKCS8Info(CryptHandle *hKey, int flags, CryptHandle **out);
/* PBES1 with SHA-1 and DES-CBC. An absent salt: random bytes of saltLength
 * (8 when 0); iterations of 0 or less: 2048. */
uint32_t QZXCrypt_PKCS8Encrypt(CryptHandle *hP8Info, const char *password, const unsigned char *salt, int saltLength,
                               int iterations, int flags, CryptHandle **out);
uint32_t QZXCrypt_PKCS8Decrypt(CryptHandle *hP8, const char *password, int flags, CryptHandle **out);

/* Legacy NB files. The certificate file gives the DER of the certificate
 * of the entry chosen by selector (0 the first, above 0 the second); the
 * secure-user file gives a PKCS#12 of its RSA key and the certificate of
 * hCert under the pass phrase. Outputs are released with QZCryptMemFree; a
 * file that does not have the expected elements answers 0xFFFFFFFF. */
uint32_t QZXCrypt_NBCert2X509Cert(const unsigned char *file, uint32_t length, int selector, unsigned char **out,
                                  uint32_t *outLength);
uint32_t QZXCrypt_NBSecUser2PFX(const unsigned char *file, uint32_t length, const char *passPhrase, CryptHandle *hCert,
                                int selector, unsigned char **out, uint32_t *outLength);
/* ECDH of an EC private key (kind 6) and a peer's public key (kind 7).
 * Flags 2 or 4 (low four bits): outputLength bytes of the NIST
 * concatenation KDF with SHA-1 or SHA-256 over Z and otherInfo; otherwise Z
 * itself (the curve's field size). Released with QZCryptMemFree. */
uint32_t QZXCrypt_ECDHComputeKey(CryptHandle *hPriKey, CryptHandle *hEphemeralPubKey, const unsigned char *otherInfo,
                                 uint32_t otherInfoLength, uint32_t outputLength, uint32_t flags, unsigned char **out);

#ifdef __cplusplus
}
#endif

#endif
