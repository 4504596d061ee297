#pragma once
// Standard base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks)
// with a caller-buffer contract: the int pointed to by dlen holds the room in
// dst on entry and the number of characters or bytes written on success.
// A first call with a null dst and *dlen == 0 tells the size to allocate.

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BASE64_BUFFER_TOO_SMALL = 0x10, // *dlen now holds the room needed
    BASE64_INVALID_CHARACTER = 0x12 // the text holds a character that is not allowed
};

// Writes the text of slen source bytes and a NUL after it; *dlen becomes the
// number of characters without the NUL. Needs room for the text and the NUL.
// slen <= 0 writes nothing and leaves *dlen as it was.
int base64_encode(unsigned char* dst, int* dlen, const unsigned char* src, int slen);

// Decodes slen characters of text. Line feeds, and carriage returns directly
// followed by a line feed, are skipped; any other character outside the
// alphabet, a third "=", or an alphabet character after "=" is refused.
// A text with nothing but line breaks writes nothing and leaves *dlen as it was.
int base64_decode(unsigned char* dst, int* dlen, const unsigned char* src, int slen);

#ifdef __cplusplus
}
#endif
