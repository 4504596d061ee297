#include "platform/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

std::string trimmed(const std::string& line)
{
    const char* const blanks = " \t\r\n\v\f";
    const std::string::size_type first = line.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// Makes the folder and its missing parents, readable by the user only.
bool makePrivateFolder(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makePrivateFolder(path.substr(0, slash)))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeWhole(int fd, const std::string& content)
{
    std::string::size_type done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::string::size_type>(n);
    }
    return true;
}

// Makes the folder's new entry durable; a failure only costs durability.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::string settingPath(const std::string& name)
{
    return settingsDirectory() + "/" + name;
}

std::optional<std::vector<std::string>> readSettingLines(const std::string& name)
{
    std::ifstream in(settingPath(name));
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        std::string text = trimmed(line);
        if (!text.empty() && text.front() != '#')
            lines.push_back(std::move(text));
    }
    return lines;
}

} // namespace platform

namespace platform {

bool createPrivateSetting(const std::string& name, const std::string& content)
{
    const std::string folder = settingsDirectory();
    if (!makePrivateFolder(folder))
        return false;
    // Written whole to a temporary file of its own in the same folder, then
    // linked into place only when no setting of that name exists: a writer
    // that dies midway leaves no setting, never an empty or partial one.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    const bool written = writeWhole(fd, content) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    const bool linked = written && closed && ::link(temporary.c_str(), settingPath(name).c_str()) == 0;
    ::unlink(temporary.c_str());
    if (linked)
        syncFolder(folder);
    return linked;
}

} // namespace platform
