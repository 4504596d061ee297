// The DER writer under the builders: growable nodes and the element
// writers. Internal to libZELACrypto; tests link it through zela_der.
#ifndef ORVANE_ZELA_DER_WRITER_H
#define ORVANE_ZELA_DER_WRITER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <mbedtls/bignum.h>

#include "zela_der.h"

namespace zela::der {

// Tags the builders write.
enum Tag : unsigned char {
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kUtf8String = 0x0C,
    kPrintableString = 0x13,
    kIa5String = 0x16,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kSequence = 0x30,
    kSet = 0x31,
    kContext0 = 0xA0,
};

// True when the node holds no bytes.
inline bool isEmpty(const Asn1Node &node)
{
    return node.len == 0;
}

} // namespace zela::der

void x509write_free_node(Asn1Node *node);

namespace zela::der {

// A node released (and wiped) when it goes out of scope.
class ScopedNode {
public:
    ScopedNode() = default;
    ~ScopedNode() { x509write_free_node(&node_); }
    ScopedNode(const ScopedNode &) = delete;
    ScopedNode &operator=(const ScopedNode &) = delete;

    Asn1Node *get() { return &node_; }
    const Asn1Node &operator*() const { return node_; }

private:
    Asn1Node node_{nullptr, 0, 0};
};

} // namespace zela::der

// Empties a node that holds nothing yet.
void x509write_init_node(Asn1Node *node);
// Wipes and releases the bytes; the node is empty afterwards.
void x509write_free_node(Asn1Node *node);
// Makes room for extra more bytes. 1 when the size would overflow or no
// memory is left.
int x509write_realloc_node(Asn1Node *node, std::size_t extra);
// Appends raw bytes.
int asn1_append_bytes(Asn1Node *node, const unsigned char *bytes, std::size_t len);
// Moves the content of from into to, releasing what to held.
void asn1_move_node(Asn1Node *to, Asn1Node *from);

int asn1_add_len(std::size_t length, Asn1Node *node);
int asn1_eval_octet(std::uint32_t value);
int asn1_add_int(std::int32_t value, Asn1Node *node);
// tag 2: INTEGER; tag 3: BIT STRING with the unused-bits byte.
int asn1_add_mpi(const mbedtls_mpi *value, unsigned char tag, Asn1Node *node);
int asn1_add_obj(const unsigned char *bytes, std::size_t len, unsigned char tag, Asn1Node *node);
int asn1_append_tag(Asn1Node *node, unsigned char tag);
int asn1_add_oid(Asn1Node *node, const unsigned char *oid, std::size_t oidLen, unsigned char outerTag,
                 unsigned char valueTag, const unsigned char *value, std::size_t valueLen);
// One element of tag holding the nodes' contents in order; empty nodes are
// skipped.
int asn1_append_nodes(Asn1Node *node, unsigned char tag, std::initializer_list<const Asn1Node *> nodes);

int x509write_add_name(Asn1Node *node, const unsigned char *oid, std::size_t oidLen, const char *text,
                       std::size_t textLen, unsigned char stringTag);
// The whole Name (SEQUENCE of RDNs) from "KEY=value;..." text.
int x509write_parse_names(Asn1Node *node, const char *text);
// One validity time from "y-m-d h:m:s" text: UTCTime for 1950 to 2049,
// GeneralizedTime otherwise.
int x509write_add_time(Asn1Node *node, const char *text);
// Appends one complete DER element given as raw bytes; 0x300 when it does
// not end where its own length says.
int x509write_copy_from_raw(Asn1Node *node, const mbedtls_x509_buf *raw);

// Writes DER bytes in one of the three formats. Files are written to a
// temporary name in the same folder and renamed over the path.
int x509write_file(const Asn1Node *der, char *path, int format, const char *label, unsigned int fileMode);
// Hashes tbs (SHA-1 when the key's hash is SHA-1, else SHA-256), signs it
// with the key's private operation, and fills signAlg and signature.
int x509write_make_sign(X509Builder *builder, mbedtls_rsa_context *rsa);

#endif
