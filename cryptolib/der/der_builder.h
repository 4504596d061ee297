// Steps the certificate, request and PKCS#7 builders share.
#ifndef ORVANE_ZELA_DER_BUILDER_H
#define ORVANE_ZELA_DER_BUILDER_H

#include <cstddef>
#include <functional>

#include "der_writer.h"

// Builds a fresh node with write and, when it succeeds, puts it in place of
// target; on failure target keeps what it held.
int replaceNode(Asn1Node *target, const std::function<int(Asn1Node *)> &write);
// AlgorithmIdentifier { oid, NULL }.
int addAlgorithm(Asn1Node *node, const char *oid, std::size_t oidLen);
// sha1WithRSAEncryption, or sha256WithRSAEncryption.
int addSignatureAlgorithm(Asn1Node *node, bool sha1);
// The request body: version 0, subject, public key, empty attributes.
// ZELA_DER_INCOMPLETE without subject or public key.
int buildRequestBody(X509Builder *builder);
// signature = BIT STRING of the bytes.
int setSignature(X509Builder *builder, const unsigned char *signature, std::size_t len);
// result = SEQUENCE { tbs, signAlg, signature }.
int finishSigned(X509Builder *builder);

#endif
