/* PKCS#11 client layer: a vendor module loaded by path, its slots and tokens,
 * and the certificates and keys on a token.
 *
 * Records come from OpenSSL's allocator. Results are 0 for success and -1 for
 * failure unless a function says otherwise; a failure leaves one entry on
 * OpenSSL's error queue (see p11_err.h).
 *
 * Ownership: the caller owns a context and the slot array; a slot owns its
 * token; a token owns its certificate and key lists. Lists are caches that
 * login, logout and a new description of the token drop. A pointer into a
 * list is valid until the list is dropped; code that keeps a record across
 * calls takes a share of it with pkcs11_share_cert()/pkcs11_share_key()
 * (p11_share.h). The layer has no locks: callers serialise all calls. */
#ifndef ORVANE_P11_H
#define ORVANE_P11_H

#include <stddef.h>

#include <openssl/types.h>
#include <p11-kit/pkcs11.h>

#include "p11/p11_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModuleHandle ModuleHandle;
typedef struct PKCS11_CTX_private PKCS11_CTX_private;
typedef struct PKCS11_SLOT_private PKCS11_SLOT_private;
typedef struct PKCS11_TOKEN_private PKCS11_TOKEN_private;
typedef struct PKCS11_CERT_private PKCS11_CERT_private;
typedef struct PKCS11_KEY_private PKCS11_KEY_private;

typedef struct PKCS11_CTX {
    char *manufacturer; /* module's manufacturerID, trailing blanks removed */
    char *description;  /* module's libraryDescription, trailing blanks removed */
    PKCS11_CTX_private *priv;
} PKCS11_CTX;

typedef struct PKCS11_TOKEN {
    char *label;
    char *manufacturer;
    char *model;
    char *serialnr;
    unsigned char initialized;
    unsigned char loginRequired;
    unsigned char secureLogin;
    unsigned char userPinSet;
    unsigned char readOnly;
    PKCS11_TOKEN_private *priv;
} PKCS11_TOKEN;

typedef struct PKCS11_SLOT {
    char *manufacturer;
    char *description; /* the reader name */
    unsigned char removable;
    PKCS11_TOKEN *token; /* NULL when the slot holds no recognised token */
    PKCS11_SLOT_private *priv;
} PKCS11_SLOT;

typedef struct PKCS11_CERT {
    char *label;
    unsigned char *id;
    size_t id_len;
    X509 *x509; /* NULL when the value is missing or not DER */
    PKCS11_CERT_private *priv;
} PKCS11_CERT;

typedef struct PKCS11_KEY {
    char *label;
    unsigned char *id;
    size_t id_len;
    unsigned char isPrivate;
    EVP_PKEY *evp_key; /* built on first use by the token RSA layer */
    PKCS11_KEY_private *priv;
} PKCS11_KEY;

/* Operations of one key type. */
typedef struct PKCS11_KEY_ops {
    int type; /* OpenSSL key type */
    int (*get_public)(PKCS11_KEY *key, EVP_PKEY *pkey);
    int (*get_private)(PKCS11_KEY *key, EVP_PKEY *pkey);
} PKCS11_KEY_ops;

/* Card type of the loaded module, set by the token engine; 2 makes
 * PKCS11_get_key_value() read CKA_VALUE instead of CKA_MODULUS. */
extern int v_CardType;
/* Certificate usage remembered for the DIZ search: 1 signing, 2 key exchange. */
extern int v_CertTypeTmp;

/* ---- Module and context ------------------------------------------------ */

ModuleHandle *C_LoadModule(const char *path, CK_FUNCTION_LIST_PTR_PTR funcs);
/* CKR_OK closed; CKR_ARGUMENTS_BAD not a live handle; CKR_FUNCTION_FAILED the
 * loader refused (the handle stays live). */
CK_RV C_UnloadModule(ModuleHandle *handle);

PKCS11_CTX *PKCS11_CTX_new(void);
void PKCS11_CTX_init_args(PKCS11_CTX *ctx, const char *args);
/* Loads, initialises and describes the module. A module that fails to
 * initialise or describe itself is closed again; a context that already holds
 * a module is refused. */
int PKCS11_CTX_load(PKCS11_CTX *ctx, const char *path);
/* C_Finalize and close of the context's module; CKR_ARGUMENTS_BAD when the
 * context holds none. */
CK_RV PKCS11_CTX_unload(PKCS11_CTX *ctx);
/* Releases the context's texts and records, not its module. */
void PKCS11_CTX_free(PKCS11_CTX *ctx);

/* ---- Helpers ------------------------------------------------------------- */

void *pkcs11_malloc(size_t size);
/* Copy of a blank-padded fixed-width field without its trailing blanks. */
char *pkcs11_strdup(const unsigned char *field, size_t width);
/* Plain heap copy (free()). */
void *memdup(const void *src, size_t size);

int pkcs11_getattr_var(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf, size_t *len);
int pkcs11_getattr(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf, size_t size);
/* Zero-fills buf first; the text is terminated only when shorter than size. */
int pkcs11_getattr_s(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf, size_t size);
int pkcs11_getattr_bn(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, BIGNUM **bn);

/* Template entries owning a heap copy of their value, released by
 * pkcs11_zap_attrs(). Each gives 0, or -1 with an empty entry. */
int pkcs11_addattr(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, const void *data, size_t size);
int pkcs11_addattr_int(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, CK_ULONG value);
int pkcs11_addattr_bool(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, int value);
int pkcs11_addattr_s(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, const char *text);
/* Fails for numbers longer than 1024 bytes. */
int pkcs11_addattr_bn(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, const BIGNUM *bn);
typedef int (*pkcs11_i2d_fn)(const void *object, unsigned char **out);
int pkcs11_addattr_obj(CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type, pkcs11_i2d_fn encode, const void *object);
void pkcs11_zap_attrs(CK_ATTRIBUTE *attrs, unsigned int count);

/* ---- Slots and tokens ---------------------------------------------------- */

int PKCS11_enumerate_slots(PKCS11_CTX *ctx, PKCS11_SLOT **slots, unsigned int *nslots);
void PKCS11_release_all_slots(PKCS11_CTX *ctx, PKCS11_SLOT *slots, unsigned int nslots);
CK_SLOT_ID PKCS11_get_slotid_from_slot(PKCS11_SLOT *slot);

/* Searches over a slot array; NULL (with reason P11_R_NO_TOKEN queued) when
 * nothing matches. Label and reader searches take the last match. */
PKCS11_SLOT *PKCS11_find_token(PKCS11_CTX *ctx, PKCS11_SLOT *slots, unsigned int nslots);
PKCS11_SLOT *PKCS11_find_token_by_label(PKCS11_CTX *ctx, PKCS11_SLOT *slots, unsigned int nslots, const char *label);
PKCS11_SLOT *PKCS11_find_token_by_ReaderName(PKCS11_CTX *ctx, PKCS11_SLOT *slots, unsigned int nslots,
                                             const char *readerName);

/* 0 opened, 1 already open, -1 failed. */
int PKCS11_open_session(PKCS11_SLOT *slot, int rw);
/* -1 with nothing queued when the module says the user is already logged in. */
int PKCS11_login(PKCS11_SLOT *slot, int rw, const char *pin);
int PKCS11_logout(PKCS11_SLOT *slot);
/* 1 when the session of the token's slot holds the user's login, 0 when it
 * does not or there is no session. */
int PKCS11_is_logged_in(PKCS11_TOKEN *token);
/* The session's ulDeviceError (low 32 bits), or the module's result code, or
 * -1 without a session; the session is closed afterwards. */
int PKCS11_CardType(PKCS11_SLOT *slot);
int PKCS11_change_pin(PKCS11_SLOT *slot, const char *oldPin, const char *newPin);
int PKCS11_init_token(PKCS11_TOKEN *token, const char *soPin, const char *label);
int PKCS11_init_userpin(PKCS11_TOKEN *token, const char *unused, const char *pin);
int PKCS11_init_pin(PKCS11_TOKEN *token, const unsigned char *pin, size_t len);
int PKCS11_seed_random(PKCS11_SLOT *slot, const unsigned char *seed, unsigned int len);
int PKCS11_generate_random(PKCS11_SLOT *slot, unsigned char *buf, unsigned int len);

int pkcs11_init_slot(PKCS11_CTX *ctx, PKCS11_SLOT *slot, CK_SLOT_ID id);
int pkcs11_check_token(PKCS11_CTX *ctx, PKCS11_SLOT *slot);
void pkcs11_release_slot(PKCS11_CTX *ctx, PKCS11_SLOT *slot);
void pkcs11_destroy_token(PKCS11_TOKEN *token);

/* ---- Certificates and keys ------------------------------------------------ */

void setVCertTypeTmp(int usage, PKCS11_TOKEN *token);

int PKCS11_enumerate_certs(PKCS11_TOKEN *token, PKCS11_CERT **certs, unsigned int *ncerts);
int PKCS11_enumerate_certs_hicos(PKCS11_TOKEN *token, PKCS11_CERT **certs, unsigned int *ncerts, int usage);
int PKCS11_enumerate_keys(PKCS11_TOKEN *token, PKCS11_KEY **keys, unsigned int *nkeys);
int PKCS11_enumerate_keys_hicos(PKCS11_TOKEN *token, PKCS11_KEY **keys, unsigned int *nkeys, int usage);
void pkcs11_destroy_certs(PKCS11_TOKEN *token);
void pkcs11_destroy_keys(PKCS11_TOKEN *token);

PKCS11_CERT *PKCS11_find_certificate(PKCS11_KEY *key);
PKCS11_KEY *PKCS11_find_key(PKCS11_CERT *cert);
PKCS11_KEY *PKCS11_find_Privatekey(PKCS11_CERT *cert);
PKCS11_KEY *PKCS11_find_key_by_label(PKCS11_TOKEN *token, const char *label, int isPrivate);
PKCS11_KEY *PKCS11_find_key_by_id(PKCS11_TOKEN *token, const unsigned char *id, size_t len, int isPrivate);
PKCS11_KEY *PKCS11_find_by_X509Cert(PKCS11_TOKEN *token, X509 *x509, int isPrivate);
PKCS11_KEY *PKCS11_find_by_X509Cert_hicos(PKCS11_TOKEN *token, X509 *x509, int isPrivate, int usage);
/* 0 when both certificates carry the same RSA modulus. */
int PKCS11_findCert_by_X509Cert(PKCS11_TOKEN *token, X509 *a, X509 *b);

int PKCS11_get_key_type(PKCS11_KEY *key);
/* -1 when read, 0 when not. */
int PKCS11_get_key_modulus(PKCS11_KEY *key, BIGNUM **bn);
int PKCS11_get_key_exponent(PKCS11_KEY *key, BIGNUM **bn);
/* Hands out a 4096-byte heap buffer (free()) whatever the result; 1 read, 0 not. */
int PKCS11_get_key_value(PKCS11_KEY *key, unsigned char **buf, size_t *len);
/* Modulus length in bytes, 0 when unreadable. */
int PKCS11_get_key_size(PKCS11_KEY *key);
/* Reads the value of the data object with the label into buf (room for 255
 * bytes; at most 254 are read, so the text stays terminated). -1 when no
 * object carries the label, buf untouched. */
int PKCS11_find_Data_by_label(PKCS11_TOKEN *token, const char *label, char *buf);

/* ---- RSA operations through the token --------------------------------------
 *
 * The contract of a token key as an OpenSSL key:
 * - PKCS11_get_private_key() gives an EVP_PKEY holding an RSA key with the
 *   token key's modulus and public exponent and no private numbers. Its
 *   private operations (PKCS#1 v1.5 signing and decryption, CKM_RSA_PKCS)
 *   run on the token in the slot's session; verification and public
 *   encryption run in software. EVP_PKEY_sign/EVP_PKEY_decrypt,
 *   EVP_DigestSign, RSA_sign and PKCS7 signing and decryption work on it
 *   unchanged. Only PKCS#1 v1.5 padding is supported.
 * - The key record owns the EVP_PKEY (its evp_key): built on first use, the
 *   same object on every later call, released with the key list. Never free
 *   it. Code that keeps it across calls keeps a share of the record
 *   (pkcs11_share_key, p11_share.h) for as long as it uses the EVP_PKEY.
 * - The record travels in the RSA object's ex-data at index 0:
 *   RSA_get_ex_data(EVP_PKEY_get0_RSA(pkey), 0) gives the PKCS11_KEY back,
 *   for code that signs a digest itself with PKCS11_sign().
 * - When the record's token goes away (slot released or described again),
 *   or its list is released while someone still holds a reference to the
 *   EVP_PKEY, private operations fail (queued error, failure result)
 *   instead of reaching a dead token or a released record.
 * - Output buffers hold at least the key size (PKCS11_get_key_size(),
 *   EVP_PKEY_get_size()). */

/* The key's EVP_PKEY (built once, then cached in evp_key), or NULL when its
 * modulus or exponent cannot be read. */
EVP_PKEY *PKCS11_get_private_key(PKCS11_KEY *key);
/* The same object as PKCS11_get_private_key(). */
EVP_PKEY *PKCS11_get_public_key(PKCS11_KEY *key);
/* The library's RSA method for token keys (built on first call, lives for
 * the process). */
RSA_METHOD *PKCS11_get_rsa_method(void);
/* PKCS#1 v1.5 signature of m on the token: m is wrapped in the DigestInfo
 * of the digest type (a NID; NID_md5_sha1 signs 36 bytes as they are).
 * sigret holds the key size. 1 signed (*siglen set), 0 not. */
int PKCS11_sign(int type, const unsigned char *m, unsigned int m_len, unsigned char *sigret, unsigned int *siglen,
                PKCS11_KEY *key);
/* Raw PKCS#1 v1.5 private encryption (RSA_PKCS1_PADDING only): the key size,
 * or -1. */
int PKCS11_private_encrypt(int flen, const unsigned char *from, unsigned char *to, PKCS11_KEY *key, int padding);
/* PKCS#1 v1.5 decryption (RSA_PKCS1_PADDING only): the plaintext length, 0
 * when the module fails (queued), -1 for another padding or a null key. */
int PKCS11_private_decrypt(int flen, const unsigned char *from, unsigned char *to, PKCS11_KEY *key, int padding);
/* Verification never goes to the token: always -1 with "Not supported". */
int PKCS11_verify(int type, const unsigned char *m, unsigned int m_len, const unsigned char *signature,
                  unsigned int siglen, PKCS11_KEY *key);

/* ---- Objects written to the token ------------------------------------------
 *
 * All work in the slot's session (opened when missing). Key-pair generation
 * and certificate storage give the module's CK_RV (its low 32 bits, as a
 * signed int; 0 success) or -1 without a session, and queue nothing; they
 * add no record to the cached lists, so callers drop the lists and list
 * again. Deletions give 0 or -1 (queued) and leave the cached lists as they
 * were. Software key storage lists the keys anew and finds the new key in
 * the new listing; records of the earlier listing stay valid only through a
 * share. */

/* An RSA key pair generated on the token with public exponent 65537, the
 * label on both halves; usage 1 signing, any other key encipherment. The
 * attribute sets follow the card type (v_CardType). */
int PKCS11_generateRSAKey(PKCS11_TOKEN *token, int bits, const char *label, int usage);
/* A certificate object; label and id optional (NULL, or id_len 0). */
int PKCS11_store_certificate(PKCS11_TOKEN *token, const unsigned char *data, unsigned int len, const char *label,
                             const unsigned char *id, size_t id_len);
/* The same with the DER subject and issuer names (each left out when empty). */
int PKCS11_store_certificate2(PKCS11_TOKEN *token, const unsigned char *data, unsigned int len, const char *label,
                              const unsigned char *id, size_t id_len, const unsigned char *subject,
                              unsigned int subject_len, const unsigned char *issuer, unsigned int issuer_len);
/* Destroy the record's object; a record of another token (or of one that
 * is gone) is refused. */
int pkcs11_Del_cert(PKCS11_TOKEN *token, PKCS11_CERT *cert);
int pkcs11_Del_key(PKCS11_TOKEN *token, PKCS11_KEY *key);
/* A software RSA key (private, or its public half) stored on the token and
 * listed as a key record; 0 or -1. */
int PKCS11_store_private_key(PKCS11_TOKEN *token, EVP_PKEY *pk, const char *label, const unsigned char *id,
                             size_t id_len);
int PKCS11_store_public_key(PKCS11_TOKEN *token, EVP_PKEY *pk, const char *label, const unsigned char *id,
                            size_t id_len);
/* An RSA key (algorithm EVP_PKEY_RSA only) made in software and stored on the
 * token, both halves; 0 or -1. */
int PKCS11_generate_key(PKCS11_TOKEN *token, int algorithm, int bits, const char *label, const unsigned char *id,
                        size_t id_len);

#ifdef __cplusplus
}
#endif

#endif
