#include "Tools.h"

#include "base64.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace orvane_test {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe()
    {
        if (::pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    void closeWriteEnd()
    {
        ::close(fd[1]);
        fd[1] = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::string readAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    return out;
}

} // namespace

ToolResult runTool(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    Pipe pipe;
    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, pipe.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipe.fd[1], STDERR_FILENO);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ) != 0)
        return {};
    pipe.closeWriteEnd();

    ToolResult result;
    result.output = readAll(pipe.fd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

// Sizes the output with a first call that has a null destination, then converts.
std::string throughCodec(int (*codec)(unsigned char*, int*, const unsigned char*, int), const std::string& input)
{
    const auto* source = reinterpret_cast<const unsigned char*>(input.data());
    const int size = static_cast<int>(input.size());
    int length = 0;
    if (codec(nullptr, &length, source, size) != BASE64_BUFFER_TOO_SMALL)
        return "";
    std::string out(static_cast<size_t>(length), '\0');
    if (codec(reinterpret_cast<unsigned char*>(out.data()), &length, source, size) != 0)
        throw std::runtime_error("base64 conversion failed");
    out.resize(static_cast<size_t>(length));
    return out;
}

} // namespace

std::string base64Text(const std::string& bytes)
{
    return throughCodec(base64_encode, bytes);
}

std::string base64Bytes(const std::string& text)
{
    return throughCodec(base64_decode, text);
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-codec-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const
{
    const std::string file = path(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

} // namespace orvane_test
