/* The token engine of libZELACrypto: the functions that do the work behind
 * the ZELA_ functions, exported under their own names as well.
 *
 * The engine keeps one of everything for the whole process: one loaded
 * module, one selected slot, one PKCS#12 file, one last error. It has no
 * locks; callers make one call at a time.
 *
 * Error pair: every operation first clears the engine's code and message
 * and sets both when it fails. Codes: 0x8001-0x8071 data not found or not
 * usable, 0x9001-0x9053 a failed step. Texts handed out as "new" are
 * malloc()ed and released by the caller with free(); other texts belong to
 * the library and stay valid until the next call that writes them. */
#ifndef ORVANE_ZELA_ENGINE_H
#define ORVANE_ZELA_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Engine error pair --------------------------------------------------- */

/* Sets code and message; a null text becomes "No Msg". */
void setError(int64_t code, const char *text);
/* Replaces the message (cut to the 4095 characters the buffer holds). */
void setErrMsg(const char *text);
/* Code 0, message empty. */
void resetError(void);
/* Message empty, code kept. */
void reseterrorMsg(void);
const char *getErrMsg(void);
int64_t getErrorCode(void);

/* ---- Small helpers ----------------------------------------------------------- */

/* New text of 2 x count upper-case hexadecimal digits. */
char *ByteToStr(int count, const unsigned char *bytes);
/* Reads n pairs of upper-case hexadecimal digits into n bytes; returns n. */
int ACSII2BYTE(const char *text, unsigned char *out, int n);

/* A second base64 codec (standard alphabet, "=" padding). */
size_t b64_encoded_size(size_t n);
/* New text, or null for null or empty input. */
char *b64_encode(const unsigned char *in, size_t len);
/* Bytes a text of a multiple of 4 characters decodes to. */
size_t b64_decoded_size(const char *text);
int b64_isvalidchar(char c);
/* 1 decoded; 0 when the text or out is null, the room is too small, the
 * length is not a multiple of 4, or a character is not allowed ("=" only as
 * the padding at the end). */
int b64_decode(const char *text, unsigned char *out, size_t room);

int test(int n);

/* ---- Modules, slots and the selected token ------------------------------- */

/* 1 when the dynamic loader can load the file with every symbol bound. */
int CheckFile(const char *path);
/* Loads the module as the one module context: 0 or 0x9002. */
int interinitialize(const char *path);
/* Finalises and unloads the module; forgets the slots. */
void interfinalize(void);
/* As interfinalize, but leaves the module loaded unless the path names
 * "PKCS11". */
void interfinalize2(const char *path);
/* Forgets the module context without unloading it. */
void setCtxNULL(void);
/* Lists the slots; out (4096 bytes) gets the label and "," of every token.
 * 0 or 0x9004. */
int interenumerate_slots(char *out);
/* Selects the last slot whose token has this label / whose reader has this
 * name: 0 or 0x9005. */
int interselect_slot(const char *label);
int interselect_slot_readerName(const char *readerName);
/* The selected slot's device-error value (the session is closed after). */
int GetCardType(void);

/* The selected token's texts in library buffers; empty without a token. */
const char *interGetTokenModel(void);
const char *interGetTokenLabel(void);
const char *interGetTokenSerial(void);

/* New text: the card number from the token's serial number field. */
char *GetCHTGPKICardNo(void);
/* sn and type (room for 33 bytes each) get the token's manufacturerID and
 * label fields as stored: 0 or 0x9032. */
int GetZELAPKICardNo(char *sn, char *type);
/* New 255-byte text: the value of the data object labelled "BasicData". */
char *inter_GetBasicData(void);
/* *out = new text of 8 random bytes of the token in hexadecimal; *length = 8. */
int GenRandomNumber(char **out, int *length);

/* ---- Login and PIN ------------------------------------------------------------ */

int interlogin(const char *pin);
int interlogout(void);
int interChangePIN(const char *oldPin, const char *newPin);
int change_pin(const char *oldPin, const char *newPin);
int interReInitToken(int cardType, const char *label, const char *soPin);
int interSetUserPin(int cardType, const char *unused, const char *newPin);
/* The PIN 00 C7 and the 8 bytes of 16 hexadecimal digits. */
int Init_PIN(const char *hexPin);

/* ---- A PKCS#12 file standing in for the token ------------------------------- */

/* Opens the file with the password: 0 or 0x8064-0x8067. */
int loadPKCS12(const char *path, const char *password);
/* Releases and forgets the file's key and certificate. */
void reSetPkcs12(void);
/* *out = new base64 of the file's certificate: 0 or 0x806D. */
int getpkcs12Cert(char **out);
/* *out = new base64 PKCS#7 SignedData (SHA-256) with the file's key, its
 * content left out when detached is non-zero; *certOut = new base64 of the
 * certificate. 0, 0x9024, 0x806D, 0x806F or 0x9001. */
int pkcs12PKCS7Sign(const unsigned char *data, int detached, int length, char **out, char **certOut);
/* *out = new base64 PKCS#1 v1.5 signature over the SHA-256 of the data /
 * over a digest (SHA-1 for 20 bytes, else SHA-256). 0, 0x9022, 0x9024,
 * 0x806F or 0x9025. */
int pkcs12pkcs1Sign(const unsigned char *data, int length, char **out);
int pkcs12pkcs1Signhash(const unsigned char *digest, int length, char **out);
/* Recovers the session key from "key@serial" with the file's key: 0,
 * 0x806D, 0x806E (another serial), 0x806F, 0x8070 or 0x8071. */
int pkcs12Decrypt3DesKey(const char *text);
/* PKCS#1 v1.5 signature of a 20-byte SHA-1 digest with the key into
 * signature (room for the key's size): 1, or 0 on failure. */
int PKCS12_sign_sha1hashed(const unsigned char *digest, unsigned char *signature, unsigned int *signatureLength,
                           EVP_PKEY *key);

/* ---- Digests --------------------------------------------------------------------- */

/* Digest of length bytes into out (20 / 32 bytes): 0 or 0x9024. */
int SHA1Digest(const unsigned char *data, int length, unsigned char *out);
int SHA256Digest(const unsigned char *data, int length, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
