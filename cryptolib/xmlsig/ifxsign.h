#pragma once
// Two-phase XML signature of bank messages (IFX or BOP). Phase 1 digests the
// elements named by their Id attribute, places a ds:Signature with its
// SignedInfo in the message and gives the base64 digest of the canonical
// SignedInfo; the caller signs that digest with PKCS#1 v1.5 elsewhere and
// phase 2 writes the signature value and the signer's certificate fields.
// Results are process-wide and replaced by the next successful call; callers
// make one call at a time.

#include "ifxsign_api.h"

#include <libxml/tree.h>

#ifdef __cplusplus
extern "C" {
#endif

// The steps of the two phases.

// Room for a digest text written by the two Calc functions (the base64 of a
// SHA-256 digest and its NUL).
enum { IFX_DIGEST_TEXT_ROOM = 45 };

// The empty ds:Signature for a signature Id, or null when the Id does not
// make well-formed XML. The caller frees the document.
xmlDocPtr CreateSignatureDoc(const char* signatureId);
// One ds:Reference to "#" + id with its digest, or null. The fragment leaves the
// ds prefix undeclared; under ds:SignedInfo it serialises with the same names.
xmlDocPtr CreateSignatureReferenceDoc(const char* id, const char* digest);
// Appends a copy of the reference to the skeleton's single ds:SignedInfo; 0 or -1.
int AppendSignatureReferenceNode(xmlDocPtr skeleton, xmlDocPtr reference);
// Appends a copy of the skeleton's root to the single IFX element, else to the
// single BOP element; 0 or -1.
int AppendDocSignatureNode(xmlDocPtr message, xmlDocPtr skeleton);
// Replaces the content of the single element of that qualified name by the
// text, taken literally; 0 or -1 when there is not exactly one such element.
int setSignatureNodeValue(xmlDocPtr message, const char* qualifiedName, const char* text);
// Base64 digest of the canonical element whose Id attribute is id (exactly one
// such element) into output (IFX_DIGEST_TEXT_ROOM bytes); 0 or -1.
int CalcXMLHashbyId(xmlDocPtr message, const char* id, char* output);
// Base64 digest of the canonical ds:SignedInfo of the signature with that Id
// into output (IFX_DIGEST_TEXT_ROOM bytes); 0 or -1.
int CalcSignatureInfoHash(xmlDocPtr message, const char* signatureId, char* output);

#ifdef __cplusplus
}
#endif
