/*
 * Turns X.509 extensions, names and policy qualifiers into plain blobs or trees of named values in
 * toolkit memory. OpenSSL decodes an extension, buildValue chooses by its NID how to read the
 * structure, and small readers copy its parts into Node trees, which store then copies into
 * CryptAttributes. Because the nodes hold copies, the OpenSSL structure can be freed once the
 * result is built. qzxExtensionGivesList tells which member of QzxExtensionValue is filled. Two
 * further entry points bypass this path: one searches a sequence of attributes for an identifier,
 * the other hands over the raw bytes.
 */
#include "toolkit/QZCryptExtension.h"

#include "toolkit/QZDer.h"
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kUnsupported = "<UNSUPPORTED>";

// A tree built in C++ first and handed over in toolkit memory at the end.
struct Node {
    std::string name;
    // Decides which half counts: children when true, value when false. storeNode copies only that
    // half.
    bool nested = false;
    std::string value;
    std::vector<Node> children;
};

Node valueNode(std::string name, std::string value)
{
    return Node{std::move(name), false, std::move(value), {}};
}

Node nestedNode(std::string name, std::vector<Node> children)
{
    return Node{std::move(name), true, {}, std::move(children)};
}

// NULL gives an empty string. The length is passed explicitly, so zero bytes inside the data
// survive.
std::string bytesOf(const ASN1_STRING* text)
{
    if (text == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
}

// An INTEGER's DER content bytes.
std::string integerContent(const ASN1_INTEGER* number)
{
    // A NULL pointer makes i2d allocate the buffer, which OPENSSL_free below releases. The tag and
    // length are then stripped: 300 encodes as 02 02 01 2C and gives 01 2C, while 128 keeps its
    // sign byte and gives 00 80. A failed encoding gives an empty string.
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(number, &der);
    std::string content;
    if (length > 0) {
        const qzder::Bytes bytes(der, der + length);
        if (const auto element = qzder::readElement(bytes, 0, bytes.size()))
            content.assign(bytes.begin() + static_cast<std::ptrdiff_t>(element->content), bytes.end());
    }
    OPENSSL_free(der);
    return content;
}

// An object's short name (the toolkit's names first), or its dotted text.
std::string objectName(const ASN1_OBJECT* object)
{
    if (const char* name = qzxShortName(OBJ_obj2nid(object)))
        return name;
    char dotted[128] = "";
    // The final 1 forces the dotted form; GEN_RID below passes 0 and so prefers a name where
    // OpenSSL knows one.
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return dotted;
}

std::vector<Node> nameNodes(const X509_NAME* name)
{
    std::vector<Node> nodes;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        nodes.push_back(
            valueNode(objectName(X509_NAME_ENTRY_get_object(entry)), bytesOf(X509_NAME_ENTRY_get_data(entry))));
    }
    return nodes;
}

std::string otherNameValue(const OTHERNAME* other)
{
    const ASN1_TYPE* value = other->value;
    if (value == nullptr)
        return {};
    // BOOLEAN, NULL and OBJECT are not kept as an ASN1_STRING inside ASN1_TYPE, so bytesOf can't
    // read them and the full DER is given instead, tag and length included: TRUE becomes 01 01 FF.
    switch (value->type) {
    case V_ASN1_BOOLEAN:
    case V_ASN1_NULL:
    case V_ASN1_OBJECT: {
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_TYPE(value, &der);
        std::string bytes =
            length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)) : "";
        OPENSSL_free(der);
        return bytes;
    }
    default: return bytesOf(value->value.asn1_string);
    }
}

Node generalNameNode(const GENERAL_NAME* name)
{
    switch (name->type) {
    case GEN_OTHERNAME: return valueNode("othername", otherNameValue(name->d.otherName));
    case GEN_EMAIL: return valueNode("Email", bytesOf(name->d.rfc822Name));
    case GEN_DNS: return valueNode("DNS", bytesOf(name->d.dNSName));
    case GEN_X400: return valueNode("X400Name", kUnsupported);
    case GEN_DIRNAME: return nestedNode("DirName", nameNodes(name->d.directoryName));
    case GEN_EDIPARTY: return valueNode("EdiPartyName", kUnsupported);
    case GEN_URI: return valueNode("URI", bytesOf(name->d.uniformResourceIdentifier));
    case GEN_IPADD: {
        const std::string address = bytesOf(name->d.iPAddress);
        // Four bytes are an IPv4 address and are written as text; any other length, such as the 16
        // bytes of IPv6, is passed on as raw bytes.
        if (address.size() != 4)
            return valueNode("IP Address", address);
        char dotted[16];
        // Without the casts a byte such as 192 would print as -64 where char is signed. The
        // longest text takes 15 characters, which with the terminator fills the array.
        std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", static_cast<unsigned char>(address[0]),
                      static_cast<unsigned char>(address[1]), static_cast<unsigned char>(address[2]),
                      static_cast<unsigned char>(address[3]));
        return valueNode("IP Address", dotted);
    }
    case GEN_RID: {
        char text[128] = "";
        OBJ_obj2txt(text, sizeof text, name->d.registeredID, 0);
        return valueNode("Registered ID", text);
    }
    // An unknown kind still yields a node, with an empty name, so the entries stay in step with
    // the source list.
    default: return valueNode("", "");
    }
}

std::vector<Node> generalNameNodes(const GENERAL_NAMES* names)
{
    std::vector<Node> nodes;
    // sk_GENERAL_NAME_num gives -1 for a NULL stack, so missing names make an empty list.
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i)
        nodes.push_back(generalNameNode(sk_GENERAL_NAME_value(names, i)));
    return nodes;
}

std::vector<Node> qualifierNodes(const STACK_OF(POLICYQUALINFO) * qualifiers)
{
    std::vector<Node> nodes;
    for (int i = 0; i < sk_POLICYQUALINFO_num(qualifiers); ++i) {
        const POLICYQUALINFO* qualifier = sk_POLICYQUALINFO_value(qualifiers, i);
        switch (OBJ_obj2nid(qualifier->pqualid)) {
        case NID_id_qt_cps: nodes.push_back(valueNode("CPS", bytesOf(qualifier->d.cpsuri))); break;
        case NID_id_qt_unotice: {
            const USERNOTICE* notice = qualifier->d.usernotice;
            std::vector<Node> parts;
            // Both parts of a notice are optional; with neither, the UserNotice node is stored
            // with no children.
            if (notice->noticeref != nullptr) {
                std::vector<Node> reference;
                if (notice->noticeref->organization != nullptr)
                    reference.push_back(valueNode("Organization", bytesOf(notice->noticeref->organization)));
                // The numbers are binary integer content, not decimal text: notice 1 is the single
                // byte 01.
                for (int n = 0; n < sk_ASN1_INTEGER_num(notice->noticeref->noticenos); ++n)
                    reference.push_back(
                        valueNode("Number", integerContent(sk_ASN1_INTEGER_value(notice->noticeref->noticenos, n))));
                parts.push_back(nestedNode("Notice Reference", std::move(reference)));
            }
            if (notice->exptext != nullptr)
                parts.push_back(valueNode("Notice Text", bytesOf(notice->exptext)));
            nodes.push_back(nestedNode("UserNotice", std::move(parts)));
            break;
        }
        default: nodes.push_back(valueNode(objectName(qualifier->pqualid), "")); break;
        }
    }
    return nodes;
}

uint32_t store(const std::vector<Node>& nodes, CryptAttributes* out);

// Fills one entry and, for a nested node, calls store for the level below. On failure it leaves
// what it has filled so far to store, which releases it with the rest of the list.
uint32_t storeNode(const Node& node, CryptAttribute& item)
{
    item.name = qzxstrdup(node.name.c_str());
    if (item.name == nullptr)
        return QZX_NO_MEMORY;
    if (node.nested) {
        item.nested = 1;
        return store(node.children, &item.children);
    }
    item.nested = 0;
    return qzxCryptAssignBlob(&item.value, reinterpret_cast<const unsigned char*>(node.value.data()),
                              static_cast<uint32_t>(node.value.size()));
}

// Hands a tree over in toolkit memory; on a failure nothing is left behind.
uint32_t store(const std::vector<Node>& nodes, CryptAttributes* out)
{
    out->count = 0;
    out->items = nullptr;
    if (nodes.empty())
        return QZX_OK;
    out->items = static_cast<CryptAttribute*>(QZCryptMemAlloc(nodes.size() * sizeof(CryptAttribute)));
    if (out->items == nullptr)
        return QZX_NO_MEMORY;
    for (const Node& node : nodes) {
        const uint32_t result = storeNode(node, out->items[out->count]);
        // Counted before the result is checked, so that QZXCryptFreeAttributes also reaches the
        // entry that failed halfway. For a failure at the third node, count is 3 and all three are
        // released.
        ++out->count;
        if (result != QZX_OK) {
            QZXCryptFreeAttributes(out);
            return result;
        }
    }
    return QZX_OK;
}

// Whatever out held is overwritten, not freed, so an earlier value has to be released by the
// caller first.
uint32_t storeBytes(const std::string& bytes, CryptBlob* out)
{
    *out = CryptBlob{0, nullptr};
    return qzxCryptAssignBlob(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()));
}

// A list that holds no entry is no value.
uint32_t storeList(const std::vector<Node>& nodes, CryptAttributes* out)
{
    *out = CryptAttributes{0, nullptr};
    // Only the top level is judged: a nested list with no entries, such as a policy without
    // qualifiers, is stored as an empty one.
    if (nodes.empty())
        return QZX_GENERAL;
    return store(nodes, out);
}

uint32_t extendedKeyUsageWord(const EXTENDED_KEY_USAGE* usage)
{
    // One bit for each known purpose, so order and repeats do not matter: server and client
    // authentication give 0x01 | 0x02 = 0x03. Other purposes leave no trace, and a usage made up
    // of those alone gives 0 with success.
    uint32_t word = 0;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usage); ++i) {
        switch (OBJ_obj2nid(sk_ASN1_OBJECT_value(usage, i))) {
        case NID_server_auth: word |= 0x01; break;
        case NID_client_auth: word |= 0x02; break;
        case NID_email_protect: word |= 0x04; break;
        case NID_code_sign: word |= 0x08; break;
        case NID_ms_sgc: word |= 0x10; break;
        case NID_ns_sgc: word |= 0x20; break;
        default: break;
        }
    }
    return word;
}

std::string bigEndian(uint32_t value)
{
    // Most significant byte first: 3 becomes 00 00 00 03. The braces choose the list constructor,
    // so zero bytes are kept.
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

// decoded has to be the structure OpenSSL produces for nid, since the casts rest on nid alone. A
// handled case fills either out->blob or out->list, and qzxExtensionGivesList has to agree on
// which.
uint32_t buildValue(int nid, void* decoded, QzxExtensionValue* out)
{
    switch (nid) {
    case NID_netscape_cert_type:
    case NID_key_usage:
    case NID_subject_key_identifier: return storeBytes(bytesOf(static_cast<ASN1_STRING*>(decoded)), &out->blob);
    case NID_crl_number: return storeBytes(integerContent(static_cast<ASN1_INTEGER*>(decoded)), &out->blob);
    case NID_ext_key_usage:
        return storeBytes(bigEndian(extendedKeyUsageWord(static_cast<EXTENDED_KEY_USAGE*>(decoded))), &out->blob);
    case NID_subject_alt_name:
    case NID_issuer_alt_name: return storeList(generalNameNodes(static_cast<GENERAL_NAMES*>(decoded)), &out->list);
    case NID_basic_constraints: {
        const auto* constraints = static_cast<BASIC_CONSTRAINTS*>(decoded);
        // CA is there even when the flag is false, so this list is never empty. It takes four
        // bytes, while PATHLEN takes as many as the integer needs: a path length of 0 is the
        // single byte 00.
        std::vector<Node> nodes{valueNode("CA", bigEndian(static_cast<uint32_t>(constraints->ca)))};
        if (constraints->pathlen != nullptr)
            nodes.push_back(valueNode("PATHLEN", integerContent(constraints->pathlen)));
        return storeList(nodes, &out->list);
    }
    case NID_certificate_policies: {
        const auto* policies = static_cast<CERTIFICATEPOLICIES*>(decoded);
        std::vector<Node> nodes;
        for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
            const POLICYINFO* policy = sk_POLICYINFO_value(policies, i);
            nodes.push_back(nestedNode(objectName(policy->policyid), qualifierNodes(policy->qualifiers)));
        }
        return storeList(nodes, &out->list);
    }
    case NID_authority_key_identifier: {
        const auto* key = static_cast<AUTHORITY_KEYID*>(decoded);
        std::vector<Node> nodes;
        // All three parts are optional; an identifier with none of them ends as QZX_GENERAL
        // through storeList.
        if (key->keyid != nullptr)
            nodes.push_back(valueNode("keyid", bytesOf(key->keyid)));
        if (key->issuer != nullptr)
            nodes.push_back(nestedNode("issuer", generalNameNodes(key->issuer)));
        if (key->serial != nullptr)
            nodes.push_back(valueNode("serial", integerContent(key->serial)));
        return storeList(nodes, &out->list);
    }
    case NID_crl_distribution_points: {
        const auto* points = static_cast<CRL_DIST_POINTS*>(decoded);
        std::vector<Node> nodes;
        // The parts of all points go into one flat list, with nothing to mark where a point
        // begins; two points with one full name each give two "fullname" nodes. Within a point the
        // order is fullname, reasons, CRLIssuer, RelativeName.
        for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
            const DIST_POINT* point = sk_DIST_POINT_value(points, i);
            if (point->distpoint != nullptr && point->distpoint->type == 0)
                nodes.push_back(nestedNode("fullname", generalNameNodes(point->distpoint->name.fullname)));
            if (point->reasons != nullptr)
                nodes.push_back(valueNode("reasons", kUnsupported));
            if (point->CRLissuer != nullptr)
                nodes.push_back(nestedNode("CRLIssuer", generalNameNodes(point->CRLissuer)));
            if (point->distpoint != nullptr && point->distpoint->type == 1)
                nodes.push_back(valueNode("RelativeName", kUnsupported));
        }
        return storeList(nodes, &out->list);
    }
    case NID_info_access: {
        const auto* access = static_cast<AUTHORITY_INFO_ACCESS*>(decoded);
        std::vector<Node> nodes;
        for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access); ++i) {
            const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access, i);
            nodes.push_back(nestedNode(objectName(description->method), {generalNameNode(description->location)}));
        }
        return storeList(nodes, &out->list);
    }
    // Reached when OpenSSL can decode the extension but no case above handles it; out is left as
    // it was.
    default: return QZX_NO_ALGORITHM;
    }
}

} // namespace

// Has to list exactly the cases in buildValue that use storeList. false covers blob kinds and
// unhandled ones alike, so it does not tell whether a NID is supported.
bool qzxExtensionGivesList(int nid)
{
    switch (nid) {
    case NID_subject_alt_name:
    case NID_issuer_alt_name:
    case NID_basic_constraints:
    case NID_certificate_policies:
    case NID_authority_key_identifier:
    case NID_crl_distribution_points:
    case NID_info_access: return true;
    default: return false;
    }
}

uint32_t qzxCryptGetExtensionValue(X509_EXTENSION* extension, QzxExtensionValue* out, int* critical)
{
    if (extension == nullptr || out == nullptr)
        return QZX_GENERAL;
    const X509V3_EXT_METHOD* method = X509V3_EXT_get(extension);
    if (method == nullptr)
        return QZX_GENERAL;
    void* decoded = X509V3_EXT_d2i(extension);
    if (decoded == nullptr) {
        // Decoding errors go to OpenSSL's queue for the thread; emptying it keeps them from being
        // taken for a later call's failure.
        ERR_clear_error();
        return QZX_BAD_ENCODING;
    }
    if (critical != nullptr)
        *critical = X509_EXTENSION_get_critical(extension);
    const uint32_t result = buildValue(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), decoded, out);
    // The structure is released the way its method made it: by item template when there is one,
    // otherwise by the older ext_free.
    if (method->it != nullptr)
        ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_ptr(method->it));
    else if (method->ext_free != nullptr)
        method->ext_free(decoded);
    return result;
}

uint32_t GetGeneralName(const GENERAL_NAMES* names, CryptAttributes* out)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    // Calls store, not storeList, so an empty or NULL list is a success with no items.
    return store(generalNameNodes(names), out);
}

uint32_t GetX509Name(const X509_NAME* name, CryptAttributes* out)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return store(name != nullptr ? nameNodes(name) : std::vector<Node>(), out);
}

uint32_t qzxCryptGetPolicyQualifyInfo(const STACK_OF(POLICYQUALINFO) * qualifiers, CryptAttributes* out)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return store(qualifierNodes(qualifiers), out);
}

uint32_t qzxCryptGetUnKnownOIDExtensionValue(X509_EXTENSION* extension, const char* identifier, CryptBlob* out)
{
    if (extension == nullptr || identifier == nullptr)
        return QZX_GENERAL;
    orvane::OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> wanted(OBJ_txt2obj(identifier, 0));
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
    const qzder::Bytes value(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
    const auto sequence = qzder::readElement(value, 0, value.size());
    // The extension must hold a SEQUENCE, tag 0x30, whose elements are read as attributes. An
    // identifier that OBJ_txt2obj can't turn into an object gets the same answer.
    if (!wanted || !sequence || sequence->tag != 0x30) {
        ERR_clear_error();
        return QZX_GENERAL;
    }
    for (const qzder::Element& element : qzder::children(value, *sequence)) {
        // d2i moves the pointer it is given, so it gets a copy. Elements are parsed in order and
        // the first match is used; a malformed one before it ends the search.
        const unsigned char* cursor = value.data() + element.start;
        orvane::OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free> attribute(
            d2i_X509_ATTRIBUTE(nullptr, &cursor, static_cast<long>(element.end - element.start)));
        if (!attribute) {
            ERR_clear_error();
            return QZX_GENERAL;
        }
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute.get()), wanted.get()) != 0)
            continue;
        const ASN1_TYPE* first = X509_ATTRIBUTE_get0_type(attribute.get(), 0);
        // Stands as the answer unless the attribute's first value is an object identifier, a
        // UTF8String or a PrintableString: the bytes of the whole extension value, not of the
        // attribute.
        std::string bytes(reinterpret_cast<const char*>(value.data()), value.size());
        if (first != nullptr && first->type == V_ASN1_OBJECT) {
            char dotted[128] = {};
            OBJ_obj2txt(dotted, sizeof dotted, first->value.object, 1);
            // The whole array is taken, so the blob is 128 bytes long whatever the text: "1.2.840"
            // is followed by 121 zero bytes.
            bytes.assign(dotted, sizeof dotted);
        } else if (first != nullptr && (first->type == V_ASN1_UTF8STRING || first->type == V_ASN1_PRINTABLESTRING)) {
            bytes = bytesOf(first->value.asn1_string);
        }
        return qzxCryptAssignBlob(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()));
    }
    return QZX_ABSENT;
}

uint32_t qzxCryptGetOCSPExtensionValue(X509_EXTENSION* extension, CryptBlob* out, int* critical)
{
    if (extension == nullptr)
        return QZX_GENERAL;
    // Filled before the kind is checked, so it is set even for the two kinds refused below.
    if (critical != nullptr)
        *critical = X509_EXTENSION_get_critical(extension);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    if (nid == NID_id_pkix_OCSP_CrlID || nid == NID_id_pkix_OCSP_acceptableResponses)
        return QZX_GENERAL;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
    // These are the octets inside the extension's OCTET STRING, passed on without decoding.
    return qzxCryptAssignBlob(out, ASN1_STRING_get0_data(data), static_cast<uint32_t>(ASN1_STRING_length(data)));
}
