#pragma once
// The functions of libZELACrypto that the PFX back-end binds by name, in the
// order they are looked up: the PFX functions, the last-error text, the XML
// signature, triple DES and encryption for a certificate, and the engine's
// module initialiser, which loads the library's OpenSSL tables that its
// triple DES and encryption insist on. A name the loaded
// library does not export stays null, and so does every name when the
// library did not load: each caller tests its pointer before the call. The
// types come from the library's own declarations.
#include "LibraryHandle.h"
#include "api/zela_api.h"
#include "engine/engine.h"
#include "ifxsign_api.h"
#include "pfx/pfx.h"

// X(name)
#define ORVANE_PFX_FUNCTIONS(X)  \
    X(PFX_MakePKCS10)            \
    X(PFX_MakePKCS102)           \
    X(PFX_getErrorCode)          \
    X(PFX_getPfxSize)            \
    X(PFX_CreateDerPfx)          \
    X(PFX_CreateDerPfx2)         \
    X(PFX_LoadDerPfx)            \
    X(PFX_ChangePfxPwd)          \
    X(PFX_PKCS7Sign)             \
    X(PFX_PKCS1Sign)             \
    X(PFX_PKCS1SignFromHash)     \
    X(PFX_getX509Version)        \
    X(PFX_ExportMobileFromPfx)   \
    X(PFX_getErrorMsg)           \
    X(PFX_getPfx)                \
    X(PFX_getPKCS1Data)          \
    X(PFX_getDerCert)            \
    X(PFX_getPKCS7Data)          \
    X(PFX_getX509Base64Cert)     \
    X(PFX_getBase64PKCS10)       \
    X(PFX_getX509Subject)        \
    X(PFX_getX509Issuer)         \
    X(PFX_getX509Serial)         \
    X(PFX_getX509Notbefore)      \
    X(PFX_getX509Notafter)       \
    X(PFX_getX509PublicKey)      \
    X(PFX_getX509CommonName)     \
    X(PFX_getMobileCert)         \
    X(PFX_signclean)             \
    X(PFX_getX509Cert)           \
    X(PFX_parseEEX509CN)         \
    X(PFX_getEEX509CN)           \
    X(ZELA_GetErrorMsg)          \
    X(retSignatureInfoHash)      \
    X(IFXSign1)                  \
    X(IFXSign2)                  \
    X(retIFXSign1XML)            \
    X(retIFXSign2XML)            \
    X(ZELA_SymEncrypt)           \
    X(SymEncrypt2)               \
    X(ZELA_SymDecrypt)           \
    X(SymDecrypt2)               \
    X(ZELA_CertEncrypt)          \
    X(ZELA_GetSymEncryptedData)  \
    X(ZELA_GetSymDecryptedData)  \
    X(ZELA_GetCertEncryptedData) \
    X(interinitialize)

struct PfxFunctions {
#define ORVANE_PFX_DECLARE(name) decltype(&::name) name = nullptr;
    ORVANE_PFX_FUNCTIONS(ORVANE_PFX_DECLARE)
#undef ORVANE_PFX_DECLARE

    // Looks every name up in the library (all null for an invalid handle).
    static PfxFunctions bind(const LibraryHandle& library);
};
