// Signing, hashing and verifying the DER body of any signed object with
// toolkit key handles.
#ifndef DIALOGHOST_TOOLKIT_OPENSSL_QZX_H
#define DIALOGHOST_TOOLKIT_OPENSSL_QZX_H

#include "toolkit/QZXCrypt.h"

#include <openssl/asn1.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>

// A body's DER encoder in i2d form: without an output pointer it gives the
// length, with one it writes the DER and advances the pointer.
using QzxBodyEncoder = int (*)(const void* body, unsigned char** out);

// Sets the given algorithm identifiers (either may be NULL) to the
// signature algorithm of the selector and key, signs the body's DER with
// the key handle and puts the signature into signature. The signature's
// length, or 0.
int qzxCrypt_ASN1_sign(QzxBodyEncoder encoder, X509_ALGOR* first, X509_ALGOR* second, ASN1_BIT_STRING* signature,
                       const void* body, CryptHandle* hPriKey, uint32_t selector);

// Sets the identifiers to the RSA signature algorithm of the selector and
// hashes the body's DER into out. The hash length, or 0.
int qzxCrypt_ASN1_getHashValue(QzxBodyEncoder encoder, X509_ALGOR* first, X509_ALGOR* second, int, const void* body,
                               uint32_t selector, CryptBlob* out);

// Puts a signature made elsewhere into signature. Its length, or 0.
int qzxCrypt_ASN1_setSignatureValue(ASN1_BIT_STRING* signature, const unsigned char* bytes, int length);

// 1 when signature verifies over the body's DER with the public key handle,
// -1 otherwise.
int qzxCrypt_ASN1_verify(QzxBodyEncoder encoder, const X509_ALGOR* algorithm, const ASN1_BIT_STRING* signature,
                         const void* body, CryptHandle* hPubKey);

// Verifies the signer at index of a signed-data: the signer must match the
// subject pattern (when one is given), its certificate must pass the
// store's chain walk at the time (above 0; else now) and its signature
// must verify over the content, which is read from indata when given and
// written to out. Flags are PKCS7_verify's (0x1 text, 0x4 no signature
// check, 0x8 no chain, 0x10 no internal certificates, 0x20 no chain
// check). 1 verified; 0 with the reason on the error queue under the
// PKCS#7 library: the chain error number for a failed chain, 50 no such
// signer, 27 the pattern does not match, else PKCS#7 reasons.
int qzxCrypt_VerifyPKCS7(PKCS7* p7, STACK_OF(X509) * certs, BIO* indata, BIO* out, X509_STORE* store, int flags,
                         const char* pattern, int index, time_t time);

// Toolkit reasons of the verification beside OpenSSL's.
constexpr int kQzxReasonNoSigner = 50;
constexpr int kQzxReasonPatternMismatch = 27;

// Puts one error of the PKCS#7 library with the function name and an
// optional text on the calling thread's queue.
void qzxRaisePkcs7Error(const char* function, int reason, const char* text = nullptr);

// ---- PKCS#7 building and reading through key handles ----
// A SignerInfo's key slot never holds a key handle: the handle that signs
// travels beside the PKCS#7. Failures leave their reason on the error
// queue under the PKCS#7 library.

// Signing argument: digest selector in the low four bits; 0x80 in bits
// 0xF0 asks for RSASSA-PSS.
constexpr int kQzxPssSigning = 0x80;
// Key-transport argument: 0x40..0x4F asks for RSAES-OAEP with the digest of
// the low four bits.
constexpr int kQzxOaepTransport = 0x40;
// Key-transport paddings of qzx_PKCS7_dataInit.
constexpr int kQzxPkcs1Padding = 1;
constexpr int kQzxOaepPadding = 4;

// The RFC 4055 parameter encodings by digest selector (0..6); NULL for a
// selector that has none (MD5, above 6).
struct QzxAlgorithmParameters {
    const unsigned char* bytes;
    int length;
};
QzxAlgorithmParameters qzxPssParameters(int selector);
QzxAlgorithmParameters qzxOaepParameters(int selector);

// 0 when the handle's key and the public key are a pair (same type; for
// RSA equal modulus and exponent), else 5060.
uint32_t qzxCheckKeyPair(CryptHandle* hKey, EVP_PKEY* publicKey);

// Unless PKCS7_NOATTR: contentType = data and, unless PKCS7_NOSMIMECAP,
// the S/MIME capabilities.
bool qzxAddSignedAttributes(PKCS7_SIGNER_INFO* si, int flags);
// Unless PKCS7_NOCERTS: the certificate, then certs in their order.
bool qzxAddCertificates(PKCS7* p7, X509* certificate, STACK_OF(X509) * certs, int flags);
// The last steps of a signed-data around its content stream: the signed
// attributes of qzxAddSignedAttributes, the detached mark (PKCS7_DETACHED),
// then qzx_PKCS7_dataFinal (reason 145 when it fails).
bool qzxFinishSigned(PKCS7* p7, BIO* chain, PKCS7_SIGNER_INFO* si, int flags, CryptHandle* hKey);

int qzxCrypt_PKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO* si, X509* certificate, CryptHandle* hKey, const EVP_MD* md);
PKCS7_SIGNER_INFO* qzxCrypt_PKCS7_add_signature(PKCS7* p7, X509* certificate, CryptHandle* hKey, const EVP_MD* md);

// Signs a digest of the type with the key handle into sigret (at least
// the key's size) for the SignerInfo (whose algorithm selects PSS).
int qzxCrypt_RSA_sign(int type, const unsigned char* m, unsigned int mlen, unsigned char* sigret, unsigned int* siglen,
                      const PKCS7_SIGNER_INFO* si, CryptHandle* hKey);

BIO* qzx_PKCS7_dataInit(PKCS7* p7, BIO* bio, int padding, const EVP_MD* md);
int qzx_pkcs7_encode_rinfo(PKCS7_RECIP_INFO* ri, const unsigned char* key, int keyLength, int padding,
                           const EVP_MD* md);
// Finishes the PKCS#7 as the library does, then signs every SignerInfo
// that has no signature yet with the key handle (which may be absent when
// every signature is there already).
int qzx_PKCS7_dataFinal(PKCS7* p7, BIO* bio, CryptHandle* hKey);

PKCS7* qzxCrypt_PKCS7_sign(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs, const unsigned char* data,
                           int length, int flags, int algorithm);
PKCS7* qzxCrypt_PKCS7_signencrypt(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs,
                                  STACK_OF(X509) * recipients, const EVP_CIPHER* cipher, BIO* data, int flags,
                                  int algorithm);
PKCS7* qzxCrypt_PKCS7_encrypt(STACK_OF(X509) * recipients, const EVP_CIPHER* cipher, const unsigned char* data,
                              int length, int, int transport);
BIO* qzx_PKCS7_dataDecode(PKCS7* p7, CryptHandle* hKey, BIO* in, X509* recipient);
int qzxCrypt_PKCS7_decrypt(PKCS7* p7, CryptHandle* hKey, X509* recipient, BIO* out, int flags);

// ---- Code signing and signed-data around a signature made elsewhere ----
// A signed-data over the data stream whose signed contentType names the
// code-signing indirect data (1.3.6.1.4.1.311.2.1.4), signed with MD5 by
// the key handle; flags are PKCS7_sign's. NULL with the reason on the
// error queue (127: the key does not match the certificate).
PKCS7* qzxCrypt_PKCS7_codesign(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs, BIO* data,
                               const char* programName, const char* url, int, int flags);
// Flags: 0x4000 detached, 0x100 no certificate. The signature must be the
// signer's over the content's digest (for RSA over the DigestInfo of
// qzxCrypt_Encode_X509_SIG). 0, 5005, 5006, 5002, 5060, 5061.
uint32_t qzxCrypt_GeneratePKCS7WithHandle(const unsigned char* signature, uint32_t signatureLength, CryptHandle* hCert,
                                          const unsigned char* content, uint32_t contentLength, uint32_t flags,
                                          uint32_t selector, CryptHandle** out);
// The same with the certificate as DER or PEM bytes.
uint32_t qzxCrypt_GeneratePKCS7(const unsigned char* signature, uint32_t signatureLength,
                                const unsigned char* certificate, uint32_t certificateLength,
                                const unsigned char* content, uint32_t contentLength, uint32_t flags, uint32_t selector,
                                CryptHandle** out);
// The DER DigestInfo of a digest in a new OpenSSL allocation (release with
// OPENSSL_free). 0, 5001, 5002, 5005.
uint32_t qzxCrypt_Encode_X509_SIG(const unsigned char* digest, uint32_t digestLength, uint32_t selector,
                                  unsigned char** out, uint32_t* length);

// ---- OCSP helpers ----
OCSP_REQUEST* qzxCrypt_CreateOCSPRequest(X509* requestor, X509* issuer, X509* subject, const EVP_MD* md,
                                         const unsigned char* nonce, int nonceLength, int, OCSP_CERTID** id);
int qzxCrypt_CERT_ID_cmp(const OCSP_CERTID* a, const OCSP_CERTID* b);
uint32_t qzxCrypt_Validate_OCSP_RESPONSE(X509* responder, OCSP_BASICRESP* basic, const unsigned char* nonce,
                                         int nonceLength);

// ---- Newest entry of the calling thread's error queue ----
// The newest error code (0: none) with its file ("NA" when none), line,
// data ("" when none) and data flags; with remove set it leaves the queue.
unsigned long get_last_error_values(int remove, const char** file, int* line, const char** data, int* flags);
unsigned long ERR_get_last_error();

#endif
