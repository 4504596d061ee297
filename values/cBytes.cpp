/*
 * Keeps one heap allocation together with its length and replaces the two as a unit. Appending,
 * reversing and hex conversion build their result in a separate zeroed block that adopt() then
 * installs; the old block is released only at that point, so their source may lie inside it.
 * bytesInit() and loadFromFile() instead free the old bytes at the start, so a failure there
 * leaves the buffer empty.
 */
#include "cBytes.h"
#include "orvane/Secret.h"
#include "orvane/Hex.h"
#include "orvane/RegularFile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kSpare = 4; // zero bytes kept after the data

// Zero-filled n + 4 bytes; an allocation failure ends the process.
unsigned char* allocate(int n)
{
    // Widening n before the addition keeps n + 4 from overflowing int when n is close to INT_MAX.
    void* p = std::calloc(static_cast<std::size_t>(n) + kSpare, 1);
    if (p == nullptr)
        std::abort();
    return static_cast<unsigned char*>(p);
}

// Wipes and frees an allocation of n + 4 bytes.
void release(unsigned char* data, int n)
{
    if (data == nullptr)
        return;
    // n has to be the length the block was allocated with, since the wipe covers n + 4 bytes.
    orvane::wipe(data, static_cast<std::size_t>(n) + kSpare);
    std::free(data);
}

} // namespace

cBytes::cBytes(int n)
{
    // n <= 0 is refused by bytesInit and leaves the buffer empty, which is
    // what the constructor gives for it.
    static_cast<void>(bytesInit(n));
}

cBytes::cBytes(const unsigned char* src, int n)
{
    if (src != nullptr && n > 0 && bytesInit(n))
        std::memcpy(data_, src, static_cast<std::size_t>(n));
}

cBytes::cBytes(const cBytes& other) : cBytes(other.data_, other.length_) {}

cBytes::cBytes(cBytes&& other) noexcept : data_(other.data_), length_(other.length_)
{
    // With the source emptied, its destructor finds nothing to free; otherwise both objects would
    // release the same block.
    other.data_ = nullptr;
    other.length_ = 0;
}

cBytes::~cBytes()
{
    bytesFree();
}

cBytes& cBytes::operator=(const cBytes& other)
{
    // Without this check bytesInit would free the very bytes that are to be copied.
    if (this == &other)
        return *this;
    if (bytesInit(other.length_))
        std::memcpy(data_, other.data_, static_cast<std::size_t>(other.length_));
    return *this;
}

cBytes& cBytes::operator=(cBytes&& other) noexcept
{
    if (this != &other) {
        bytesFree();
        data_ = other.data_;
        length_ = other.length_;
        other.data_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

void cBytes::adopt(unsigned char* data, int n)
{
    bytesFree();
    data_ = data;
    length_ = n;
}

bool cBytes::bytesInit(int n)
{
    bytesFree();
    if (n <= 0)
        return false;
    adopt(allocate(n), n);
    return true;
}

void cBytes::bytesFree()
{
    release(data_, length_);
    data_ = nullptr;
    length_ = 0;
}

void cBytes::bytesZero()
{
    if (data_ != nullptr)
        std::memset(data_, 0, static_cast<std::size_t>(length_) + kSpare);
}

bool cBytes::loadFromFile(const std::string& path)
{
    bytesFree();
    const orvane::RegularFile file(path, orvane::kMostCallerFileBytes);
    if (!file.usable())
        return false;
    // The size cap of 1 GiB fits an int, so the cast loses nothing.
    const int size = static_cast<int>(file.size());
    if (size == 0)
        return true;
    unsigned char* data = allocate(size);
    if (!file.readAll(data)) {
        // The block has no owner until adopt(), so this path must release it itself.
        release(data, size);
        return false;
    }
    adopt(data, size);
    return true;
}

bool cBytes::saveToFile(const std::string& path) const
{
    if (data_ == nullptr || path.empty())
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written =
        std::fwrite(data_, 1, static_cast<std::size_t>(length_), file) == static_cast<std::size_t>(length_);
    // fclose flushes what stdio still buffers, so a full disk may show only here. It runs even
    // after a short fwrite, so the stream is not leaked.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool cBytes::bytesAppend(const unsigned char* src, int n)
{
    // Subtracting n, already known to be positive, tests the sum without overflowing.
    if (src == nullptr || n <= 0 || length_ > INT_MAX - n)
        return false;
    const int total = length_ + n;
    unsigned char* data = allocate(total);
    if (length_ > 0)
        std::memcpy(data, data_, static_cast<std::size_t>(length_));
    // src may lie inside the old buffer: copy before the old one is freed.
    std::memcpy(data + length_, src, static_cast<std::size_t>(n));
    adopt(data, total);
    return true;
}

bool cBytes::bytesAppend(const cBytes& other)
{
    // Copy the other's length first: appending a buffer to itself changes it.
    return bytesAppend(other.data_, other.length_);
}

bool cBytes::reverseBytes(const unsigned char* src, int n)
{
    if (n <= 0) {
        bytesFree();
        return false;
    }
    unsigned char* data = allocate(n);
    const bool ok = src != nullptr;
    if (ok) {
        for (int i = 0; i < n; ++i)
            data[i] = src[n - 1 - i];
    }
    adopt(data, n);
    return ok;
}

bool cBytes::operator==(const cBytes& other) const
{
    // Past this test the common length is positive, so data_ is not null in the memcmp below.
    if (other.data_ == nullptr || other.length_ != length_)
        return false;
    return std::memcmp(data_, other.data_, static_cast<std::size_t>(length_)) == 0;
}

bool cBytes::convertToHex(const unsigned char* src, int n)
{
    // The upper bound keeps 2n + 4 within int: the largest n, 1073741819, gives 2147483638
    // characters.
    if (src == nullptr || n < 1 || n > (INT_MAX - 8) / 2) {
        bytesFree();
        return false;
    }
    unsigned char* data = allocate(2 * n);
    orvane::writeHex(src, static_cast<std::size_t>(n), reinterpret_cast<char*>(data));
    // src may lie inside this buffer: it is freed only now.
    adopt(data, 2 * n);
    return true;
}
