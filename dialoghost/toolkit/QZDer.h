// Just enough DER to take a signed object apart and put it back together
// where OpenSSL 3 offers no setter: definite lengths, one element at a time.
#ifndef DIALOGHOST_TOOLKIT_QZDER_H
#define DIALOGHOST_TOOLKIT_QZDER_H

#include <cstddef>
#include <optional>
#include <vector>

namespace qzder {

using Bytes = std::vector<unsigned char>;

struct Element {
    unsigned char tag = 0;
    std::size_t start = 0;   // offset of the tag
    std::size_t content = 0; // offset of the content
    std::size_t end = 0;     // offset just past the element
};

// The element at offset, within [0, limit) of der.
std::optional<Element> readElement(const Bytes& der, std::size_t offset, std::size_t limit);

// The elements inside a constructed element.
std::vector<Element> children(const Bytes& der, const Element& parent);

Bytes slice(const Bytes& der, const Element& element);

// tag, DER length, content.
Bytes wrap(unsigned char tag, const Bytes& content);

Bytes concat(std::initializer_list<const Bytes*> parts);

} // namespace qzder

#endif
