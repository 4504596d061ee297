// The toolkit's base64 coder (the PEM and hex coders are public).
#ifndef DIALOGHOST_TOOLKIT_QZCRYPTCODER_H
#define DIALOGHOST_TOOLKIT_QZCRYPTCODER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The three take a buffer and its capacity, or a NULL buffer to have one
// allocated (zero-terminated); too small a buffer answers 5003 with the
// needed length stored.

// Lines of at most 64 characters, each ended by "\n".
uint32_t qzbase64_encode(const unsigned char* bytes, uint32_t length, unsigned char** buffer, uint32_t* bufferLength);
// One run of characters.
uint32_t qzbase64_encode_ex(const unsigned char* bytes, std::size_t length, unsigned char** buffer,
                            std::size_t* bufferLength);
// Either layout; line ends are skipped, a blank reads as "+".
uint32_t qzbase64_decode(const unsigned char* text, uint32_t length, unsigned char** buffer, uint32_t* bufferLength);

uint32_t HexToInt(char character);

// Where PEM armour would begin: past the white space at the text's start,
// stopping at its last character.
std::size_t qzxArmourStart(std::string_view text);
// The text reads as PEM armour: its first character after white space is
// "-". Both the decoder and callers choosing between DER and PEM ask this.
bool qzxLooksArmoured(std::string_view text);

#endif
