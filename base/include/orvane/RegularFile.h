#pragma once
// A file named by a caller, opened for reading whole: only a regular file of
// a bounded size is read, and nothing on the way blocks (a named pipe without
// a writer or a device would hold a plain open() or read() forever).
#include <cstddef>
#include <string>

namespace orvane {

// Largest file the agent reads whole for a caller (a file to hash or sign,
// a PFX).
inline constexpr std::size_t kMostCallerFileBytes = std::size_t{1} << 30;

class RegularFile {
public:
    // Opens the path without blocking and closed on exec; usable() is false
    // when it cannot be opened or is anything but a regular file of at most
    // mostBytes bytes (a folder, a named pipe, a device, a larger file), and
    // for a path holding a NUL byte, which would name another file.
    RegularFile(const std::string& path, std::size_t mostBytes);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool usable() const { return fd_ >= 0; }
    // The file's size when it was opened.
    std::size_t size() const { return size_; }
    // Reads size() bytes into data; false on an error or a file that shrank.
    [[nodiscard]] bool readAll(unsigned char* data) const;

private:
    int fd_ = -1;
    std::size_t size_ = 0;
};

// The whole regular file into out (replacing what it held); false, with out
// empty, when RegularFile refuses it or it cannot be read.
template <class Bytes>
[[nodiscard]] bool readRegularFile(const std::string& path, std::size_t mostBytes, Bytes& out)
{
    out.clear();
    const RegularFile file(path, mostBytes);
    if (!file.usable())
        return false;
    out.resize(file.size());
    if (file.size() == 0 || file.readAll(reinterpret_cast<unsigned char*>(out.data())))
        return true;
    out.clear();
    return false;
}

} // namespace orvane
