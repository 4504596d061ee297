/* The token engine's certificate functions: certificate texts, the choice of
 * the certificate and key to work with, and signing with them.
 *
 * Conventions as in engine.h: engine codes, the engine error pair, "new"
 * texts malloc()ed for the caller to free(). */
#ifndef ORVANE_ZELA_ENGINE_CERTS_H
#define ORVANE_ZELA_ENGINE_CERTS_H

#include <stddef.h>
#include <time.h>

#include <openssl/types.h>

#include "p11/p11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Certificate texts ------------------------------------------------------ */

/* One attribute of a certificate's subject directory attributes: its type
 * as a dotted object identifier, its value as a dotted identifier or as the
 * string's bytes. */
typedef struct DIZ_DSA_pair {
    char type[255];
    char value[255];
} DIZ_DSA_pair;

/* The first three attributes of the last parsed certificate. */
typedef struct DIZ_DSA_st {
    DIZ_DSA_pair field[3];
} DIZ_DSA_st;

/* The texts of a certificate (each out pointer may be null: that text is not
 * made). Dates are 14 digits of the certificate time in UTC+8; the serial
 * gets a leading "00" when its first byte has the high bit set. diz (may be
 * null) is emptied and gets the certificate's attributes.
 * 0 or 0x9010 ("input base64X509 data error!!" for a null certificate). */
int parserX509(X509 *cert, char **base64Der, int *version, char **subject, char **issuer, char **serial,
               char **notBefore, char **notAfter, char **publicKey, char **commonName, DIZ_DSA_st *diz);
/* The same texts (without the base64 DER; the serial without the leading
 * "00") of a base64 DER certificate: 0 or 0x9010. */
int parserX59(const char *base64Cert, int *version, char **subject, char **issuer, char **serial, char **notBefore,
              char **notAfter, char **publicKey, char **commonName, DIZ_DSA_st *diz);

/* The entries of the name as "SN=value" joined by ","; into buf (room
 * bytes) or, when buf is null, into a new buffer of room bytes. An entry
 * that would not fit ends the text. A null name gives "NO X509_NAME". */
char *X509_NAME_oneline1(const X509_NAME *name, char *buf, int room);

/* The time as UTC seconds plus 8 hours; 0 when unreadable. */
time_t getTimeFromASN1(const ASN1_TIME *time);
/* Calendar record of the fields (year - 1900, month - 1). */
void get_tm_obj(struct tm *out, int year, int month, int day, int hour, int minute, int second);
/* Calendar record of a 14-digit text (YYYYMMDDhhmmss); nothing for a shorter text. */
void get_tm_objs(struct tm *out, const char *text);

/* *out = new base64 of the SHA-1 digest of the base64 certificate's DER. */
int CertFinger(const char *base64Cert, char **out);

/* Fills record with the first three attributes of a subject directory
 * attributes extension value. */
void parseExtSDA(const unsigned char *bytes, int length, DIZ_DSA_st *record);
/* New text: the dotted form of an object identifier's content bytes. */
char *DERObjectIdentifier(const unsigned char *bytes, int length);

/* ---- Certificate selection -------------------------------------------------- */

/* The selected certificate and its private key. Defined for C++ callers in
 * engine_state.h; C callers only pass it along. */
typedef struct CertKeyPair CertKeyPair;

/* 1 when the key usage has digitalSignature, and nonRepudiation or no
 * keyEncipherment. */
int CheckisSign(X509 *cert);
/* 1 when the key usage has keyEncipherment and dataEncipherment. */
int CheckisKeyEncipherment(X509 *cert);

/* New pair (delete it from C++) with the newest certificate of the usage
 * (1 signing, 2 key encipherment) and its key; both fields null on failure.
 * *count gets the number of certificates looked at. */
CertKeyPair *interSelectCert(int usage, unsigned int *count);
/* The same for HiCOS cards, by identifier and without login. */
CertKeyPair *interSelectCertNoLogin(int usage, unsigned int *count, int cardType);
/* Lists the usable certificates of the usage (50 at most); *count gets
 * their number. Returns the library's empty pair. */
CertKeyPair *interSelectCertAll(int usage, unsigned int *count);
/* Entry index of the last listing, or null outside it. */
CertKeyPair *intergetCert(int index);
/* Removes expired certificates with their keys, certificates without a key
 * and keys without a certificate. Always 0. */
int interClearExpiedCert(void);
/* Deletes the last certificate whose identifier begins with the byte. */
int DelCert(char idClass);
/* Appends the hexadecimal serial and "@" of every certificate to out. */
int getCardCertSerial(char *out);

/* ---- Signing ------------------------------------------------------------------ */

/* *out = new base64 PKCS#7 SignedData (SHA-256, data attached) made with the
 * pair's certificate and token key. */
int interPKCS7Sign2(CertKeyPair *pair, const unsigned char *data, int length, char **out);
/* The same with the token's newest signing certificate that has a key; the
 * content is left out when detached is non-zero. *certOut = its base64 DER. */
int interPKCS7Sign(int unused1, int unused2, const unsigned char *data, int detached, int length, char **out,
                   char **certOut);
/* PKCS#1 v1.5 signatures into *out (new base64): over the SHA-256 of the
 * data; over a given digest (20, 32, 48 or 64 bytes) through the token
 * layer, or through OpenSSL's RSA signature; the raw private-key operation
 * over caller-padded bytes. */
int pkcs1Sign(CertKeyPair *pair, const unsigned char *data, int length, char **out);
int pkcs1Signhash(CertKeyPair *pair, const unsigned char *digest, int length, char **out);
int pkcs1SignHashed(CertKeyPair *pair, const unsigned char *digest, int length, char **out);
int pkcs1SignRaw(CertKeyPair *pair, const unsigned char *bytes, int length, char **out);

#ifdef __cplusplus
}

/* *out = new base64 DER of the last certificate whose identifier begins with
 * the class byte (1 to 4). Beside the exported getCert(index) of the API. */
int getCert(char idClass, char **out);
#endif

#endif
