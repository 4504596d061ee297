#pragma once
// The functions of libZELACrypto that the token back-end binds by name, in
// the order they are looked up. A name the loaded library does not export
// stays null, and so does every name when the library did not load: each
// caller tests its pointer before the call.
//
// Texts marked "new" are malloc()ed by the library and released by the
// caller with free(); every other text belongs to the library and stays valid
// until its next call that writes it.
#include <type_traits>

#include "LibraryHandle.h"

using ZelaText = const char*;
using ZelaNewText = char*;
using ZelaBytes = const unsigned char*;

// X(name, function type)
#define ORVANE_ZELA_FUNCTIONS(X)                                                          \
    /* Triple DES, hashing, enveloping and card information */                           \
    X(ZELA_SymEncrypt, int(ZelaBytes key, ZelaBytes data, int length))                   \
    X(ZELA_SymDecrypt, int(ZelaBytes key, const char* base64Data))                       \
    X(ZELA_GetSymEncryptedData, ZelaText())                                              \
    X(ZELA_GetSymDecryptedData, ZelaText())                                              \
    X(ZELA_Hash, int(ZelaBytes data, int length, int algorithm))                         \
    X(ZELA_HashFile, int(const char* path, int unused))                                  \
    X(ZELA_GetHashedData, ZelaText())                                                    \
    X(ZELA_CertEncrypt, int(const char* base64Cert, ZelaBytes data, int length))         \
    X(ZELA_GetCertEncryptedData, ZelaText())                                             \
    X(ZELA_GetZELACardSN, ZelaText())                                                    \
    X(ZELA_GetZELACardType, ZelaText())                                                  \
    /* Verification, certificate request and import */                                   \
    X(ZELA_GetVerifiedContent, ZelaText())                                               \
    X(ZELA_GetVerifiedCertB64, ZelaText())                                               \
    X(ZELA_GetVerifiedCertSerial, ZelaText())                                            \
    X(ZELA_GetVerifiedCertSubject, ZelaText())                                           \
    X(ZELA_GetVerifiedCertIssuer, ZelaText())                                            \
    X(ZELA_GetVerifiedCertNotBefore, ZelaText())                                         \
    X(ZELA_GetVerifiedCertNotAfter, ZelaText())                                          \
    X(ZELA_VerifyPKCS7, int(const char* base64SignedData))                               \
    X(ZELA_ImportCert, int(const char* certificate, const char* second))                 \
    X(ZELA_MakePKCS10, int(int usage, int keyBits, const char* commonName))              \
    X(ZELA_GetBase64CSR, ZelaText())                                                     \
    X(ZELA_GetBase64MAC, ZelaText())                                                     \
    /* Token, login, selection and signing */                                            \
    X(ZELA_SetTokenType, int(int type, const char* moduleList))                          \
    X(ZELA_GetCardStatus, int())                                                         \
    X(ZELA_Login, int(const char* pin, const char* pfxPath))                             \
    X(ZELA_Decrypt_SignAndEnveloped, int(const char* base64Message))                     \
    X(ZELA_SelectCert, int(int usage))                                                   \
    X(ZELA_GetErrorCode, int())                                                          \
    X(ZELA_SignPKCS1, int(ZelaBytes data, int length))                                   \
    X(ZELA_SignHashPKCS1, int(ZelaBytes digest, int length))                             \
    X(ZELA_SignPkcs1Hashed, int(ZelaBytes digest, int length))                           \
    X(ZELA_SignPKCS7, int(ZelaBytes data, int length))                                   \
    X(ZELA_GetZELAPKICardInfo, int())                                                    \
    X(ZELA_GetErrorMsg, ZelaText())                                                      \
    X(ZELA_GetCardType, int())                                                           \
    X(ZELA_Logout, int())                                                                \
    /* Texts of the selected certificate and the signatures */                           \
    X(ZELA_GetCertFinger, ZelaText())                                                    \
    X(ZELA_GetGPKICardNo, ZelaNewText())                                                 \
    X(ZELA_GetSelectedCertB64, ZelaText())                                               \
    X(ZELA_GetSelectedCertSerial, ZelaText())                                            \
    X(ZELA_GetSelectedCertSubject, ZelaText())                                           \
    X(ZELA_GetSelectedCertIssuer, ZelaText())                                            \
    X(ZELA_GetSelectedCertNotBefore, ZelaText())                                         \
    X(ZELA_GetSelectedCertNotAfter, ZelaText())                                          \
    X(ZELA_GetSelectedCertCN, ZelaText())                                                \
    X(ZELA_GetHiCertType, ZelaText())                                                    \
    X(ZELA_GetHiCertTailCitizenID, ZelaText())                                           \
    X(ZELA_GetHiCertUniformOrganizationID, ZelaText())                                   \
    X(ZELA_GetCardPriSec, ZelaText())                                                    \
    X(ZELA_GetPKCS1Data, ZelaText())                                                     \
    X(ZELA_GetPKCS7Data, ZelaText())                                                     \
    /* XML signature, base64 and the opened message */                                   \
    X(IFXSign1, int(const char* message, const char* idList, const char* signatureId))   \
    X(retIFXSign1XML, ZelaText())                                                        \
    X(retIFXSign2XML, ZelaText())                                                        \
    X(retSignatureInfoHash, ZelaText())                                                  \
    X(IFXSign2, int(const char* message, const char* signature, const char* issuer,      \
                    const char* serial, const char* subject, const char* certificate))   \
    X(base64_decode, int(unsigned char* dst, int* dlen, ZelaBytes src, int slen))        \
    X(base64_encode, int(unsigned char* dst, int* dlen, ZelaBytes src, int slen))        \
    X(ZELA_GetSignAndEnveloped_DecryptData, ZelaBytes())                                 \
    X(ZELA_GetSignAndEnveloped_DecryptDataLen, int())                                    \
    X(ZELA_GetHiCertCaName, ZelaText())                                                  \
    X(ZELA_GetHiCertSubjectTypeDiz, ZelaText())                                          \
    X(ZELA_GetHiCertSubjectTypeEng, ZelaText())                                          \
    /* Engine error, IV ciphers, PIN, card texts and the certificate list */             \
    X(PresetError, void(int code, const char* text))                                     \
    X(SymEncrypt2, int(ZelaBytes key, ZelaBytes data, ZelaBytes iv, int length))         \
    X(SymDecrypt2, int(ZelaBytes key, const char* base64Data, ZelaBytes iv))             \
    X(ZELA_ChangePIN, int(const char* oldPin, const char* newPin))                       \
    X(GetCardSerial, ZelaNewText())                                                      \
    X(GetBasicData, ZelaNewText())                                                       \
    X(SelectCertAll, int(int usage))                                                     \
    X(ZELA_GetCardCertCount, int())                                                      \
    X(getCert, int(int index))                                                           \
    X(setCert, int(int index))                                                           \
    X(ClearExpiedCert, int())

struct ZelaFunctions {
#define ORVANE_ZELA_DECLARE(name, type) std::add_pointer_t<type> name = nullptr;
    ORVANE_ZELA_FUNCTIONS(ORVANE_ZELA_DECLARE)
#undef ORVANE_ZELA_DECLARE

    // Looks every name up in the library (all null for an invalid handle).
    static ZelaFunctions bind(const LibraryHandle& library);
};
