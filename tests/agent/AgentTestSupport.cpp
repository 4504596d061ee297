/*
 * Gives the agent's tests their surroundings: a settings folder with TLS files, a TLS client and
 * curl calls to the agent's port, parsers for its answers and a search through a process's memory.
 * makeSettings() comes before the connections, since the ca.crt it copies is what the clients
 * check the server against. The TLS files are made once in a shared folder and then copied for
 * each caller. A TlsClient that could not connect does not throw; it keeps ssl_ empty, and its
 * methods then send and receive nothing.
 */
#include "AgentTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <openssl/err.h>

#include "LoopbackSocket.h"
#include "support/files.h"


namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Writes to a peer that has gone must fail, not end the test.
void ignoreSigpipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

std::string sharedTlsFolder()
{
    return std::string(ORVANE_TEST_WORK_DIR) + "/tls-setting";
}

void copyFile(const std::string& from, const std::string& to, fs::perms perms)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, perms);
}

} // namespace

// Counts how often text occurs in the readable memory of a process, walking the ranges listed in
// /proc/<pid>/maps and reading them through /proc/<pid>/mem. The result is also 0 when the memory
// cannot be opened or text is empty, so 0 alone does not prove that the text is absent.
std::size_t occurrencesInMemory(pid_t pid, const std::string& text)
{
    constexpr unsigned long kLargestMapping = 1UL << 30;
    constexpr std::size_t kChunk = 1 << 20;
    const std::string proc = "/proc/" + std::to_string(pid);
    const UniqueFd memory(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
    if (!memory.valid() || text.empty())
        return 0;
    std::ifstream maps(proc + "/maps");
    std::size_t count = 0;
    std::string chunk(kChunk + text.size() - 1, '\0');
    for (std::string line; std::getline(maps, line);) {
        unsigned long begin = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        // Ranges that are not readable or are larger than 1 GiB are left out of the count.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) != 3 || permissions[0] != 'r' ||
            end - begin > kLargestMapping)
            continue;
        // Each chunk is read with the text's length less one byte beyond it,
        // so that a text across two chunks is found once.
        for (unsigned long at = begin; at < end; at += kChunk) {
            const std::size_t want = std::min<std::size_t>(chunk.size(), end - at);
            const ssize_t got = ::pread(memory.get(), chunk.data(), want, static_cast<off_t>(at));
            // The process keeps running, so a range may be gone since maps was read; the rest of
            // it is then skipped.
            if (got <= 0)
                break;
            const std::string_view read(chunk.data(), static_cast<std::size_t>(got));
            // A match that starts at kChunk or later is left to the next chunk. With a text of 4
            // bytes the buffer holds 3 bytes more than kChunk: a match at kChunk - 1 fits and
            // counts here, one at kChunk is found at offset 0 of the next read. Going on from
            // found + 1 counts overlapping matches too.
            for (std::size_t found = read.find(text); found != std::string_view::npos && found < kChunk;
                 found = read.find(text, found + 1))
                ++count;
        }
    }
    return count;
}

// Joins the regular files directly in the folder, in the order the system lists them; subfolders
// are not entered. A folder that cannot be opened gives an empty text, because the error code
// keeps the iterator from throwing.
std::string readFolder(const std::string& folder)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            text += readFile(entry.path().string());
    return text;
}

// The mask keeps the set-id and sticky bits besides the usual nine. 0 also means that stat()
// failed.
unsigned permissionsOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

std::string scriptPath(const std::string& name)
{
    return std::string(ORVANE_SOURCE_DIR) + "/scripts/" + name;
}

// Overwrites the TLS files and the list of origins, so a test that has broken a file gets a good
// set by calling this again. Throws when the lock or the shared files cannot be had.
void makeSettings(const std::string& settingsFolder, const std::vector<std::string>& origins)
{
    const std::string shared = sharedTlsFolder();
    // Tests start side by side on a fresh tree: one makes the shared files
    // while the others wait, so that no test copies a key of one run and a
    // certificate of another.
    const UniqueFd lock(::open((shared + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    // flock() waits for its turn. The lock lasts until the descriptor closes at the end of the
    // function, so the copying below is covered as well.
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + shared + ".lock");
    // The key stands for the whole shared set: while it exists, nothing is made again.
    if (!fs::exists(shared + "/server.key")) {
        const CommandResult made = runCommand({scriptPath("make-tls-setting"), shared}, "", 60s);
        if (made.exitCode != 0)
            throw std::runtime_error("make-tls-setting failed: " + made.err);
    }
    fs::create_directories(settingsFolder);
    fs::permissions(settingsFolder, fs::perms::owner_all);
    copyFile(shared + "/server.crt", settingsFolder + "/server.crt", fs::perms::owner_read | fs::perms::owner_write);
    copyFile(shared + "/server.key", settingsFolder + "/server.key", fs::perms::owner_read | fs::perms::owner_write);
    copyFile(shared + "/ca.crt", settingsFolder + "/ca.crt", fs::perms::owner_read | fs::perms::owner_write);
    std::string lines = "# origins of the test pages\n";
    for (const std::string& origin : origins)
        lines += origin + "\n";
    writeFile(settingsFolder + "/allowed-origins", lines);
}

UniqueFd connectTo(int port)
{
    return connectLoopback(port);
}

UniqueFd connectToAgent()
{
    return connectTo(kPort);
}

// Makes a real connection and closes it at once, so a listening agent sees a client that sends
// nothing.
bool portAccepts(int port)
{
    return connectTo(port).valid();
}

// The deadline is looked at only after a failed attempt, so the port is tried at least once even
// with a limit of 0.
bool waitForPort(int port, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!portAccepts(port)) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Connects and completes the handshake, with TLS 1.2 as both the lowest and the highest version
// and the server's certificate checked against caFile. A failure on the way leaves ssl_ empty.
TlsClient::TlsClient(const std::string& caFile) : ctx_(SSL_CTX_new(TLS_client_method())), socket_(connectToAgent())
{
    ignoreSigpipe();
    if (!ctx_ || !socket_.valid())
        return;
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // A stuck read fails the test instead of hanging it.
    timeval timeout{10, 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ssl_.reset(SSL_new(ctx_.get()));
    // SSL_set_fd() does not take the descriptor over; socket_ still has to close it.
    SSL_set_fd(ssl_.get(), socket_.get());
    SSL_set1_host(ssl_.get(), "127.0.0.1");
    if (SSL_connect(ssl_.get()) != 1)
        ssl_.reset();
}

// The result of the write is not passed on, so a test notices a failed one only by the answer that
// does not come.
void TlsClient::send(const std::string& record)
{
    if (ssl_)
        SSL_write(ssl_.get(), record.data(), static_cast<int>(record.size()));
}

bool TlsClient::answerWaiting(std::chrono::milliseconds limit)
{
    if (!ssl_)
        return false;
    // Bytes that OpenSSL has already decrypted are no longer in the socket, and poll() would not
    // report them.
    if (SSL_pending(ssl_.get()) > 0)
        return true;
    pollfd watched{socket_.get(), POLLIN, 0};
    // Also true when the peer has closed the connection, since poll() reports that too.
    return ::poll(&watched, 1, static_cast<int>(limit.count())) > 0;
}

// Ends the connection abruptly: no TLS shutdown is sent, and lingering for zero seconds makes the
// close send a TCP reset instead of the normal ending.
void TlsClient::reset()
{
    ssl_.reset();
    const linger abort{1, 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket_.reset();
}

// Collects until the peer closes, a read fails or the limit is over. The limit is checked between
// reads only, so a silent peer can hold one read for the 10 seconds of the socket's timeout.
std::string TlsClient::readAll(std::chrono::milliseconds limit)
{
    std::string received;
    const auto deadline = Clock::now() + limit;
    char buffer[16384];
    while (ssl_ && Clock::now() < deadline) {
        const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// Splits at the first blank line, which belongs to neither part: "A: 1\n\nxy" gives the head "A:
// 1\n" and the body "xy". Without a blank line everything is head and the flag is false.
Answer splitAnswer(const std::string& raw)
{
    const std::size_t end = raw.find("\n\n");
    if (end == std::string::npos)
        return {raw, "", false};
    return {raw.substr(0, end + 1), raw.substr(end + 2), true};
}

// Returns the first line that starts with exactly this name and ": "; upper and lower case count
// as different.
std::optional<std::string> headerValue(const Answer& answer, const std::string& name)
{
    std::istringstream lines(answer.head);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    return std::nullopt;
}

// Ends after the last header's newline, as the head from splitAnswer() does, so the two compare
// directly; a raw answer has one more "\n" before its body.
std::string expectedHead(std::size_t bodyBytes)
{
    return "HTTP/1.0 200 OK\n"
           "Access-Control-Allow-Origin: *\n"
           "Access-Control-Allow-Method: POST, GET, OPTIONS\n"
           "Access-Control-Allow-Headers: X-Request-With, Content-Type, Accept\n"
           "Content-Type: text/html; charset=utf-8\n"
           "Access-Control-Allow-Private-Network: true\n"
           "Access-Control-Allow-Credentials: true\n"
           "Access-Control-Max-Age: 1728000\n"
           "Content-Length: " +
           std::to_string(bodyBytes) + "\n";
}

// The headers go out sorted by name, as the map holds them. Without withContentLength the body is
// sent with no word of its length.
std::string requestText(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& headers, const std::string& body,
                        bool withContentLength)
{
    std::string text = method + " " + url + " HTTP/1.1\r\nHost: 127.0.0.1:45500\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    if (withContentLength)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string formPost(const std::string& body, const std::string& origin)
{
    return requestText("POST", "/", {{"Origin", origin}, {"Content-Type", "application/x-www-form-urlencoded"}}, body);
}

std::vector<std::string> curlArgs(const std::string& caFile, const std::vector<std::string>& extra,
                                  std::chrono::seconds limit)
{
    // -sS hides the progress display but keeps error messages, which curlPostForm() prints when a
    // call fails.
    std::vector<std::string> args = {"curl",     "-sS",  "--max-time", std::to_string(limit.count()),
                                     "--cacert", caFile, "--tlsv1.2",  "--tls-max",
                                     "1.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The child gets 5 seconds more than curl's own limit, so curl gives up first and can still say
// why.
std::string curlPostForm(const std::string& caFile, const std::string& form, std::chrono::seconds limit)
{
    const CommandResult result = runCommand(
        curlArgs(caFile,
                 {"-H", std::string("Origin: ") + kAllowedOrigin, "--data-raw", form, "https://127.0.0.1:45500/"},
                 limit),
        "", limit + 5s);
    // A test that expected an answer then says what curl saw instead.
    if (result.exitCode != 0)
        std::fprintf(stderr, "curl exited with %d: %s\n", result.exitCode, result.err.c_str());
    return result.out;
}

// Accepts 36 characters in groups of 8, 4, 4, 4 and 12 with hyphens between them; the digits are
// hexadecimal, and lower-case letters are refused.
bool isSessionToken(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Cuts the token out from between the prefix and the last two characters, whatever those are:
// "||0||AB||" has 9 characters, and 9 - 5 - 2 leaves "AB". Another prefix or a body shorter than 7
// characters gives an empty text.
std::string tokenOf(const std::string& body)
{
    const std::string prefix = "||0||";
    if (body.rfind(prefix, 0) != 0 || body.size() < prefix.size() + 2)
        return "";
    return body.substr(prefix.size(), body.size() - prefix.size() - 2);
}

} // namespace orvane::test
