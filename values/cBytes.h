#pragma once
// cBytes: an owned byte buffer.
//
// Invariants: an empty buffer has no allocation and length 0; a held buffer
// is followed by 4 zero bytes, so a buffer holding text is a NUL-terminated
// string. Every release (bytesFree, re-allocation, destruction) wipes the
// bytes first, since the buffer also carries keys and PINs.
#include <string>

class cBytes {
public:
    cBytes() = default;
    // As bytesInit(n).
    explicit cBytes(int n);
    // As bytesInit(n), then the n bytes of src copied in; n <= 0 gives an
    // empty buffer (and so does an absent src).
    cBytes(const unsigned char* src, int n);
    cBytes(const cBytes& other);
    cBytes(cBytes&& other) noexcept;
    ~cBytes();

    // As bytesInit with the other length, then a copy of its bytes;
    // assigning a buffer to itself leaves it unchanged.
    cBytes& operator=(const cBytes& other);
    cBytes& operator=(cBytes&& other) noexcept;

    // Frees what is held; n <= 0 leaves the buffer empty and gives false;
    // otherwise n + 4 zero bytes, length n, true.
    [[nodiscard]] bool bytesInit(int n);
    void bytesFree();
    // Sets the length + 4 bytes to zero (nothing when empty).
    void bytesZero();

    // Empties the buffer and reads the whole file; true when all its bytes
    // were read. Only a regular file of at most 1 GiB is read: anything else
    // (a folder, a named pipe, a device) fails at once without blocking. An
    // empty file gives an empty buffer and true.
    [[nodiscard]] bool loadFromFile(const std::string& path);
    // False without writing when the buffer or the path is empty; otherwise
    // creates or truncates the file and writes all bytes.
    [[nodiscard]] bool saveToFile(const std::string& path) const;

    // False and no change when src is absent or n <= 0 (or the sum would not
    // fit the 32-bit length); otherwise appends the n bytes. src may point
    // into this buffer.
    [[nodiscard]] bool bytesAppend(const unsigned char* src, int n);
    [[nodiscard]] bool bytesAppend(const cBytes& other);

    // As bytesInit(n); then byte i := src[n - 1 - i], true; false when src is
    // absent or n < 1 (the buffer then holds n zero bytes, or nothing).
    [[nodiscard]] bool reverseBytes(const unsigned char* src, int n);

    // False when the other buffer is empty or the lengths differ; otherwise
    // true when all bytes are equal. (So two empty buffers compare unequal.)
    bool operator==(const cBytes& other) const;

    // Empties the buffer; false for absent src or n < 1; otherwise the buffer
    // holds the 2n upper-case hexadecimal characters of the bytes ("%02X").
    [[nodiscard]] bool convertToHex(const unsigned char* src, int n);

    unsigned char* bytesAddr() { return data_; }
    const unsigned char* bytesAddr() const { return data_; }
    int bytesLength() const { return length_; }

private:
    // Takes ownership of a new allocation (length n, n + 4 bytes).
    void adopt(unsigned char* data, int n);

    unsigned char* data_ = nullptr;
    int length_ = 0;
};
