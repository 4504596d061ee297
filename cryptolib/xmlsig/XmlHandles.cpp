#include "XmlHandles.h"

#include <cstring>

namespace zela::xmlsig {

XmlDoc parseXml(const std::string& text, int options) {
    return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                options | XML_PARSE_NONET));
}

xmlNodePtr nextElement(xmlNodePtr node, xmlNodePtr top) {
    if (xmlNodePtr child = xmlFirstElementChild(node))
        return child;
    for (; node != nullptr && node != top; node = node->parent) {
        if (xmlNodePtr sibling = xmlNextElementSibling(node))
            return sibling;
    }
    return nullptr;
}

namespace {

// The value is compared as a value: the attribute's text against the Id.
bool hasId(xmlNodePtr element, const char* id) {
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns != nullptr || !xmlStrEqual(attr->name, BAD_CAST "Id"))
            continue;
        XmlChars value(xmlNodeListGetString(element->doc, attr->children, 1));
        return xmlStrEqual(value ? value.get() : BAD_CAST "", BAD_CAST id);
    }
    return false;
}

bool hasQualifiedName(xmlNodePtr element, const char* name) {
    const xmlChar* prefix = element->ns != nullptr ? element->ns->prefix : nullptr;
    if (prefix == nullptr)
        return xmlStrEqual(element->name, BAD_CAST name);
    const size_t prefixLength = std::strlen(reinterpret_cast<const char*>(prefix));
    return std::strncmp(name, reinterpret_cast<const char*>(prefix), prefixLength) == 0 &&
           name[prefixLength] == ':' && xmlStrEqual(element->name, BAD_CAST(name + prefixLength + 1));
}

} // namespace

xmlNodePtr findElementById(xmlDocPtr doc, const char* id) {
    return findSingleElement(doc, [id](xmlNodePtr node) { return hasId(node, id); });
}

xmlNodePtr findElementByName(xmlDocPtr doc, const char* name) {
    return findSingleElement(doc, [name](xmlNodePtr node) { return hasQualifiedName(node, name); });
}

} // namespace zela::xmlsig
