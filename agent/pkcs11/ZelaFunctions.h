#pragma once
// The functions of libZELACrypto that the token back-end binds by name, in
// the order they are looked up. A name the loaded library does not export
// stays null, and so does every name when the library did not load: each
// caller tests its pointer before the call. Their types come from the
// library's own declarations, so a changed signature does not compile here.
//
// Texts marked "new" in those declarations are malloc()ed by the library and
// released by the caller with free(); every other text belongs to the library
// and stays valid until its next call that writes it.
#include "LibraryHandle.h"
#include "api/zela_api.h"
#include "base64.h"
#include "ifxsign_api.h"

using ZelaText = const char*;
using ZelaNewText = char*;
using ZelaBytes = const unsigned char*;

// X(name)
#define ORVANE_ZELA_FUNCTIONS(X)                                             \
    /* Triple DES, hashing, enveloping and card information */               \
    X(ZELA_SymEncrypt)                                                       \
    X(ZELA_SymDecrypt)                                                       \
    X(ZELA_GetSymEncryptedData)                                              \
    X(ZELA_GetSymDecryptedData)                                              \
    X(ZELA_Hash)                                                             \
    X(ZELA_HashFile)                                                         \
    X(ZELA_GetHashedData)                                                    \
    X(ZELA_CertEncrypt)                                                      \
    X(ZELA_GetCertEncryptedData)                                             \
    X(ZELA_GetZELACardSN)                                                    \
    X(ZELA_GetZELACardType)                                                  \
    /* Verification, certificate request and import */                       \
    X(ZELA_GetVerifiedContent)                                               \
    X(ZELA_GetVerifiedCertB64)                                               \
    X(ZELA_GetVerifiedCertSerial)                                            \
    X(ZELA_GetVerifiedCertSubject)                                           \
    X(ZELA_GetVerifiedCertIssuer)                                            \
    X(ZELA_GetVerifiedCertNotBefore)                                         \
    X(ZELA_GetVerifiedCertNotAfter)                                          \
    X(ZELA_VerifyPKCS7)                                                      \
    X(ZELA_ImportCert)                                                       \
    X(ZELA_MakePKCS10)                                                       \
    X(ZELA_GetBase64CSR)                                                     \
    X(ZELA_GetBase64MAC)                                                     \
    /* Token, login, selection and signing */                                \
    X(ZELA_SetTokenType)                                                     \
    X(ZELA_GetCardStatus)                                                    \
    X(ZELA_Login)                                                            \
    X(ZELA_Decrypt_SignAndEnveloped)                                         \
    X(ZELA_SelectCert)                                                       \
    X(ZELA_GetErrorCode)                                                     \
    X(ZELA_SignPKCS1)                                                        \
    X(ZELA_SignHashPKCS1)                                                    \
    X(ZELA_SignPkcs1Hashed)                                                  \
    X(ZELA_SignPKCS7)                                                        \
    X(ZELA_GetZELAPKICardInfo)                                               \
    X(ZELA_GetErrorMsg)                                                      \
    X(ZELA_GetCardType)                                                      \
    X(ZELA_Logout)                                                           \
    /* Texts of the selected certificate and the signatures */               \
    X(ZELA_GetCertFinger)                                                    \
    X(ZELA_GetGPKICardNo)                                                    \
    X(ZELA_GetSelectedCertB64)                                               \
    X(ZELA_GetSelectedCertSerial)                                            \
    X(ZELA_GetSelectedCertSubject)                                           \
    X(ZELA_GetSelectedCertIssuer)                                            \
    X(ZELA_GetSelectedCertNotBefore)                                         \
    X(ZELA_GetSelectedCertNotAfter)                                          \
    X(ZELA_GetSelectedCertCN)                                                \
    X(ZELA_GetHiCertType)                                                    \
    X(ZELA_GetHiCertTailCitizenID)                                           \
    X(ZELA_GetHiCertUniformOrganizationID)                                   \
    X(ZELA_GetCardPriSec)                                                    \
    X(ZELA_GetPKCS1Data)                                                     \
    X(ZELA_GetPKCS7Data)                                                     \
    /* XML signature, base64 and the opened message */                       \
    X(IFXSign1)                                                              \
    X(retIFXSign1XML)                                                        \
    X(retIFXSign2XML)                                                        \
    X(retSignatureInfoHash)                                                  \
    X(IFXSign2)                                                              \
    X(base64_decode)                                                         \
    X(base64_encode)                                                         \
    X(ZELA_GetSignAndEnveloped_DecryptData)                                  \
    X(ZELA_GetSignAndEnveloped_DecryptDataLen)                               \
    X(ZELA_GetHiCertCaName)                                                  \
    X(ZELA_GetHiCertSubjectTypeDiz)                                          \
    X(ZELA_GetHiCertSubjectTypeEng)                                          \
    /* Engine error, IV ciphers, PIN, card texts and the certificate list */ \
    X(PresetError)                                                           \
    X(SymEncrypt2)                                                           \
    X(SymDecrypt2)                                                           \
    X(ZELA_ChangePIN)                                                        \
    X(GetCardSerial)                                                         \
    X(GetBasicData)                                                          \
    X(SelectCertAll)                                                         \
    X(ZELA_GetCardCertCount)                                                 \
    X(getCert)                                                               \
    X(setCert)                                                               \
    X(ClearExpiedCert)

struct ZelaFunctions {
#define ORVANE_ZELA_DECLARE(name) decltype(&::name) name = nullptr;
    ORVANE_ZELA_FUNCTIONS(ORVANE_ZELA_DECLARE)
#undef ORVANE_ZELA_DECLARE

    // Looks every name up in the library (all null for an invalid handle).
    static ZelaFunctions bind(const LibraryHandle& library);
};
