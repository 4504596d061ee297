// Extensions, general names, names and policy qualifiers as the plain
// values callers read: bytes in a CryptBlob, or trees of named entries.
#ifndef DIALOGHOST_TOOLKIT_QZCRYPTEXTENSION_H
#define DIALOGHOST_TOOLKIT_QZCRYPTEXTENSION_H

#include "toolkit/QZXCrypt.h"

#include <openssl/x509v3.h>

#include <cstdint>

// The value of an extension: bytes or a list, by the extension's type
// (qzxExtensionGivesList tells which).
union QzxExtensionValue {
    CryptBlob blob;
    CryptAttributes list;
};
bool qzxExtensionGivesList(int nid);

uint32_t qzxCryptGetExtensionValue(X509_EXTENSION* extension, QzxExtensionValue* out, int* critical);
uint32_t GetGeneralName(const GENERAL_NAMES* names, CryptAttributes* out);
uint32_t GetX509Name(const X509_NAME* name, CryptAttributes* out);
uint32_t qzxCryptGetPolicyQualifyInfo(const STACK_OF(POLICYQUALINFO) * qualifiers, CryptAttributes* out);
uint32_t qzxCryptGetUnKnownOIDExtensionValue(X509_EXTENSION* extension, const char* identifier, CryptBlob* out);
uint32_t qzxCryptGetOCSPExtensionValue(X509_EXTENSION* extension, CryptBlob* out, int* critical);

#endif
