#pragma once
// Owning handles and small tree helpers shared by the XML signature steps.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <unordered_map>

// libxml2 takes its texts as unsigned bytes; this views a C text that way
// without dropping its const.
inline const xmlChar* asXmlText(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

namespace zela::xmlsig {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlNodeFree {
    void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
struct XmlCharsFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
struct XmlNsListFree {
    void operator()(xmlNsPtr* list) const { xmlFree(list); }
};

using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlNode = std::unique_ptr<xmlNode, XmlNodeFree>;
using XmlChars = std::unique_ptr<xmlChar, XmlCharsFree>;

// Parses a text with the given libxml2 options, never touching the network;
// null when it is not well-formed.
XmlDoc parseXml(const std::string& text, int options);

// Next element after node in document order, staying below top; null at the end.
xmlNodePtr nextElement(xmlNodePtr node, xmlNodePtr top);

// The single element of the document that matches, or null for none or several.
template <class Match>
xmlNodePtr findSingleElement(xmlDocPtr doc, Match match)
{
    xmlNodePtr found = nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    for (xmlNodePtr node = root; node != nullptr; node = nextElement(node, root)) {
        if (!match(node))
            continue;
        if (found != nullptr)
            return nullptr;
        found = node;
    }
    return found;
}

// The single element whose unqualified attribute Id has exactly this value.
xmlNodePtr findElementById(xmlDocPtr doc, const char* id);

// The elements of a document by the value of their unqualified attribute Id,
// indexed in one walk of the document: a lookup costs the same however many
// elements the document holds.
class IdIndex {
public:
    explicit IdIndex(xmlDocPtr doc);
    // The single element with that Id, or null for none or several.
    xmlNodePtr find(const std::string& id) const;

private:
    std::unordered_map<std::string, xmlNodePtr> byId_; // null: several
};

// Base64 digest of the element as a same-document reference selects it
// (canonical XML 1.0 of its subtree) into output (IFX_DIGEST_TEXT_ROOM
// bytes); 0, or -1 for no element or a failure.
int digestElement(xmlNodePtr element, char* output);

// Appends a copy of source (with its subtree) as the last child of parent; 0 or -1.
int appendCopy(xmlNodePtr parent, xmlNodePtr source);
// The single element whose qualified name, prefix and local name as written, is name.
xmlNodePtr findElementByName(xmlDocPtr doc, const char* name);

} // namespace zela::xmlsig
