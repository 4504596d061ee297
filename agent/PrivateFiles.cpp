/*
 * Creates owner-only folders and appends text to owner-only files. The recursion in
 * makePrivateFolders stops at the first ancestor that already exists.
 */
#include "PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "UniqueFd.h"
#include "WriteAll.h"

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makePrivateFolders(const std::string& path)
{
    if (path.empty() || isDirectory(path))
        return !path.empty();
    // The search starts before the last character, so a trailing slash is not taken for the
    // separator: "a/b/" gives the parent "a".
    const std::size_t slash = path.find_last_of('/', path.size() - 2);
    if (slash != std::string::npos && slash > 0 && !makePrivateFolders(path.substr(0, slash)))
        return false;
    // EEXIST counts as success when the name is a directory, as when another process made it after
    // the check above.
    return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isDirectory(path));
}

bool appendToPrivateFile(const std::string& path, const std::string& text)
{
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid())
        return false;
    return writeAll(file.get(), text.data(), text.size());
}
