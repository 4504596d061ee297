// The ASN.1 object layer: one operations table per encodable type, the
// per-type operations behind them and the generic encoder and decoder.
#ifndef DIALOGHOST_TOOLKIT_QZCRYPTASN1_H
#define DIALOGHOST_TOOLKIT_QZCRYPTASN1_H

#include "toolkit/QZXCrypt.h"
#include "toolkit/openssl_qzx.h"

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

// The macro generates the typed inline sk_EVP_PKEY_ functions, so it must stand at file scope, and
// a second expansion in the same translation unit would be a redefinition error.
DEFINE_STACK_OF(EVP_PKEY)

// The unpacked contents of a PKCS#12 handle (its extra field).
struct QzxP12Lists {
    // Freeing a stack with sk_free releases only its pointer array; owned keys and certificates
    // need the matching pop_free with EVP_PKEY_free or X509_free.
    STACK_OF(EVP_PKEY) * keys;
    STACK_OF(X509) * caCertificates;
    STACK_OF(X509) * userCertificates;
};
void qzxCryptFreeP12List(QzxP12Lists* lists);

using QzxBodyDecoder = void* (*)(const unsigned char** in, long length);

// The object arrives untyped, so the compiler cannot catch a writer meant for another type; the
// two must be chosen together.
uint32_t qzxCrypt_ASN1_Encode(const void* object, QzxBodyEncoder writer, bool pem, const char* label, CryptBlob* blob);
// The reader takes two parameters, so a three-parameter d2i function such as d2i_X509 needs a
// small adapter. The result is untyped and must be cast to the type that reader builds. The length
// is a size_t here but a long in the reader, and long has only 32 bits on 64-bit Windows.
uint32_t qzxCrypt_ASN1_Decode(void** out, const unsigned char* bytes, std::size_t length, QzxBodyDecoder reader,
                              bool pem, const char* labels);

// The certificate's public key as a new public key handle (kind 7): 0, 5001
// without a key, 5002.
uint32_t qzxCertPublicKeyHandle(X509* certificate, CryptHandle** out);

// A certificate handle (kind 1) holding a new reference: 0, 5002.
uint32_t qzxCertificateHandle(X509* certificate, CryptHandle** out);
// A copy of the SignerInfo, encoded and decoded again: 0, 5002, 5045.
uint32_t qzxCopySignerInfo(PKCS7_SIGNER_INFO* si, PKCS7_SIGNER_INFO** out);

// The signature is OpenSSL's pem_password_cb: size bounds the buffer, rwflag is 0 for reading and
// 1 for writing, and OpenSSL takes the return value as the passphrase length.
int qzcrypt_passwd_cb(char* buffer, int size, int rwflag, void* passPhrase);
// Parameters follow the d2i convention, in which *in moves past the bytes read, so a caller that
// still needs the start of its buffer passes a copy of the pointer.
EVP_PKEY* d2i_PUBKEY2(EVP_PKEY** out, const unsigned char** in, long length);

// The accessors pair one to one with the coder declarations below, so a new type needs an entry in
// both lists.
const QZASN1Method* qzxCryptASN1CertificateMethod();
const QZASN1Method* qzxCryptASN1PrivateKeyMethod();
const QZASN1Method* qzxCryptASN1PublicKeyMethod();
const QZASN1Method* qzxCryptASN1PKCS7Method();
const QZASN1Method* qzxCryptASN1SignerInfoMethod();
const QZASN1Method* qzxCryptASN1OCSPRequestMethod();
const QZASN1Method* qzxCryptASN1OCSPResponseMethod();
const QZASN1Method* qzxCryptASN1CertRequestMethod();
const QZASN1Method* qzxCryptASN1CRLMethod();
const QZASN1Method* qzxCryptASN1PKCS12Method();
const QZASN1Method* qzxCryptASN1PKCS8Method();
const QZASN1Method* qzxCryptASN1PKCS8InfoMethod();

// Per-type operations, as the tables hold them.
#define QZX_DECLARE_OBJECT_CODERS(Name)                                                                            \
    uint32_t qzxCrypt_ASN1_Encode##Name(CryptHandle* handle, CryptBlob* blob, int flags, void* option);            \
    uint32_t qzxCrypt_ASN1_Decode##Name(CryptHandle** out, const unsigned char* bytes, uint32_t length, int flags, \
                                        void* option);                                                             \
    void qzxCrypt_ASN1_Free##Name(CryptHandle* handle);
// Expands to qzxCrypt_ASN1_EncodeCertificate, qzxCrypt_ASN1_DecodeCertificate and
// qzxCrypt_ASN1_FreeCertificate. Identical signatures across the types let one table layout hold
// them all.
QZX_DECLARE_OBJECT_CODERS(Certificate)
QZX_DECLARE_OBJECT_CODERS(PrivateKey)
QZX_DECLARE_OBJECT_CODERS(PublicKey)
QZX_DECLARE_OBJECT_CODERS(PKCS7)
QZX_DECLARE_OBJECT_CODERS(SignerInfo)
QZX_DECLARE_OBJECT_CODERS(OCSPRequest)
QZX_DECLARE_OBJECT_CODERS(OCSPResponse)
QZX_DECLARE_OBJECT_CODERS(CertRequest)
QZX_DECLARE_OBJECT_CODERS(CRL)
QZX_DECLARE_OBJECT_CODERS(PKCS12)
QZX_DECLARE_OBJECT_CODERS(PKCS8)
QZX_DECLARE_OBJECT_CODERS(PKCS8Info)
#undef QZX_DECLARE_OBJECT_CODERS

uint32_t qzxCrypt_ASN1_SignCertificate(CryptHandle* handle, CryptHandle* key, int selector);
uint32_t qzxCrypt_ASN1_SignCertRequest(CryptHandle* handle, CryptHandle* key, int selector);
uint32_t qzxCrypt_ASN1_SignCRL(CryptHandle* handle, CryptHandle* key, int selector);
uint32_t qzxCrypt_ASN1_SignOCSPRequest(CryptHandle* handle, CryptHandle* key, int selector);
// No selector is passed, unlike in signing: an X.509 certificate names its signature algorithm
// itself.
uint32_t qzxCrypt_ASN1_VerifyCertificate(CryptHandle* handle, CryptHandle* key);
uint32_t qzxCrypt_ASN1_VerifyCertRequest(CryptHandle* handle, CryptHandle* key);
uint32_t qzxCrypt_ASN1_VerifyCRL(CryptHandle* handle, CryptHandle* key);
uint32_t qzxCrypt_ASN1_VerifyOCSPRequest(CryptHandle* handle, CryptHandle* key);
uint32_t qzxCrypt_ASN1_SignOCSPResponse();
uint32_t qzxCrypt_ASN1_VerifyOCSPResponse(CryptHandle* handle, CryptHandle* key, int);
// Works with the hash getter below for a signature computed elsewhere. A PKCS#10 signature covers
// the subject, public key and attributes, so changing these after hashing invalidates it.
uint32_t qzxCrypt_ASN1_SetCertRequestSignature(CryptHandle* request, int, const unsigned char* signature,
                                               uint32_t length);
uint32_t qzxCrypt_ASN1_GetCertRequestHashValue(CryptHandle* request, uint32_t selector, CryptBlob* out);

// The OCSP response checks: 5005, 5412, 5413, 5414, then the signature
// (5410, 5411, 5001, 5061). A requested basic response belongs to the caller.
uint32_t qzxCrypt_OCSP_get_basicrsp(OCSP_RESPONSE* response, OCSP_BASICRESP** out);
// Takes the inner response because that is where OCSP puts the signature; the outer one holds only
// a status and optional response bytes.
uint32_t qzxCrypt_OCSP_basic_response_verify(OCSP_BASICRESP* basic, CryptHandle* key);
// The caller releases a returned basic response with OCSP_BASICRESP_free.
uint32_t qzxCrypt_OCSP_response_verify(OCSP_RESPONSE* response, CryptHandle* key, OCSP_BASICRESP** out, int);

#endif
