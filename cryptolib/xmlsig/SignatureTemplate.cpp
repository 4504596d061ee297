// The ds:Signature skeleton, its references, and their places in the message.
#include "ifxsign.h"

#include "XmlHandles.h"
#include "export_guard.h"

#include <string>

namespace zela::xmlsig {
namespace {

constexpr char kDsNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char kC14n[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
// hash_type picks one name from each of the two pairs below, and writeDigestText reads the same
// variable to choose the hash. It has to stay the same through a whole phase 1, or the algorithms
// named in the signature would not match the digests in it.
constexpr char kRsaSha256[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr char kRsaSha1[] = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr char kSha256[] = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr char kSha1[] = "http://www.w3.org/2000/09/xmldsig#sha1";

// A reference fragment uses the ds prefix without declaring it: libxml2 then
// keeps "ds:Reference" as the element's name, which serialises and
// canonicalises unchanged under ds:SignedInfo. The parser is kept quiet about
// that; a text that breaks still yields no document.
constexpr int kTemplateParseOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Markup characters become references, and so do the blanks that attribute
// value normalisation would turn into spaces, so the text reads back unchanged.
std::string escaped(const char* text)
{
    // One pass over the input, so the ampersands of inserted references are not escaped again:
    // A&"1 becomes A&amp;&quot;1. Other bytes pass unchanged; a control character such as 0x01
    // therefore makes the later parse fail and yields a null document.
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += *c;
        }
    }
    return out;
}

} // namespace

// The source stays with its own document. parent must not be null, which the callers check first.
int appendCopy(xmlNodePtr parent, xmlNodePtr source)
{
    // Copied for the parent's document, since a libxml2 node's strings may live in its document's
    // dictionary.
    XmlNode copy(xmlDocCopyNode(source, parent->doc, 1));
    if (!copy || xmlAddChild(parent, copy.get()) == nullptr)
        return -1;
    // Once linked, the node belongs to the tree; without the release it would be freed here and
    // again with the document.
    copy.release();
    return 0;
}

} // namespace zela::xmlsig

using namespace zela::xmlsig;

extern "C" xmlDocPtr CreateSignatureDoc(const char* signatureId)
{
    return zela::plainEntry<xmlDocPtr>([&]() -> xmlDocPtr {
        if (signatureId == nullptr)
            return nullptr;
        // ds:SignedInfo has to stay the first child, because CalcSignatureInfoHash digests the
        // signature's first element child. No blanks stand between the tags, as those inside
        // ds:SignedInfo would become part of the digested bytes. The empty elements are filled by
        // setSignatureNodeValue in phase 2.
        const std::string text =
            std::string("<ds:Signature xmlns:ds=\"") + kDsNamespace + "\" Id=\"" + escaped(signatureId) + "\">" +
            "<ds:SignedInfo>" + "<ds:CanonicalizationMethod Algorithm=\"" + kC14n + "\"/>" +
            "<ds:SignatureMethod Algorithm=\"" + (hash_type != 0 ? kRsaSha256 : kRsaSha1) + "\"/>" +
            "</ds:SignedInfo>" + "<ds:SignatureValue/>" + "<ds:KeyInfo><ds:X509Data>" +
            "<ds:X509IssuerSerial><ds:X509IssuerName/><ds:X509SerialNumber/></ds:X509IssuerSerial>" +
            "<ds:X509SubjectName/><ds:X509Certificate/>" + "</ds:X509Data></ds:KeyInfo>" + "</ds:Signature>";
        return parseXml(text, kTemplateParseOptions).release();
    });
}

extern "C" xmlDocPtr CreateSignatureReferenceDoc(const char* id, const char* digest)
{
    return zela::plainEntry<xmlDocPtr>([&]() -> xmlDocPtr {
        if (id == nullptr || digest == nullptr)
            return nullptr;
        // An id of b1 gives URI="#b1". No ds:Transforms is written, so a verifier falls back on
        // the XML Signature default, Canonical XML 1.0 without comments, which is the form
        // digestElement hashes.
        const std::string text = std::string("<ds:Reference URI=\"#") + escaped(id) + "\">" +
                                 "<ds:DigestMethod Algorithm=\"" + (hash_type != 0 ? kSha256 : kSha1) + "\"/>" +
                                 "<ds:DigestValue>" + escaped(digest) + "</ds:DigestValue>" + "</ds:Reference>";
        return parseXml(text, kTemplateParseOptions).release();
    });
}

extern "C" int AppendSignatureReferenceNode(xmlDocPtr skeleton, xmlDocPtr reference)
{
    return zela::plainEntry<int>([&]() -> int {
        if (skeleton == nullptr || reference == nullptr)
            return -1;
        // Searches the skeleton on each call, whereas signPhase1 looks ds:SignedInfo up once and
        // calls appendCopy itself.
        xmlNodePtr signedInfo = findElementByName(skeleton, "ds:SignedInfo");
        xmlNodePtr root = xmlDocGetRootElement(reference);
        if (signedInfo == nullptr || root == nullptr)
            return -1;
        return appendCopy(signedInfo, root);
    });
}

extern "C" int AppendDocSignatureNode(xmlDocPtr message, xmlDocPtr skeleton)
{
    return zela::plainEntry<int>([&]() -> int {
        if (message == nullptr || skeleton == nullptr)
            return -1;
        xmlNodePtr holder = findElementByName(message, "IFX");
        // Null also means several IFX elements, so such a message still gets its signature if it
        // has exactly one BOP.
        if (holder == nullptr)
            holder = findElementByName(message, "BOP");
        xmlNodePtr root = xmlDocGetRootElement(skeleton);
        if (holder == nullptr || root == nullptr)
            return -1;
        // Phase 1 does this before CalcSignatureInfoHash, because canonical ds:SignedInfo includes
        // the namespaces declared by its ancestors in the message.
        return appendCopy(holder, root);
    });
}

extern "C" int setSignatureNodeValue(xmlDocPtr message, const char* qualifiedName, const char* text)
{
    return zela::plainEntry<int>([&]() -> int {
        if (message == nullptr || qualifiedName == nullptr)
            return -1;
        // The names phase 2 passes lie outside the skeleton's ds:SignedInfo, so filling them
        // leaves the digest from phase 1 valid.
        xmlNodePtr element = findElementByName(message, qualifiedName);
        if (element == nullptr)
            return -1;
        // The text goes in as characters: an "&" stays an ampersand.
        xmlNodeSetContent(element, nullptr);
        // A null text leaves the element empty and still counts as success.
        xmlNodeAddContent(element, asXmlText(text != nullptr ? text : ""));
        return 0;
    });
}
