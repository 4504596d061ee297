#pragma once
// The two phases of the XML signature as callers outside the library see
// them (no libxml2 types).

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero: RSA-SHA256 with SHA-256 digests; zero: RSA-SHA1 with SHA-1 digests.
extern int hash_type;

// message: the XML text; idList: comma-separated values of the Id attributes
// to reference (empty items are skipped); signatureId: Id of the new ds:Signature.
// Returns 0, or -11 (not well-formed) to -17 (SignedInfo digest failed).
int IFXSign1(const char* message, const char* idList, const char* signatureId);
// Base64 digest of the canonical ds:SignedInfo from the last phase 1.
const char* retSignatureInfoHash(void);
// The message of the last successful phase 1, UTF-8 with an XML declaration.
const char* retIFXSign1XML(void);

// message: the text of retIFXSign1XML(); the other five texts are written as
// the text of ds:SignatureValue, ds:X509IssuerName, ds:X509SerialNumber,
// ds:X509SubjectName and ds:X509Certificate. Returns 0, -11 (not well-formed)
// or -18 (the message has not exactly one ds:SignatureValue).
int IFXSign2(const char* message, const char* signatureValue, const char* issuerName, const char* serialNumber,
             const char* subjectName, const char* certificate);
// The message of the last successful phase 2.
const char* retIFXSign2XML(void);

#ifdef __cplusplus
}
#endif
