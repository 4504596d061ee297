// Digests of the referenced elements and of the SignedInfo.
//
// A reference "#Id" selects the element and everything below it; canonical
// XML 1.0 of that subset gives the element every namespace declaration in
// scope and the xml:* attributes it inherits, and leaves comments out. The
// digest is SHA-256 or SHA-1 (hash_type) of those bytes, written in base64.
#include "ifxsign.h"

#include "XmlHandles.h"
#include "base64.h"
#include "export_guard.h"

#include <libxml/c14n.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#include <optional>
#include <string>

namespace zela::xmlsig {
namespace {

bool declaresPrefix(xmlNodePtr element, const xmlChar* prefix)
{
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
        if (xmlStrEqual(ns->prefix, prefix))
            return true;
    }
    return false;
}

// Declares on the copy every namespace in scope at the original, the nearest
// declaration of each prefix, whichever ancestor made it.
void declareInScopeNamespaces(xmlNodePtr original, xmlNodePtr copy)
{
    std::unique_ptr<xmlNsPtr, XmlNsListFree> inScope(xmlGetNsList(original->doc, original));
    for (xmlNsPtr* ns = inScope.get(); ns != nullptr && *ns != nullptr; ++ns) {
        if (!declaresPrefix(copy, (*ns)->prefix))
            xmlNewNs(copy, (*ns)->href, (*ns)->prefix);
    }
}

// Gives the copy the xml:* attributes (xml:lang, xml:space, ...) it inherits
// from its ancestors, the nearest one winning, unless it carries its own.
void inheritXmlAttributes(xmlNodePtr original, xmlNodePtr copy)
{
    for (xmlNodePtr ancestor = original->parent; ancestor != nullptr && ancestor->type == XML_ELEMENT_NODE;
         ancestor = ancestor->parent) {
        for (xmlAttrPtr attr = ancestor->properties; attr != nullptr; attr = attr->next) {
            if (attr->ns == nullptr || !xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE) ||
                xmlHasNsProp(copy, attr->name, XML_XML_NAMESPACE) != nullptr)
                continue;
            XmlChars value(xmlNodeListGetString(original->doc, attr->children, 1));
            xmlSetNsProp(copy, xmlSearchNs(copy->doc, copy, asXmlText("xml")), attr->name,
                         value ? value.get() : asXmlText(""));
        }
    }
}

// The element with its subtree as the root of a document of its own, carrying
// what it inherits, so that canonicalising that whole document gives the
// bytes a same-document reference to the element selects.
XmlDoc standaloneCopy(xmlNodePtr element)
{
    XmlDoc doc(xmlNewDoc(asXmlText("1.0")));
    xmlNodePtr copy = doc ? xmlDocCopyNode(element, doc.get(), 1) : nullptr;
    if (copy == nullptr)
        return nullptr;
    xmlDocSetRootElement(doc.get(), copy);
    declareInScopeNamespaces(element, copy);
    inheritXmlAttributes(element, copy);
    return doc;
}

// Inclusive Canonical XML 1.0 without comments.
std::optional<std::string> canonicalSubtree(xmlNodePtr element)
{
    XmlDoc doc = standaloneCopy(element);
    xmlChar* bytes = nullptr;
    const int size = doc ? xmlC14NDocDumpMemory(doc.get(), nullptr, XML_C14N_1_0, nullptr, 0, &bytes) : -1;
    XmlChars owned(bytes);
    if (size < 0 || !owned)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(size));
}

int writeDigestText(const std::string& bytes, char* output)
{
    unsigned char digest[32];
    int digestLength = 0;
    const auto* input = reinterpret_cast<const unsigned char*>(bytes.data());
    if (hash_type != 0) {
        if (mbedtls_sha256_ret(input, bytes.size(), digest, 0) != 0)
            return -1;
        digestLength = 32;
    } else {
        if (mbedtls_sha1_ret(input, bytes.size(), digest) != 0)
            return -1;
        digestLength = 20;
    }
    int room = IFX_DIGEST_TEXT_ROOM;
    return base64_encode(reinterpret_cast<unsigned char*>(output), &room, digest, digestLength) == 0 ? 0 : -1;
}

} // namespace

int digestElement(xmlNodePtr element, char* output)
{
    if (element == nullptr || output == nullptr)
        return -1;
    const std::optional<std::string> canonical = canonicalSubtree(element);
    return canonical ? writeDigestText(*canonical, output) : -1;
}

} // namespace zela::xmlsig

using namespace zela::xmlsig;

extern "C" int CalcXMLHashbyId(xmlDocPtr message, const char* id, char* output)
{
    return zela::plainEntry<int>([&]() -> int {
        if (message == nullptr || id == nullptr)
            return -1;
        return digestElement(findElementById(message, id), output);
    });
}

extern "C" int CalcSignatureInfoHash(xmlDocPtr message, const char* signatureId, char* output)
{
    return zela::plainEntry<int>([&]() -> int {
        if (message == nullptr || signatureId == nullptr)
            return -1;
        xmlNodePtr signature = findElementById(message, signatureId);
        return digestElement(signature != nullptr ? xmlFirstElementChild(signature) : nullptr, output);
    });
}
