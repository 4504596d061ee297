/* Error reporting of the PKCS#11 client layer.
 *
 * Failures go onto OpenSSL's per-thread error queue under library 128
 * ("PKCS11 library"). The reason of an entry is either the module's CK_RV
 * (its low 12 bits) or one of the layer's own codes below; the function code
 * says which operation failed.
 *
 * OpenSSL 3 packs codes as library << 23 | reason and keeps no function
 * codes, so the function travels as the entry's function text and
 * PKCS11_get_error() rebuilds the classic packing
 *     0x80000000 | function << 12 | reason
 * together with the text "error:%08lX:PKCS11 library:<function>:<reason>". */
#ifndef ORVANE_P11_ERR_H
#define ORVANE_P11_ERR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ERR_LIB_PKCS11 128

/* Function codes. */
enum {
    P11_F_CTX_LOAD = 0x1,
    P11_F_ENUM_SLOTS = 0x2,
    P11_F_CHECK_TOKEN = 0x3,
    P11_F_OPEN_SESSION = 0x4,
    P11_F_LOGIN = 0x5,
    P11_F_ENUM_KEYS = 0x6,
    P11_F_GET_KEY = 0x7,
    P11_F_RSA_DECRYPT = 0x8,
    P11_F_RSA_ENCRYPT = 0x9,
    P11_F_RSA_SIGN = 0xa,
    P11_F_RSA_VERIFY = 0xb,
    P11_F_ENUM_CERTS = 0xc,
    P11_F_INIT_TOKEN = 0xd,
    P11_F_INIT_PIN = 0xe,
    P11_F_LOGOUT = 0xf,
    P11_F_STORE_PRIVATE_KEY = 0x10,
    P11_F_GENERATE_KEY = 0x11,
    P11_F_STORE_PUBLIC_KEY = 0x12,
    P11_F_STORE_CERTIFICATE = 0x13,
    P11_F_SEED_RANDOM = 0x14,
    P11_F_GENERATE_RANDOM = 0x15,
    P11_F_CHANGE_PIN = 0x16,
    P11_F_GET_ATTRIBUTE = 0x28,
    P11_F_FIND_TOKEN = 0x32,
    P11_F_DELETE_OBJECT = 0x36
};

/* The layer's own reason codes; every other reason is a CK_RV. */
enum {
    P11_R_LOAD_MODULE_ERROR = 0x401,
    P11_R_MODULE_ALREADY_LOADED = 0x402,
    P11_R_SYMBOL_NOT_FOUND = 0x403,
    P11_R_NOT_SUPPORTED = 0x404,
    P11_R_NO_SESSION = 0x405,
    P11_R_KEYGEN_FAILED = 0x406,
    P11_R_NO_TOKEN = 0x407,
    P11_R_X509_REQ_NEW_ERROR = 0x408,
    P11_R_NO_CERT = 0x409,
    P11_R_NO_TOKEN_SELECTED = 0x40a,
    P11_R_NO_SLOTS = 0x40b,
    P11_R_NO_INIT_LIBRARY = 0x40c,
    P11_R_CERT_INVALID = 0x40d
};

/* Registers the library name and the reason texts with OpenSSL; only the
 * first call in the process does anything. */
void ERR_load_PKCS11_strings(void);

/* Queues one entry. Use the P11err() macro, which adds the source position. */
void pkcs11_put_error(int function, unsigned long reason, const char *file, int line);
#define P11err(function, reason) pkcs11_put_error((function), (reason), __FILE__, __LINE__)

/* The text of a function code or reason code, or NULL when it has none. */
const char *pkcs11_function_text(int function);
const char *pkcs11_reason_text(unsigned long reason);

/* Takes the oldest entry off the thread's error queue. Entries of this layer
 * come back in the classic packing (0x800050A0 for a wrong PIN at login) and
 * with the classic text; other entries keep OpenSSL's own code and text. An
 * empty queue gives 0 and OpenSSL's text for code 0. The text is always
 * NUL-terminated when len > 0. */
unsigned long PKCS11_get_error(char *text, size_t len);

#ifdef __cplusplus
}
#endif

#endif
