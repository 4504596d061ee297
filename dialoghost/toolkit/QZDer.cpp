/*
 * Takes DER apart into elements and builds new ones from bytes. Reading yields offsets, not
 * copies: readElement checks one header against a limit, children repeats it across a parent's
 * content, and slice copies an element out. An Element therefore means something only together
 * with the unchanged buffer it was read from. For rebuilding, concat joins pieces and wrap puts a
 * header in front.
 */
#include "toolkit/QZDer.h"

namespace qzder {

std::optional<Element> readElement(const Bytes& der, std::size_t offset, std::size_t limit)
{
    if (limit > der.size() || offset + 2 > limit)
        return std::nullopt;
    Element element;
    element.tag = der[offset];
    if ((element.tag & 0x1F) == 0x1F)
        return std::nullopt; // multi-byte tags do not occur in these objects
    std::size_t length = der[offset + 1];
    std::size_t cursor = offset + 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // Refuses the indefinite form (count 0) and any length that could overflow the shift
        // below. 82 01 00 has count 2 and gives 256.
        if (count == 0 || count > sizeof(std::size_t) - 1 || cursor + count > limit)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | der[cursor++];
    }
    // Subtracting avoids the wrap-around that cursor + length could have.
    if (length > limit - cursor)
        return std::nullopt;
    element.start = offset;
    element.content = cursor;
    element.end = cursor + length;
    return element;
}

std::vector<Element> children(const Bytes& der, const Element& parent)
{
    std::vector<Element> list;
    for (std::size_t offset = parent.content; offset < parent.end;) {
        const auto child = readElement(der, offset, parent.end);
        // One bad child discards the whole list, so a malformed parent looks the same as an empty
        // one.
        if (!child)
            return {};
        list.push_back(*child);
        offset = child->end;
    }
    return list;
}

Bytes slice(const Bytes& der, const Element& element)
{
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(element.start),
                 der.begin() + static_cast<std::ptrdiff_t>(element.end));
}

Bytes wrap(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    const std::size_t length = content.size();
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
    } else {
        Bytes digits;
        for (std::size_t rest = length; rest != 0; rest >>= 8)
            digits.insert(digits.begin(), static_cast<unsigned char>(rest & 0xFF));
        // A length of 127 is the single byte 7F; 200 becomes 81 C8.
        out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
        out.insert(out.end(), digits.begin(), digits.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<const Bytes*> parts)
{
    Bytes out;
    for (const Bytes* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

} // namespace qzder
