/*
 * Opens a path only if it is a regular file within a size limit, then reads exactly the size seen
 * at opening; after a refusal readAll returns false.
 */
#include "orvane/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane {

RegularFile::RegularFile(const std::string& path, std::size_t mostBytes)
{
    // A NUL byte would end the name early and open another file.
    if (path.empty() || path.find('\0') != std::string::npos)
        return;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > mostBytes) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::size_t>(st.st_size);
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RegularFile::readAll(unsigned char* data) const
{
    if (fd_ < 0)
        return false;
    std::size_t got = 0;
    while (got < size_) {
        const ssize_t n = ::read(fd_, data + got, size_ - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file shrank after its size was taken.
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace orvane
