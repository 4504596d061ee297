/* PKCS#7 messages beside signing: verification of signed data, enveloped
 * data for a recipient certificate (three-key triple DES), and the opening
 * of signed-and-enveloped and enveloped data with a token key.
 *
 * Conventions as in engine.h: engine codes, the engine error pair, "new"
 * results malloc()ed for the caller to free(). */
#ifndef ORVANE_ZELA_ENGINE_PKCS7_MSG_H
#define ORVANE_ZELA_ENGINE_PKCS7_MSG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Verifies a base64 SignedData with exactly one signer against the signer
 * certificate it carries (no chain is checked). caCert, when 3 characters
 * or longer, must be a base64 certificate but is not used otherwise. With
 * detached set the signature covers data (dataLength bytes); otherwise the
 * message's own content goes to *content (new, two zero bytes after it)
 * and *contentLength. *signer = new base64 DER of the signer certificate.
 * 0, 0x9022, 0x9024 or 0x900F. */
int interPKCS7Verify(const char *message, const char *caCert, const char *unused, int detached,
                     const unsigned char *data, int dataLength, unsigned char **content, int *contentLength,
                     char **signer);

/* *out = new base64 EnvelopedData of the data for the base64 certificate:
 * DES-EDE3-CBC content, the content key under the certificate's RSA key
 * (PKCS#1 v1.5). 0, 0x9024 or 0x8012. */
int PKCS7Encrypt(const char *cert, const unsigned char *data, int length, char **out);

/* Opens a base64 signed-and-enveloped message addressed to a certificate of
 * the selected token, with that certificate's key on the token. *out = new
 * plaintext with one zero byte after it; *outLength = its length. The
 * signer information is not checked here. 0, 0x8001, 0x8014, 0x8016,
 * 0x8017, 0x8048, 5055 (certificate expired) or 5056 (not yet valid). */
int PKCS7Decrypt_SignAndEnveloped(const char *message, unsigned char **out, int *outLength);

/* The same for a base64 EnvelopedData: only its first recipient is looked
 * for, and the certificate's validity is not checked. 0, 0x8001, 0x8004,
 * 0x8014, 0x8015, 0x8016, 0x8017 or 0x8048. */
int PKCS7Decrypt(const char *message, unsigned char **out, int *outLength);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace zela {

struct VerifiedMessage {
    std::vector<unsigned char> content; // empty for detached data
    std::string signer;                 // base64 DER of the signer certificate
};

int verifyPkcs7(const char *message, const char *caCert, bool detached, const unsigned char *data, int dataLength,
                VerifiedMessage &out);
int envelope(const char *cert, const unsigned char *data, int length, std::string &out);
int openSignedAndEnveloped(const char *message, std::vector<unsigned char> &plaintext);
int openEnveloped(const char *message, std::vector<unsigned char> &plaintext);

} // namespace zela
#endif

#endif
