#pragma once
// The bank's signed-and-enveloped document, shared by the token and PFX
// back-ends: the checks made on the message before it is opened, the check
// of the bank's signature over what came out, and the saving, showing and
// forgetting of the decrypted document. The document is never logged.
#include <string>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "orvane/OpenSslPtr.h"

namespace bankpdf {

using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;

// The page's text without blanks at its ends and without line breaks.
std::string base64Body(const char* text);

// A message that passed the checks made before it is opened.
struct CheckedMessage {
    Pkcs7Ptr p7;
    PKCS7_SIGNER_INFO* signer = nullptr;
    X509* certificate = nullptr;
    int code = 0;
};

// Base64 of DER (else 8000), signed-and-enveloped (else 5042), with the
// signer's certificate enclosed, named by issuer and serial (else 5059),
// encrypted with triple DES (else 32840): each in turn.
CheckedMessage checkMessage(const std::string& base64Text);

// 0 when the bank's signature over the decrypted content verifies, else 5059.
int checkBankSignature(const CheckedMessage& message, const unsigned char* content, int length);

// The decrypted document (Base64) written where the user confirms in the
// folder window; savedPath is set, or emptied on failure: 0, 36886, 36938
// or 5070.
int saveDocument(const std::string& decryptedPdf, std::string& savedPath);
// The saved file handed to the default viewer: 0 or 36928.
int showDocument(const std::string& savedPath);
// Both forgotten, the file staying on disk: 0, or 36937 when nothing was saved.
int forgetDocument(std::string& decryptedPdf, std::string& savedPath);

} // namespace bankpdf
