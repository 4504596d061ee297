/*
 * Reads a file into lines and replaces a file's content as a whole. Replacement writes a temporary
 * file beside the target and renames it over the target only after every earlier step succeeded,
 * so a reader opening the path finds either the old content or the new.
 */
#include "ini/IniFileIo.h"

#include "orvane/Random.h"
#include "orvane/Hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dialoghost::ini {
namespace {

// Owns one descriptor and closes it on every way out; copying is disabled because two owners would
// close it twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close()
    {
        const int fd = fd_;
        // Cleared before closing so the destructor does not close the same number again, even when
        // this close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may accept only part of the data, so the loop goes on from the first unwritten
        // byte.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// path + ".tmp" + 16 random hex digits: unique, so a stale or planted file
// of a fixed name is never written through.
std::string temporaryName(const char* path)
{
    unsigned char random[8];
    orvane::randomBytes(random, sizeof random);
    return std::string(path) + ".tmp" + orvane::hexText(random, sizeof random, orvane::HexCase::lower);
}

} // namespace

// Reads from the descriptor's current position to the end and leaves closing to the caller. After
// a read error the text gathered so far is dropped.
ReadResult readLines(int fd)
{
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {ReadStatus::Failed, {}};
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return {ReadStatus::Read, splitLines(text)};
}

ReadResult readLines(const char* path)
{
    if (path == nullptr)
        return {ReadStatus::Failed, {}};
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed, {}};
    return readLines(fd.get());
}

bool replaceFile(const char* path, const std::string& content)
{
    struct stat original {};
    const bool exists = ::stat(path, &original) == 0;
    const std::string temporary = temporaryName(path);
    // New files get 0666 less the umask, as any newly written file would.
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return false;
    // The old permission bits are carried over without the file type, so a mode of 0100640 gives
    // 0640. The fsync comes before the rename so that the new name does not point at data still
    // unwritten.
    const bool written = (!exists || ::fchmod(fd.get(), original.st_mode & 07777) == 0) &&
                         writeAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    // close comes first in the condition so that it runs even after a failed write; any failure
    // leads to the removal of the temporary file.
    if (fd.close() && written && ::rename(temporary.c_str(), path) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

} // namespace dialoghost::ini
