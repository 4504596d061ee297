/* The exported token functions of libZELACrypto that the agent and the Java
 * bridge bind by name.
 *
 * Every operation that does work follows one frame: the API code is set to
 * 0, one engine operation runs, its result becomes the API code and the
 * engine's message the API message (ZELA_GetErrorCode, ZELA_GetErrorMsg).
 * Getters read state and touch no error. Texts handed out as "new" are
 * malloc()ed and released by the caller with free(); other texts belong to
 * the library and stay valid until the next call that writes them. */
#ifndef ORVANE_ZELA_API_H
#define ORVANE_ZELA_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error state ------------------------------------------------------------ */

int ZELA_GetErrorCode(void);
const char *ZELA_GetErrorMsg(void);
/* Sets the engine's pair (not the API's); callers use (0, "") to empty it. */
void PresetError(int code, const char *text);

/* ---- Token type, module list and card ---------------------------------------- */

/* type 1: a PKCS#12 file stands in for the token; any other: PKCS#11.
 * moduleList: comma-separated module paths, each checked: 0 or 8001. */
int ZELA_SetTokenType(int type, const char *moduleList);
/* 0 a token found and selected; 1 none; 2 for token type 1. */
int ZELA_GetCardStatus(void);
/* 0 a token found in that reader and selected; 0x9000 otherwise. */
int ZELA_GetCardStatus4ReaderName(const char *readerName);
/* 1 HiCOS, 2 the maker's or another "PKCS11" module, 3 other, 4 eToken,
 * 6 GTTknP11. */
int ZELA_GetCardType(void);
/* New text: the PC/SC reader names joined by ", "; empty on any failure. */
char *ZELA_GetReaderList(void);
/* 1 when PC/SC lists a reader. */
int ZELA_GetPCSCReaderStatus(void);

const char *TokenGetModel(void);
const char *TokenGetLabel(void);
const char *TokenGetSerial(void);
/* New texts: the card number (empty for card type 2). */
char *ZELA_GetGPKICardNo(void);
char *GetCardSerial(void);
int ZELA_GetZELAPKICardInfo(void);
const char *ZELA_GetZELACardSN(void);
const char *ZELA_GetZELACardType(void);
/* New text: the token's "BasicData" object. */
char *GetBasicData(void);
int ReInitToken(void);

/* ---- Login, logout and PIN ------------------------------------------------ */

/* For token type 1 the PIN is the password of the PKCS#12 file at pfxPath. */
int ZELA_Login(const char *pin, const char *pfxPath);
/* Also unloads the module: the next use starts with ZELA_GetCardStatus. */
int ZELA_Logout(void);
int ZELA_ChangePIN(const char *oldPin, const char *newPin);

/* ---- Hashing ----------------------------------------------------------------- */

/* algorithm 1: SHA-1; any other: SHA-256. The base64 digest goes to
 * ZELA_GetHashedData(). */
int ZELA_Hash(const unsigned char *data, int length, int algorithm);
int ZELA_HashFile(const char *path, int unused);
/* Null before the first digest. */
const char *ZELA_GetHashedData(void);

/* ---- Certificate texts ------------------------------------------------------- */

/* Fields of the selected certificate (empty before the first selection);
 * dates are 14 digits of the certificate time in UTC+8. */
const char *ZELA_GetSelectedCertB64(void);
const char *ZELA_GetSelectedCertSerial(void);
const char *ZELA_GetSelectedCertSubject(void);
const char *ZELA_GetSelectedCertIssuer(void);
const char *ZELA_GetSelectedCertNotBefore(void);
const char *ZELA_GetSelectedCertNotAfter(void);
const char *ZELA_GetSelectedCertCN(void);
/* Base64 of the SHA-1 digest of the selected certificate's DER. */
const char *ZELA_GetCertFinger(void);

/* Parses a base64 DER certificate into the verified-certificate fields and
 * the attribute pairs. */
int ZELA_ParserCert(const char *base64Cert);
const char *ZELA_GetVerifiedCertB64(void);
const char *ZELA_GetVerifiedCertSerial(void);
const char *ZELA_GetVerifiedCertSubject(void);
const char *ZELA_GetVerifiedCertIssuer(void);
const char *ZELA_GetVerifiedCertNotBefore(void);
const char *ZELA_GetVerifiedCertNotAfter(void);

/* The subject directory attributes of the last parsed certificate (empty
 * texts before the first ZELA_SetTokenType). */
const char *ZELA_GetCHTSDAField1Type(void);
const char *ZELA_GetCHTSDAField2Type(void);
const char *ZELA_GetCHTSDAField3Type(void);
const char *ZELA_GetCHTSDAField1Value(void);
const char *ZELA_GetCHTSDAField2Value(void);
const char *ZELA_GetCHTSDAField3Value(void);
/* Attribute 1: the certificate type; 2: the citizen-ID tail; 3: the uniform
 * organisation ID. */
const char *ZELA_GetHiCertType(void);
const char *ZELA_GetHiCertTailCitizenID(void);
const char *ZELA_GetCardPriSec(void);
const char *ZELA_GetHiCertUniformOrganizationID(void);
/* The authority and subject type of the certificate type; empty when the
 * type is not known. */
const char *ZELA_GetHiCertCaName(void);
const char *ZELA_GetHiCertSubjectTypeDiz(void);
const char *ZELA_GetHiCertSubjectTypeEng(void);

/* ---- Certificate selection ----------------------------------------------------- */

/* Selects the newest certificate of the usage (1 signing, 2 key
 * encipherment) and its key, and reads its texts. */
int ZELA_SelectCert(int usage);
/* Lists the usable certificates of the usage; then getCert(i) reads entry i
 * into the selected-certificate texts and setCert(i) also selects it. These
 * three return the engine's code and leave the API error pair alone. */
int SelectCertAll(int usage);
int getCert(int index);
int setCert(int index);
int ZELA_GetCardCertCount(void);
/* Tidies the token; always 0 (failures only in the engine pair). */
int ClearExpiedCert(void);

/* ---- Signing with the selected certificate ------------------------------------ */

int ZELA_SignPKCS7(const unsigned char *data, int length);
int ZELA_SignPKCS1(const unsigned char *data, int length);
/* digest of 20, 32, 48 or 64 bytes */
int ZELA_SignHashPKCS1(const unsigned char *digest, int length);
int ZELA_SignPkcs1Hashed(const unsigned char *digest, int length);
/* bytes: the key's size, already padded */
int ZELA_SignRawData(const unsigned char *bytes, int length);
int ZELA_SignPKCS7ByFile(void);
/* Base64 results; empty texts before the first signature. */
const char *ZELA_GetPKCS7Data(void);
const char *ZELA_GetPKCS1Data(void);
const char *ZELA_GetPKCS1HashedData(void);

/* ---- Certificate request and import on the token -------------------------- */

/* A key pair of bits (1024 or 2048) for usage (1 signing, any other key
 * encipherment) generated on the token and a PKCS#10 request for
 * CN=commonName signed with it; the texts go to ZELA_GetBase64CSR() and
 * ZELA_GetBase64MAC(). Afterwards no certificate is selected. */
int ZELA_MakePKCS10(int usage, int bits, const char *commonName);
/* The last request's base64 DER, and the base64 of the last 8 bytes of its
 * key's value; empty texts before the first request. */
const char *ZELA_GetBase64CSR(void);
const char *ZELA_GetBase64MAC(void);
/* Stores the base64 certificate (or the end-entity certificate of a base64
 * PKCS#7 chain) next to its private key; second: empty, or the base64 of 8
 * bytes stored after the certificate. Afterwards no certificate is
 * selected. */
int ZELA_ImportCert(const char *base64Cert, const char *second);

/* ---- PKCS#7 verification, enveloping and opening ------------------------- */

/* Verifies a base64 SignedData with one signer against the certificate it
 * carries (no chain check). On success the content (base64) goes to
 * ZELA_GetVerifiedContent() and the signer's fields to the verified
 * certificate getters; a failure leaves them as they were. */
int ZELA_VerifyPKCS7(const char *base64Message);
/* Null before the first successful verification. */
const char *ZELA_GetVerifiedContent(void);
/* An EnvelopedData (DES-EDE3-CBC) of the data for the base64 certificate,
 * in base64 through ZELA_GetCertEncryptedData() (null before the first). */
int ZELA_CertEncrypt(const char *base64Cert, const unsigned char *data, int length);
const char *ZELA_GetCertEncryptedData(void);
/* Opens a base64 signed-and-enveloped message with the key of the token
 * certificate it is addressed to. The plaintext (with one zero byte after
 * it) and its length are emptied first and filled on success; the signer
 * is not checked here. */
int ZELA_Decrypt_SignAndEnveloped(const char *base64Message);
const unsigned char *ZELA_GetSignAndEnveloped_DecryptData(void);
int ZELA_GetSignAndEnveloped_DecryptDataLen(void);

/* ---- Triple DES ------------------------------------------------------------------ */

/* DES-EDE3-CBC with PKCS#7 padding under key (24 bytes), IV 8 zero bytes.
 * Encryption takes length bytes of data; decryption a base64 ciphertext.
 * Results are base64 (the plaintext too), null before the first. */
int ZELA_SymEncrypt(const unsigned char *key, const unsigned char *data, int length);
int ZELA_SymDecrypt(const unsigned char *key, const char *base64Data);
const char *ZELA_GetSymEncryptedData(void);
const char *ZELA_GetSymDecryptedData(void);
/* The same with an IV of 8 bytes; they return the engine's code and leave
 * the API error pair alone. */
int SymEncrypt2(const unsigned char *key, const unsigned char *data, const unsigned char *iv, int length);
int SymDecrypt2(const unsigned char *key, const char *base64Data, const unsigned char *iv);

#ifdef __cplusplus
}
#endif

#endif
