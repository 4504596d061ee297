/*
 * Parses XML text and finds elements in the resulting tree by Id or by qualified name. The
 * searches and the Id index walk from the root with nextElement, and give null both for no match
 * and for several, so an ambiguous message never yields an arbitrary element. The nodes returned
 * belong to the document and are valid only while it lives.
 */
#include "XmlHandles.h"

#include <cstring>
#include <optional>

namespace zela::xmlsig {

XmlDoc parseXml(const std::string& text, int options)
{
    return XmlDoc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options | XML_PARSE_NONET));
}

xmlNodePtr nextElement(xmlNodePtr node, xmlNodePtr top)
{
    if (xmlNodePtr child = xmlFirstElementChild(node))
        return child;
    // Climbs until an ancestor has a following sibling. In <a><b><c/></b><d/></a> with top a, c
    // leads through b to d, and d climbs to a, which ends the walk.
    for (; node != nullptr && node != top; node = node->parent) {
        if (xmlNodePtr sibling = xmlNextElementSibling(node))
            return sibling;
    }
    return nullptr;
}

namespace {

// The value of the element's unqualified attribute Id; absent without one.
std::optional<std::string> idOf(xmlNodePtr element)
{
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
        // A prefixed attribute such as xml:id does not count, nor does id or ID.
        if (attr->ns != nullptr || !xmlStrEqual(attr->name, asXmlText("Id")))
            continue;
        XmlChars value(xmlNodeListGetString(element->doc, attr->children, 1));
        // libxml2 gives null for an attribute without content, so Id="" counts as present with an
        // empty value.
        return std::string(value ? reinterpret_cast<const char*>(value.get()) : "");
    }
    return std::nullopt;
}

// The value is compared as a value: the attribute's text against the Id.
bool hasId(xmlNodePtr element, const char* id)
{
    const std::optional<std::string> value = idOf(element);
    return value && *value == id;
}

bool hasQualifiedName(xmlNodePtr element, const char* name)
{
    const xmlChar* prefix = element->ns != nullptr ? element->ns->prefix : nullptr;
    // Also covers a name with an undeclared prefix, which libxml2 keeps whole, as in ds:Reference.
    if (prefix == nullptr)
        return xmlStrEqual(element->name, asXmlText(name));
    const size_t prefixLength = std::strlen(reinterpret_cast<const char*>(prefix));
    return std::strncmp(name, reinterpret_cast<const char*>(prefix), prefixLength) == 0 && name[prefixLength] == ':' &&
           xmlStrEqual(element->name, asXmlText(name + prefixLength + 1));
}

} // namespace

xmlNodePtr findElementById(xmlDocPtr doc, const char* id)
{
    return findSingleElement(doc, [id](xmlNodePtr node) { return hasId(node, id); });
}

IdIndex::IdIndex(xmlDocPtr doc)
{
    xmlNodePtr root = xmlDocGetRootElement(doc);
    for (xmlNodePtr node = root; node != nullptr; node = nextElement(node, root)) {
        if (std::optional<std::string> id = idOf(node)) {
            const auto [entry, added] = byId_.emplace(std::move(*id), node);
            // The null entry stays in the map, so a third element with the same Id cannot take the
            // place.
            if (!added)
                entry->second = nullptr;
        }
    }
}

xmlNodePtr IdIndex::find(const std::string& id) const
{
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
}

xmlNodePtr findElementByName(xmlDocPtr doc, const char* name)
{
    return findSingleElement(doc, [name](xmlNodePtr node) { return hasQualifiedName(node, name); });
}

} // namespace zela::xmlsig
