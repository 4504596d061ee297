/* The PFX library of libZELACrypto: software keys for certificate requests,
 * PKCS#12 (PFX) files built from the issued certificate, and one loaded PFX
 * that signs and reports its certificate's fields.
 *
 * It keeps its own state and its own last error (PFX_getErrorCode and
 * PFX_getErrorMsg), apart from the token functions. Every operation other
 * than the getters and PFX_signclean starts by clearing that error; after a
 * success the code is 0 and the message empty. Result texts belong to the
 * library and stay valid until the operation that writes them runs again;
 * a result not made yet reads as the empty text. No locks: callers make one
 * call at a time.
 *
 * Settings (files in the settings folder): pfx-key-passphrase, the pass
 * phrase of the request key files, made at random on first use; and
 * mobile-key-suffix, the four letters that key the mobile export record. */
#ifndef ORVANE_ZELA_PFX_H
#define ORVANE_ZELA_PFX_H

#include <stdint.h>

#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t PFX_getErrorCode(void);
const char *PFX_getErrorMsg(void);

/* ---- Software-key certificate request ------------------------------------- */

/* A new RSA key of bits and a request for CN (UTF-8): 0 or 2001-2006.
 * The request is signed with SHA-256 (SHA-384 for 4096 bits). */
int PFX_MakePKCS10(const char *cn, int bits);
/* As PFX_MakePKCS10 (SHA-512 for 4096 bits, SHA-384 for 3072, else
 * SHA-256), and the key is written, encrypted, to the key folder (the text
 * is used as given, so it ends in "/") under the SHA-256 of its public key
 * and ".p8": 0, 2001-2006, or 2007 when the key file cannot be written. */
int PFX_MakePKCS102(const char *cn, int bits, const char *keyFolder);
/* Base64 of the last request. */
const char *PFX_getBase64PKCS10(void);

/* ---- PKCS#12 build, load, password change ------------------------------------ */

/* From base64 of a DER certificate (form 1) or of a PKCS#7 SignedData (any
 * other form) and the key of the last request: 0 or 3001-3008. */
int PFX_CreateDerPfx(const char *certs, int form, const char *password);
/* As PFX_CreateDerPfx, reading the request's key file from the key folder
 * when the last request's key does not fit (form 1) or always (other
 * forms), and writing the PFX to pfxPath when given: 0, 3001-3009. */
int PFX_CreateDerPfx2(const char *certs, int form, const char *password, const char *keyFolder, const char *pfxPath);
/* Opens a PFX for signing; a non-empty filter "key=value,..." must be held
 * in the certificate's subject: 0, 4001-4005 or 7001. */
int PFX_LoadDerPfx(const unsigned char *der, int length, const char *password, const char *filter);
/* The loaded PFX under a new password, into PFX_getPfx: 0 or 5001-5004. */
int PFX_ChangePfxPwd(const char *newPassword);
/* DER of the last PFX built, and its length. */
const unsigned char *PFX_getPfx(void);
int PFX_getPfxSize(void);

/* ---- Signing with the loaded PFX ------------------------------------------------ */

/* Digest flags: 0x4000 SHA-256, else 0x10000 SHA-384, else 0x20000 SHA-512,
 * else SHA-1. */
int PFX_PKCS7Sign(const unsigned char *data, int length, int flags);
int PFX_PKCS1Sign(const unsigned char *data, int length, int flags);
/* A digest of 20, 32, 48 or 64 bytes: 0 or 6101-6103. */
int PFX_PKCS1SignFromHash(const unsigned char *digest, int length);
const char *PFX_getPKCS7Data(void);
const char *PFX_getPKCS1Data(void);
/* Forgets the loaded key and certificate; the fields stay. */
void PFX_signclean(void);

/* ---- The loaded certificate's fields --------------------------------------------- */

/* The loaded certificate (owned by the library), or null. */
X509 *PFX_getX509Cert(void);
/* A new malloc()ed buffer with the certificate's DER (its length is that of
 * the DER header), or null before the first load. */
unsigned char *PFX_getDerCert(void);
const char *PFX_getX509Base64Cert(void);
int PFX_getX509Version(void);
const char *PFX_getX509Subject(void);
const char *PFX_getX509Issuer(void);
const char *PFX_getX509Serial(void);
/* YYYYMMDDhhmmss in UTC+8. */
const char *PFX_getX509Notbefore(void);
const char *PFX_getX509Notafter(void);
const char *PFX_getX509PublicKey(void);
const char *PFX_getX509CommonName(void);

/* The end-entity certificate's CN of a certificate (form 1) or PKCS#7 text:
 * 0, 3001 or 3004-3006. */
int PFX_parseEEX509CN(const char *certs, int form);
const char *PFX_getEEX509CN(void);

/* ---- Mobile export ---------------------------------------------------------------- */

/* The loaded key and certificate as one triple-DES record: 0, 8001 or 8002. */
int PFX_ExportMobileFromPfx(void);
const char *PFX_getMobileCert(void);

#ifdef __cplusplus
}
#endif

#endif
