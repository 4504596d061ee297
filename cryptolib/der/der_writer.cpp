/*
 * Builds DER in memory by appending tag, length and content to growable byte nodes, with
 * x509write_realloc_node making room before bytes are copied in. Since a header stands before its
 * content, wrapping existing bytes means building a new node and moving it over the old one.
 * asn1_add_oid and x509write_add_name assemble their parts in a ScopedNode and append the result
 * only when the earlier steps succeeded. A node must be initialised before its first use, because
 * growing or freeing it reads its fields.
 */
#include "der_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <mbedtls/asn1.h>

#include "orvane/Secret.h"

using namespace zela::der;

namespace {

// Largest content a DER length of at most four bytes can describe.
constexpr std::size_t kMaxDerLength = 0xFFFFFFFFu;

// Bytes a DER length takes: one below 128, else one plus the value's bytes.
std::size_t lengthSize(std::size_t length)
{
    if (length < 0x80)
        return 1;
    std::size_t bytes = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        ++bytes;
    return 1 + bytes;
}

// Writes lengthSize(length) bytes to out, high byte first: 5 becomes 05, and 300 (0x012C) becomes
// 82 01 2C.
void writeLength(std::size_t length, unsigned char *out)
{
    if (length < 0x80) {
        out[0] = static_cast<unsigned char>(length);
        return;
    }
    const std::size_t bytes = lengthSize(length) - 1;
    out[0] = static_cast<unsigned char>(0x80 | bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        out[bytes - i] = static_cast<unsigned char>(length >> (8 * i));
}

} // namespace

void x509write_init_node(Asn1Node *node)
{
    node->data = nullptr;
    node->len = 0;
    node->capacity = 0;
}

void x509write_free_node(Asn1Node *node)
{
    if (node == nullptr)
        return;
    orvane::wipe(node->data, node->capacity);
    std::free(node->data);
    // Resetting the fields keeps a second free from touching the released buffer and leaves the
    // node ready for use.
    x509write_init_node(node);
}

int x509write_realloc_node(Asn1Node *node, std::size_t extra)
{
    // Compared by subtraction so that the sum below cannot wrap.
    if (extra > std::numeric_limits<std::size_t>::max() - node->len)
        return ZELA_DER_ALLOC_FAILED;
    const std::size_t needed = node->len + extra;
    if (needed <= node->capacity)
        return ZELA_DER_OK;
    // Doubles from at least 64 to keep the number of copies low: 60 bytes held and 100 more need
    // 160, so 64 grows to 256. Where doubling would overflow, the exact size is taken.
    std::size_t capacity = node->capacity < 64 ? 64 : node->capacity;
    while (capacity < needed)
        capacity = capacity > std::numeric_limits<std::size_t>::max() / 2 ? needed : capacity * 2;
    // A fresh buffer rather than realloc, so the old bytes (key material
    // among them) are wiped before they are given back.
    auto *data = static_cast<unsigned char *>(std::malloc(capacity));
    if (data == nullptr)
        return ZELA_DER_ALLOC_FAILED;
    if (node->len != 0)
        std::memcpy(data, node->data, node->len);
    // Freeing the node resets len, so it is kept aside first.
    const std::size_t len = node->len;
    x509write_free_node(node);
    node->data = data;
    node->len = len;
    node->capacity = capacity;
    return ZELA_DER_OK;
}

// bytes must not point into node itself: growing releases the old buffer before the copy is made.
// A failed growth leaves node as it was.
int asn1_append_bytes(Asn1Node *node, const unsigned char *bytes, std::size_t len)
{
    if (len == 0)
        return ZELA_DER_OK;
    if (const int rc = x509write_realloc_node(node, len))
        return rc;
    std::memcpy(node->data + node->len, bytes, len);
    node->len += len;
    return ZELA_DER_OK;
}

void asn1_move_node(Asn1Node *to, Asn1Node *from)
{
    // Moving a node onto itself would free the bytes it is meant to keep.
    if (to == from)
        return;
    x509write_free_node(to);
    *to = *from;
    x509write_init_node(from);
}

int asn1_add_len(std::size_t length, Asn1Node *node)
{
    if (length > kMaxDerLength)
        return ZELA_DER_ALLOC_FAILED;
    unsigned char header[5];
    writeLength(length, header);
    return asn1_append_bytes(node, header, lengthSize(length));
}

// Counts the bytes value takes without leading zeros: 256 gives 2, and 0 gives 0.
int asn1_eval_octet(std::uint32_t value)
{
    int bytes = 0;
    for (; value != 0; value >>= 8)
        ++bytes;
    return bytes;
}

int asn1_add_int(std::int32_t value, Asn1Node *node)
{
    const auto bits = static_cast<std::uint32_t>(value);
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
    // Drop leading bytes that only repeat the sign of the byte after them.
    int first = 0;
    // 128 is 00 00 00 80 and becomes 00 80, since 80 alone would read as negative; -1 becomes FF.
    // Stopping at 3 leaves one byte for 0.
    while (first < 3 && ((bytes[first] == 0x00 && (bytes[first + 1] & 0x80) == 0) ||
                         (bytes[first] == 0xFF && (bytes[first + 1] & 0x80) != 0)))
        ++first;
    return asn1_add_obj(bytes + first, static_cast<std::size_t>(4 - first), kInteger, node);
}

int asn1_add_mpi(const mbedtls_mpi *value, unsigned char tag, Asn1Node *node)
{
    if (value == nullptr || mbedtls_mpi_cmp_int(value, 0) < 0 || (tag != kInteger && tag != kBitString))
        return ZELA_DER_MPI_FAILED;
    // An INTEGER takes bits / 8 + 1 bytes: a leading zero keeps a top bit of
    // the number from reading as a sign.
    const std::size_t size = tag == kInteger ? mbedtls_mpi_bitlen(value) / 8 + 1 : mbedtls_mpi_size(value);
    // A number of 1024 bits written as INTEGER takes 129 bytes, the first of them zero, and 0
    // takes one byte.
    orvane::SecretBytes bytes(size);
    if (mbedtls_mpi_write_binary(value, bytes.data(), bytes.size()) != 0)
        return ZELA_DER_MPI_FAILED;
    return asn1_add_obj(bytes.data(), bytes.size(), tag, node);
}

int asn1_add_obj(const unsigned char *bytes, std::size_t len, unsigned char tag, Asn1Node *node)
{
    // The content of a BIT STRING begins with a count of unused bits, which is 0 for whole bytes.
    const std::size_t unusedBits = tag == kBitString ? 1 : 0;
    if (len > kMaxDerLength - unusedBits)
        return ZELA_DER_ALLOC_FAILED;
    const std::size_t content = len + unusedBits;
    // Room for the whole element is taken up front, so node is unchanged when memory runs out and
    // the appends below need not grow it.
    if (const int rc = x509write_realloc_node(node, 1 + lengthSize(content) + content))
        return rc;
    const unsigned char zero = 0;
    int rc = asn1_append_bytes(node, &tag, 1);
    if (rc == 0)
        rc = asn1_add_len(content, node);
    if (rc == 0 && unusedBits != 0)
        rc = asn1_append_bytes(node, &zero, 1);
    if (rc == 0 && len != 0)
        rc = asn1_append_bytes(node, bytes, len);
    return rc;
}

int asn1_append_tag(Asn1Node *node, unsigned char tag)
{
    ScopedNode wrapped;
    if (const int rc = asn1_add_obj(node->data, node->len, tag, wrapped.get()))
        return rc;
    asn1_move_node(node, wrapped.get());
    return ZELA_DER_OK;
}

int asn1_add_oid(Asn1Node *node, const unsigned char *oid, std::size_t oidLen, unsigned char outerTag,
                 unsigned char valueTag, const unsigned char *value, std::size_t valueLen)
{
    ScopedNode element;
    int rc = asn1_add_obj(oid, oidLen, kOid, element.get());
    if (rc == 0)
        rc = asn1_add_obj(value, valueLen, valueTag, element.get());
    if (rc == 0)
        rc = asn1_append_tag(element.get(), outerTag);
    if (rc == 0)
        rc = asn1_append_bytes(node, (*element).data, (*element).len);
    return rc;
}

int asn1_append_nodes(Asn1Node *node, unsigned char tag, std::initializer_list<const Asn1Node *> nodes)
{
    // The content's size is known before the header is written, so the
    // element is built in one pass.
    std::size_t content = 0;
    // Each part is checked against what remains of the four-byte length limit, so content cannot
    // wrap. node must not be among the parts, as it changes while they are copied.
    for (const Asn1Node *part : nodes) {
        if (part->len > kMaxDerLength - content)
            return ZELA_DER_ALLOC_FAILED;
        content += part->len;
    }
    if (const int rc = x509write_realloc_node(node, 1 + lengthSize(content) + content))
        return rc;
    int rc = asn1_append_bytes(node, &tag, 1);
    if (rc == 0)
        rc = asn1_add_len(content, node);
    for (const Asn1Node *part : nodes)
        if (rc == 0)
            rc = asn1_append_bytes(node, part->data, part->len);
    return rc;
}

// Appends one RDN with a single attribute, SET { SEQUENCE { OID, string } }, wrapped from the
// inside out.
int x509write_add_name(Asn1Node *node, const unsigned char *oid, std::size_t oidLen, const char *text,
                       std::size_t textLen, unsigned char stringTag)
{
    ScopedNode rdn;
    int rc = asn1_add_obj(oid, oidLen, kOid, rdn.get());
    if (rc == 0)
        rc = asn1_add_obj(reinterpret_cast<const unsigned char *>(text), textLen, stringTag, rdn.get());
    if (rc == 0)
        rc = asn1_append_tag(rdn.get(), kSequence);
    if (rc == 0)
        rc = asn1_append_tag(rdn.get(), kSet);
    if (rc == 0)
        rc = asn1_append_bytes(node, (*rdn).data, (*rdn).len);
    return rc;
}

int x509write_copy_from_raw(Asn1Node *node, const mbedtls_x509_buf *raw)
{
    if (raw == nullptr || raw->p == nullptr || raw->len < 2)
        return ZELA_DER_BAD_LENGTH;
    // Skips the one tag byte. The length read must then match the bytes left: 30 03 02 01 05 is
    // taken, and the same with a byte added is refused.
    unsigned char *p = raw->p + 1;
    const unsigned char *end = raw->p + raw->len;
    std::size_t len = 0;
    if (mbedtls_asn1_get_len(&p, end, &len) != 0 || static_cast<std::size_t>(end - p) != len)
        return ZELA_DER_BAD_LENGTH;
    return asn1_append_bytes(node, raw->p, raw->len);
}
