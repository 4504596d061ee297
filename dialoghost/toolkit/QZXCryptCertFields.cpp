// Read-only accessors of a certificate's fields.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZCryptCert.h"
#include "toolkit/QZCryptExtension.h"
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Hex.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Reads single fields out of an X.509 certificate held behind a toolkit handle and returns them as
// text, bytes, numbers or handles with a status code, where zero means success. An exported getter
// first checks the handle, then its pointer arguments, and then works on the OpenSSL object
// inside. Extension values take a longer path: they are decoded into a record that holds either a
// list or bytes, kept by an owning wrapper, and then either moved to the caller or flattened to
// text by the helpers for the numbered items. Text results are copied into toolkit memory that
// passes to the caller.
static_assert(sizeof(CryptBlob) == sizeof(CryptAttributes), "one record, read either way");

namespace {

using ObjectPtr = orvane::OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Returns from the enclosing function when the check gives a non-zero code, so it fits only
// functions that return a status. It stands first in the getters, before an output argument is
// touched.
#define QZX_CHECK_CERT(hCert)                                                                \
    do {                                                                                     \
        if (const uint32_t checked = QZX_CHECK_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert")) \
            return checked;                                                                  \
    } while (0)

// Does no check of its own, so the handle must already have passed QZX_CHECK_CERT. The certificate
// stays owned by the handle; callers here must not free it.
X509* certOf(const CryptHandle* handle)
{
    return static_cast<X509*>(handle->object);
}

// A text in toolkit memory, or NULL.
char* handOut(const std::string& text)
{
    // Even an empty text asks for one byte, so a null result means that memory ran out, not that
    // the text was empty.
    char* copy = static_cast<char*>(QZCryptMemAlloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.data(), text.size());
    return copy;
}

// Leaves the caller's pointer unchanged when the allocation fails; on success the caller owns the
// copy.
uint32_t handOutTo(const std::string& text, char** out)
{
    char* copy = handOut(text);
    if (copy == nullptr)
        return QZX_NO_MEMORY;
    *out = copy;
    return QZX_OK;
}

// Copies by length, so zero bytes inside the value are kept. A blob without data gives an empty
// text.
std::string blobText(const CryptBlob& blob)
{
    return blob.data != nullptr ? std::string(reinterpret_cast<const char*>(blob.data), blob.length) : "";
}

// The value of an extension found by identifier, owned for the caller.
struct ExtensionValue {
    QzxExtensionValue value{};
    // Tells which reading of the record is valid, and so which release function reset() has to
    // use. It must be set before a value is decoded into the record.
    bool list = false;
    ExtensionValue() = default;
    // Copying is barred because two owners would release the same memory.
    ExtensionValue(const ExtensionValue&) = delete;
    ExtensionValue& operator=(const ExtensionValue&) = delete;
    ~ExtensionValue() { reset(); }
    void reset()
    {
        if (list)
            QZXCryptFreeAttributes(&value.list);
        else
            QZXCryptFreeBlob(&value.blob);
        // Clearing the record after the release makes a second reset(), such as the one in the
        // destructor, work on an empty record.
        value = QzxExtensionValue{};
    }
};

// Decodes each extension of the identifier in turn (an earlier value is
// released before the next is read); 5050 when there is none.
uint32_t readExtension(X509* certificate, const ASN1_OBJECT* identifier, ExtensionValue& out, int* critical)
{
    uint32_t result = QZX_ABSENT;
    for (int at = X509_get_ext_by_OBJ(certificate, identifier, -1); at >= 0;
         at = X509_get_ext_by_OBJ(certificate, identifier, at)) {
        X509_EXTENSION* extension = X509_get_ext(certificate, at);
        out.reset();
        // The kind follows from the extension's identifier and is set before decoding, so that
        // whatever the decoder leaves in the record is released the right way.
        out.list = qzxExtensionGivesList(OBJ_obj2nid(X509_EXTENSION_get_object(extension)));
        result = qzxCryptGetExtensionValue(extension, &out.value, critical);
        // Only this code ends the search early. After a success or another failure the loop goes
        // on, so with repeated extensions the value and result of the last one stand.
        if (result == QZX_GENERAL)
            break;
    }
    return result;
}

uint32_t readExtension(X509* certificate, const char* name, ExtensionValue& out)
{
    // The 0 lets OpenSSL accept its registered names as well as dotted numbers. A text it cannot
    // resolve becomes a bad argument, not an absent extension.
    ObjectPtr identifier(OBJ_txt2obj(name, 0));
    if (!identifier)
        return QZX_BAD_ARGUMENT;
    return readExtension(certificate, identifier.get(), out, nullptr);
}

// Values shorter than eight bytes are used whole; longer ones are cut before conversion.
std::string hexOfFirst8(const std::string& bytes)
{
    return orvane::hexText(reinterpret_cast<const unsigned char*>(bytes.data()),
                           std::min<std::size_t>(bytes.size(), 8));
}

// The value of the first entry of a list (or of the first entry inside it
// when nested), or nothing.
bool firstValue(const CryptAttributes& list, std::string& value)
{
    if (list.count < 1)
        return false;
    const CryptAttribute& item = list.items[0];
    if (!item.nested) {
        value = blobText(item.value);
        return true;
    }
    if (item.children.count < 1 || item.children.items[0].nested)
        return false;
    value = blobText(item.children.items[0].value);
    return true;
}

// Builds three lines: the first policy's name, the value of its second qualifier, and the first
// value found inside its first qualifier. Further policies are ignored.
uint32_t policiesText(const CryptAttributes& list, std::string& text)
{
    if (list.count < 1 || !list.items[0].nested)
        return QZX_ABSENT;
    const CryptAttribute& policy = list.items[0];
    const CryptAttributes& qualifiers = policy.children;
    // Missing qualifiers leave their lines empty.
    std::string second, inside;
    if (qualifiers.count > 1 && !qualifiers.items[1].nested)
        second = blobText(qualifiers.items[1].value);
    // The return value can be ignored, because a failed lookup leaves the line empty.
    if (qualifiers.count > 0 && qualifiers.items[0].nested)
        firstValue(qualifiers.items[0].children, inside);
    text = std::string(policy.name) + "\n" + second + "\n" + inside + "\n";
    return QZX_OK;
}

uint32_t basicConstraintsText(const CryptAttributes& list, std::string& text)
{
    if (list.count < 1)
        return QZX_ABSENT;
    const std::string ca = blobText(list.items[0].value);
    // A single non-zero byte counts as true, so 0xFF and 0x01 both give "1", while an empty value
    // or one of zero bytes gives "0".
    const bool isCa = ca.find_first_not_of('\0') != std::string::npos;
    // "0" stands when the list has no second entry. A second entry that is empty or longer than
    // four bytes gives an empty line instead.
    std::string pathLength = "0";
    if (list.count > 1) {
        const std::string bytes = blobText(list.items[1].value);
        pathLength.clear();
        if (!bytes.empty() && bytes.size() <= 4) {
            // Room for two hex digits and the terminator, the most one byte can need. A path
            // length byte of 12 is written as "C".
            char digits[3];
            for (unsigned char byte : bytes) {
                std::snprintf(digits, sizeof digits, "%X", byte);
                pathLength += digits;
            }
        }
    }
    text = std::string(isCa ? "1" : "0") + "\n" + pathLength + "\n";
    return QZX_OK;
}

uint32_t alternativeNamesText(const CryptAttributes& list, bool pairs, std::string& text)
{
    // Without pairs the first entry is skipped, so at least two are needed for any output.
    if (list.count < (pairs ? 1 : 2))
        return QZX_BAD_ENCODING;
    for (int i = pairs ? 0 : 1; i < list.count; ++i) {
        const CryptAttribute& item = list.items[i];
        // The index test keeps the comma even when the entries so far added nothing: values "",
        // "b" after the skipped first entry give ",b". Positions in the output therefore still
        // match the entries.
        if (!text.empty() || i > (pairs ? 0 : 1))
            text += ",";
        if (pairs)
            text += std::string(item.name) + "=";
        // A nested entry adds no value, but keeps its comma and, with pairs, its name.
        if (!item.nested)
            text += blobText(item.value);
    }
    return QZX_OK;
}

// Expects an item from 1 to 10, which the exported caller checks. Items 7 and 10 are answered
// early; the rest share the path of looking up a name in the table, decoding the extension and
// formatting it.
uint32_t fxmlText(CryptHandle* hCert, int item, std::string& text)
{
    X509* certificate = certOf(hCert);
    // Indexed by item number. The empty names at 0 and 7 are placeholders that keep the later
    // positions right, and 10 would lie past the end, so it has to be handled before the lookup.
    static const char* const kExtensions[] = {"",
                                              "crlDistributionPoints",
                                              "certificatePolicies",
                                              "authorityInfoAccess",
                                              "authorityKeyIdentifier",
                                              "subjectKeyIdentifier",
                                              "basicConstraints",
                                              "",
                                              "subjectAltName",
                                              "subjectAltName"};
    if (item == 7) {
        uint32_t usage = 0;
        if (const uint32_t result = qzxCryptGetCertificateKeyUsage(certificate, &usage))
            return result;
        text = std::to_string(static_cast<int>(usage));
        return QZX_OK;
    }
    if (item == 10) {
        CryptBlob value{0, nullptr};
        const uint32_t result = QZXCrypt_CertGetUnknownExtension(hCert, "1.2.840.113635.100.6.32", 0, &value, nullptr);
        // Copied before the blob is released. On failure the text is not used, since the result is
        // returned with it.
        text = blobText(value);
        QZXCryptFreeBlob(&value);
        return result;
    }
    ExtensionValue value;
    if (const uint32_t result = readExtension(certificate, kExtensions[item], value))
        return result;
    // Valid only for the items whose extension decodes to a list; item 5 reads the same record as
    // bytes and must not use this reference.
    const CryptAttributes& list = value.value.list;
    switch (item) {
    case 1:
    case 3:
        // The first distribution point's full name; the first access location.
        return firstValue(list, text) ? QZX_OK : QZX_ABSENT;
    case 2: return policiesText(list, text);
    case 4:
        // Only a plain first entry named "keyid" is accepted; an identifier made up of other
        // entries counts as absent.
        if (list.count < 1 || list.items[0].nested || std::strcmp(list.items[0].name, "keyid") != 0)
            return QZX_ABSENT;
        text = hexOfFirst8(blobText(list.items[0].value));
        return QZX_OK;
    case 5:
        if (value.value.blob.length == 0)
            return QZX_ABSENT;
        text = hexOfFirst8(blobText(value.value.blob));
        return QZX_OK;
    case 6: return basicConstraintsText(list, text);
    // Items 8 and 9 read the same extension: 8 writes name=value for all entries, 9 writes values
    // alone from the second entry on.
    case 8: return alternativeNamesText(list, true, text);
    case 9: return alternativeNamesText(list, false, text);
    default: return QZX_BAD_ARGUMENT;
    }
}

// "C=" must not find the tail of "DC=", nor "CN=" inside another value: a
// part starts the text or follows a line break.
std::string namePart(const std::string& name, const std::string& prefix)
{
    std::size_t at = 0;
    if (name.compare(0, prefix.size(), prefix) != 0) {
        at = name.find("\r\n" + prefix);
        if (at == std::string::npos)
            return {};
        // Steps over the line break, so that both branches leave the position on the prefix
        // itself.
        at += 2;
    }
    const std::size_t start = at + prefix.size();
    const std::size_t end = name.find("\r\n", start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

uint32_t QZXCrypt_CertGetSubject(CryptHandle* hCert, uint32_t part, char** out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    char* whole = nullptr;
    if (const uint32_t result = qzxGetCertX509Name(X509_get_subject_name(certOf(hCert)), 0, &whole))
        return result;
    // Without a part selected, the allocated name goes straight to the caller, who then owns it.
    if (part == 0) {
        *out = whole;
        return QZX_OK;
    }
    static const struct {
        uint32_t bit;
        const char* prefix;
    } kParts[] = {{0x10000, "CN="}, {0x20000, "Email="}, {0x40000, "O="}, {0x80000, "OU="}, {0x100000, "C="}};
    std::string value;
    // The first matching bit in table order wins, so 0x30000 gives the common name. An unknown bit
    // or a part missing from the name gives an empty text with success.
    for (const auto& candidate : kParts) {
        if (part & candidate.bit) {
            value = namePart(whole, candidate.prefix);
            break;
        }
    }
    // The part was copied out, so the full name can be released here on the way to a single
    // result.
    QZCryptMemFree(whole);
    return handOutTo(value, out);
}

uint32_t QZXCrypt_CertGetIssuer(CryptHandle* hCert, int, char** out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGetCertX509Name(X509_get_issuer_name(certOf(hCert)), 0, out);
}

// The buffer's size is not passed in, so the caller must supply enough room for the formatted
// time.
uint32_t QZXCrypt_CertGetNotBefore(CryptHandle* hCert, int, char* buffer)
{
    QZX_CHECK_CERT(hCert);
    if (buffer == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGetCertTimeFormat(X509_get0_notBefore(certOf(hCert)), 0, buffer);
}

uint32_t QZXCrypt_CertGetNotAfter(CryptHandle* hCert, int, char* buffer)
{
    QZX_CHECK_CERT(hCert);
    if (buffer == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGetCertTimeFormat(X509_get0_notAfter(certOf(hCert)), 0, buffer);
}

uint32_t QZXCrypt_CertGetSerialNumber(CryptHandle* hCert, int, CryptBlob* out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certOf(hCert));
    // These are the magnitude bytes of the integer, most significant first; OpenSSL keeps a sign
    // in the type, which is not delivered.
    return qzxDeliver(out, ASN1_STRING_get0_data(serial), static_cast<std::size_t>(ASN1_STRING_length(serial)),
                      TooSmall::StoreNeeded, 0);
}

uint32_t QZXCrypt_CertGetVersion(CryptHandle* hCert, int, char* buffer)
{
    QZX_CHECK_CERT(hCert);
    if (buffer == nullptr)
        return QZX_BAD_ARGUMENT;
    const long version = X509_get_version(certOf(hCert));
    // The encoded version counts from zero, so 2 means V3. Other values give an empty text, still
    // with success. The buffer needs at least three bytes.
    const char* text = version == 0 ? "V1" : version == 1 ? "V2" : version == 2 ? "V3" : "";
    std::strcpy(buffer, text);
    return QZX_OK;
}

uint32_t QZXCrypt_CertGetSignatureAlgorithm(CryptHandle* hCert, int, char** out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    const ASN1_OBJECT* algorithm = nullptr;
    // Reads the algorithm named inside the signed part of the certificate, not the one beside the
    // signature.
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, X509_get0_tbs_sigalg(certOf(hCert)));
    const char* name = OBJ_nid2sn(OBJ_obj2nid(algorithm));
    // The null test alone is not enough, because OpenSSL also has a name for the undefined
    // identifier.
    if (name == nullptr || OBJ_obj2nid(algorithm) == NID_undef) {
        *out = nullptr;
        return QZX_GENERAL;
    }
    return handOutTo(name, out);
}

uint32_t QZXCrypt_CertGetKeyUsage(CryptHandle* hCert, uint32_t* out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxCryptGetCertificateKeyUsage(certOf(hCert), out);
}

// The caller receives one record and must know from the identifier whether to read and release it
// as a list or as bytes.
uint32_t QZXCrypt_CertGetExtension(CryptHandle* hCert, const char* identifier, int, CryptAttributes* out, int* critical)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr || identifier == nullptr)
        return QZX_BAD_ARGUMENT;
    ObjectPtr object(OBJ_txt2obj(identifier, 0));
    if (!object)
        return QZX_BAD_ARGUMENT;
    ExtensionValue value;
    const uint32_t result = readExtension(certOf(hCert), object.get(), value, critical);
    // The record goes to the caller as it is, list or bytes.
    std::memcpy(static_cast<void*>(out), &value.value, sizeof *out);
    // Ownership has moved to the caller. Without this the destructor would release the memory just
    // handed out.
    value.value = QzxExtensionValue{};
    return result;
}

// Reads extensions whose content is a UTF8String. The first one that decodes is delivered, unlike
// readExtension, where the last one stands. The final argument is not written.
uint32_t QZXCrypt_CertGetUnknownExtension(CryptHandle* hCert, const char* identifier, int, CryptBlob* out, int*)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr || identifier == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    ObjectPtr object(OBJ_txt2obj(identifier, 0));
    if (!object)
        return QZX_BAD_ARGUMENT;
    X509* certificate = certOf(hCert);
    for (int at = X509_get_ext_by_OBJ(certificate, object.get(), -1); at >= 0;
         at = X509_get_ext_by_OBJ(certificate, object.get(), at)) {
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(certificate, at));
        // The decoder advances the pointer it is given, so it works on a local copy.
        const unsigned char* cursor = ASN1_STRING_get0_data(data);
        orvane::OsslPtr<ASN1_UTF8STRING, ASN1_UTF8STRING_free> text(
            d2i_ASN1_UTF8STRING(nullptr, &cursor, ASN1_STRING_length(data)));
        if (!text) {
            // Content of another type is expected here, so its decoding errors are dropped from
            // OpenSSL's queue before the next extension is tried.
            ERR_clear_error();
            continue;
        }
        return qzxDeliver(out, ASN1_STRING_get0_data(text.get()),
                          static_cast<std::size_t>(ASN1_STRING_length(text.get())), TooSmall::StoreNeeded, 1);
    }
    return QZX_ABSENT;
}

uint32_t QZXCrypt_CertGetSubjectDirectoryAttrs(CryptHandle* hCert, const char* identifier, int, CryptBlob* out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr || identifier == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    X509* certificate = certOf(hCert);
    uint32_t result = QZX_ABSENT;
    for (int at = X509_get_ext_by_NID(certificate, NID_subject_directory_attributes, -1); at >= 0;
         at = X509_get_ext_by_NID(certificate, NID_subject_directory_attributes, at)) {
        result = qzxCryptGetUnKnownOIDExtensionValue(X509_get_ext(certificate, at), identifier, out);
        // Success or a general failure ends the search. Any other result moves on to the next
        // extension, and the last such result is returned if none succeeds.
        if (result == QZX_GENERAL || result == QZX_OK)
            break;
    }
    return result;
}

uint32_t QZXCrypt_CertGetPublicKey(CryptHandle* hCert, CryptHandle** out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxCertPublicKeyHandle(certOf(hCert), out);
}

// Hashes the certificate's encoded form. A step runs only if the one before succeeded, so the
// first failure is the code returned and the cleanup at the end is reached on every path after the
// argument checks.
uint32_t QZXCrypt_CertGetDigest(CryptHandle* hCert, uint32_t selector, CryptBlob* out)
{
    QZX_CHECK_CERT(hCert);
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    CryptBlob der{0, nullptr};
    uint32_t result = QZXCrypt_EncodeObject(hCert, QZX_KIND_CERTIFICATE, &der, 0, nullptr);
    CryptHandle* hash = nullptr;
    if (result == QZX_OK)
        result = QZXCrypt_HashInit(&hash, selector);
    if (result == QZX_OK)
        result = QZXCrypt_HashUpdate(hash, der.data, static_cast<uint32_t>(der.length), 0);
    if (result == QZX_OK) {
        result = QZXCrypt_HashFinal(hash, 0, out);
        // After a failed final step the hash is still owned here and is released below; after a
        // success a second release must be avoided.
        if (result == QZX_OK)
            hash = nullptr; // released by the final step
    }
    QZXCryptFreeHandle(hash);
    QZXCryptFreeBlob(&der);
    return result;
}

uint32_t QZXCrypt_CertGetFXMLExtension(CryptHandle* hCert, int item, char** out)
{
    QZX_CHECK_CERT(hCert);
    // The range check protects the table in fxmlText, which is indexed without a check of its own.
    if (out == nullptr || item < 1 || item > 10)
        return QZX_BAD_ARGUMENT;
    std::string text;
    if (const uint32_t result = fxmlText(hCert, item, text))
        return result;
    return handOutTo(text, out);
}
