#include "ClientConnection.h"

#include <algorithm>
#include <utility>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "SystemLog.h"
#include "platform/Notifications.h"

namespace {

constexpr int kMostBytesPerRead = 16384;
constexpr const char* kOptionsPrefix = "OPTIONS ";
constexpr std::size_t kOptionsPrefixSize = 8;
// What a finished handshake is worth in the progress rate: a full record.
constexpr double kHandshakeBytes = kMostBytesPerRead;
// The allowance of the progress rate, so that a connection accepted a moment
// ago is not judged before its peer could send anything.
constexpr double kAllowanceBytes = 64;
constexpr std::chrono::duration<double> kAllowanceTime{0.05};
// Wipes what was written of a request text and empties it. The text only
// grows until it is wiped, so its bytes are all that was written; the room
// reserved beyond them is left untouched rather than brought into memory.
void wipeText(std::string& text)
{
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// A request text that grows beyond this without an announced length gets
// room for the largest request at once, so that it is not copied again and
// again while it grows.
constexpr std::size_t kReserveFrom = 1024 * 1024;

void debug(const std::string& message)
{
    platform::postDebugMsg("BasicAgent", message);
}

} // namespace

ClientConnection::ClientConnection(UniqueFd fd, SslPtr ssl, std::chrono::milliseconds requestTime,
                                   std::size_t mostBytes, RequestBudget& budget, HeadCheck admitsHead)
    : fd_(std::move(fd)),
      ssl_(std::move(ssl)),
      acceptedAt_(Clock::now()),
      lastProgress_(acceptedAt_),
      requestTime_(requestTime),
      mostBytes_(mostBytes),
      budget_(budget),
      admitsHead_(std::move(admitsHead))
{
}

ClientConnection::~ClientConnection()
{
    close();
}

void ClientConnection::close()
{
    postLog();
    ssl_.reset();
    fd_.reset();
    wipeText(text_);
    text_.shrink_to_fit();
    budget_.giveBack(std::exchange(budgetTaken_, 0));
}

void ClientConnection::postLog()
{
    for (const std::string& line : heldLogLines_)
        debug(line);
    heldLogLines_.clear();
}

void ClientConnection::advance()
{
    const std::uint64_t before = bytesReceived();
    if (stage_ == Stage::Handshake)
        handshake();
    else if (stage_ == Stage::Reading)
        read();
    // The peer's pause is timed from the end of this work, so that the time
    // the agent itself took (a busy machine, many connections) is not held
    // against the peer.
    if (bytesReceived() != before) {
        handshakeBegun_ = true;
        lastProgress_ = Clock::now();
    }
}

void ClientConnection::checkTime(Clock::time_point now)
{
    if (!waiting() || now < nextTimeout())
        return;
    // What the peer sent while this thread was busy elsewhere counts: the
    // socket is read once more before its time is judged.
    advance();
    if (!waiting() || Clock::now() < nextTimeout())
        return;
    if (stage_ == Stage::Reading)
        stage_ = Stage::Ready; // the request ends with what was read
    else if (handshakeBegun_)
        failHandshake();
    else
        stage_ = Stage::Expired;
}

std::uint64_t ClientConnection::bytesReceived() const
{
    BIO* socket = SSL_get_rbio(ssl_.get());
    return socket ? BIO_number_read(socket) : 0;
}

double ClientConnection::progressRate(Clock::time_point now) const
{
    const double handshake = stage_ == Stage::Handshake || stage_ == Stage::HandshakeFailed ? 0 : kHandshakeBytes;
    const double bytes = static_cast<double>(bytesReceived()) + handshake + kAllowanceBytes;
    const std::chrono::duration<double> age = now - acceptedAt_;
    return bytes / (std::max(age, std::chrono::duration<double>::zero()) + kAllowanceTime).count();
}

ClientConnection::Clock::time_point ClientConnection::nextTimeout() const
{
    // A pause ends a request once it has begun. Until then the page has the
    // whole time from accept, since a busy machine may hold it between its
    // handshake messages, or between its handshake and its request (as may
    // a browser that opened the connection ahead of the request).
    const Clock::time_point timeUp = acceptedAt_ + requestTime_;
    if (stage_ == Stage::Reading && !text_.empty())
        return std::min(timeUp, lastProgress_ + kPeerPause);
    return timeUp;
}

void ClientConnection::handshake()
{
    ERR_clear_error();
    const int result = SSL_accept(ssl_.get());
    if (result == 1) {
        stage_ = Stage::Reading;
        wantWrite_ = false;
        holdLogLine("開始接收用戶端服務請求");
        anonymousSystemLog("開始接收用戶端服務請求");
        read();
    } else if (!onlyWaits(result)) {
        failHandshake();
    }
}

void ClientConnection::failHandshake()
{
    holdLogLine("接收到未加密的非 SSL 連線類型");
    stage_ = Stage::HandshakeFailed;
}

void ClientConnection::read()
{
    char buffer[kMostBytesPerRead];
    for (bool more = true; more;) {
        ERR_clear_error();
        const int size = SSL_read(ssl_.get(), buffer, kMostBytesPerRead);
        if (size > 0) {
            anonymousSystemLog("SSL_read() len = " + std::to_string(size));
            more = take(buffer, static_cast<std::size_t>(size));
        } else {
            if (!onlyWaits(size)) {
                // The peer closed, or the connection failed: the request
                // ends with what was read.
                anonymousSystemLog("SSL_read() len = " + std::to_string(size));
                stage_ = Stage::Ready;
            }
            more = false;
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
}

bool ClientConnection::take(const char* chunk, std::size_t size)
{
    if (!budget_.take(budgetTaken_, size)) {
        oversized_ = true;
        stage_ = Stage::Ready;
        return false;
    }
    budgetTaken_ += size;
    if (text_.size() + size > kReserveFrom && text_.capacity() < mostBytes_ + kMostBytesPerRead)
        reserveText(mostBytes_ + kMostBytesPerRead);
    else if (text_.size() + size > text_.capacity())
        reserveText(std::max(2 * text_.capacity(), text_.size() + size));
    text_.append(chunk, size);
    // Whether the request is a preflight is decided once, on its first bytes,
    // however the peer cut it into records.
    if (!headDecided_ && text_.size() >= kOptionsPrefixSize) {
        headDecided_ = true;
        preflight_ = text_.compare(0, kOptionsPrefixSize, kOptionsPrefix) == 0;
    }
    if (preflight_) {
        holdLogLine("Ptotocol : OPTIONS");
        stage_ = Stage::Ready;
    } else if (!headAdmitted()) {
        headRefused_ = true;
        stage_ = Stage::Ready;
    } else if (text_.size() > mostBytes_) {
        oversized_ = true;
        stage_ = Stage::Ready;
    } else if (completion_.isComplete(text_)) {
        stage_ = Stage::Ready;
    } else if (const auto expected = completion_.expectedSize(); expected && text_.capacity() < *expected) {
        // The announced length gives the room the text needs, once.
        reserveText(std::min(*expected, mostBytes_ + kMostBytesPerRead));
    }
    return stage_ == Stage::Reading;
}

// False once the head is in and refused; true before.
bool ClientConnection::headAdmitted()
{
    if (headChecked_)
        return true;
    const std::optional<std::size_t> end = completion_.headEnd(text_);
    if (!end)
        return true;
    headChecked_ = true;
    return admitsHead_(std::string_view(text_).substr(0, *end));
}

// The request text may hold a PIN: the buffer it outgrows is wiped, not
// left to the allocator as it is.
void ClientConnection::reserveText(std::size_t capacity)
{
    std::string larger;
    larger.reserve(capacity);
    larger.append(text_);
    wipeText(text_);
    text_.swap(larger);
}

bool ClientConnection::onlyWaits(int result)
{
    switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ: wantWrite_ = false; return true;
    case SSL_ERROR_WANT_WRITE: wantWrite_ = true; return true;
    default: return false;
    }
}
