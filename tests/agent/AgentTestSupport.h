#pragma once
// What the agent's tests share: temporary folders, running tools with a
// time limit, the TLS setting, a TLS client driven record by record, and the
// parts of an answer.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OpenSslPtr.h"
#include "UniqueFd.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 45500;
constexpr const char* kAllowedOrigin = "https://bank.example";
constexpr const char* kOtherAllowedOrigin = "http://192.0.2.10";


// Every file of a folder, one after the other (in no set order); empty when
// there is no such folder.
std::string readFolder(const std::string& folder);
// The permission bits of a file or folder (such as 0600).
unsigned permissionsOf(const std::string& path);


std::string scriptPath(const std::string& name);

// The settings folder of a test home: the TLS setting made by the script
// (once per build folder, then copied) and the allowed origins given.
void makeSettings(const std::string& settingsFolder,
                  const std::vector<std::string>& origins = {kAllowedOrigin, kOtherAllowedOrigin});

// How many times the text stands in the readable memory of the process (its
// mappings as /proc lists them; mappings of more than 1 GiB, the shadow of a
// sanitizer, are left out). The process must be a child of the test.
std::size_t occurrencesInMemory(pid_t pid, const std::string& text);

// True once something accepts connections on 127.0.0.1 at the port.
bool waitForPort(int port, std::chrono::milliseconds limit = 20s);
bool portAccepts(int port);

// A plain TCP connection to 127.0.0.1 at the port (invalid when nothing
// there accepted it).
UniqueFd connectTo(int port);
UniqueFd connectToAgent();

// A TLS 1.2 client that verifies the agent's certificate; every send is one
// TLS record.
class TlsClient {
public:
    explicit TlsClient(const std::string& caFile);
    bool connected() const { return ssl_ != nullptr; }
    void send(const std::string& record);
    // True when answer bytes (or the end) are waiting within the time.
    bool answerWaiting(std::chrono::milliseconds limit);
    // Everything the agent sends until it closes the connection.
    std::string readAll(std::chrono::milliseconds limit = 10s);
    // Drops the connection with a reset, as a peer that vanished does.
    void reset();

private:
    SslCtxPtr ctx_;
    UniqueFd socket_;
    SslPtr ssl_;
};

// An answer split at its first empty line (LF LF).
struct Answer {
    std::string head;
    std::string body;
    bool complete = false;
};
Answer splitAnswer(const std::string& raw);
std::optional<std::string> headerValue(const Answer& answer, const std::string& name);

// The exact head the agent sends for a body of that many bytes.
std::string expectedHead(std::size_t bodyBytes);

// A request text with CR LF line ends: request line, Host, the extra
// headers, Content-Length when there is a body, then the body.
std::string requestText(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& headers, const std::string& body,
                        bool withContentLength = true);

// POST of the form body from the allowed origin.
std::string formPost(const std::string& body, const std::string& origin = kAllowedOrigin);

// The curl arguments for an HTTPS call of the agent trusting the CA, which
// gives up after `limit`.
std::vector<std::string> curlArgs(const std::string& caFile, const std::vector<std::string>& extra,
                                  std::chrono::seconds limit = 15s);
// The body curl gets for a POST of the form from the allowed origin.
std::string curlPostForm(const std::string& caFile, const std::string& form, std::chrono::seconds limit = 15s);

bool isSessionToken(const std::string& text);
// The token of a "||0||<token>||" body, or empty.
std::string tokenOf(const std::string& body);

} // namespace orvane::test
