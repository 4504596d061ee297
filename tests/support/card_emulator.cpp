/*
 * Plays a smart card towards vpcd over a loopback socket, so that card code can be tested through
 * the normal PC/SC path. insert() connects and starts a thread in serve(), which handles power and
 * ATR messages itself and passes commands to answer(). That logs the command, tries the scripted
 * rules and otherwise lets respond() work out a reply from the profile. Profile, rules, log and
 * card state are shared between this thread and the test under mutex_. remove() ends the thread
 * before the socket is closed.
 */
#include "support/card_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/pcsc_sandbox.h"

namespace orvane::test {
namespace {

constexpr int kFirstPort = 35963;
const Bytes kOk = {0x90, 0x00};

// Splits the status word into its two bytes, high byte first: 0x6A82 becomes 6A 82.
Bytes status(unsigned sw)
{
    return {static_cast<unsigned char>(sw >> 8), static_cast<unsigned char>(sw)};
}

Bytes withStatus(Bytes data, unsigned sw = 0x9000)
{
    const Bytes tail = status(sw);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Two-key triple DES over whole blocks: ECB, or the last block of a CBC run
// with a zero IV (a MAC).
Bytes tripleDes(const Bytes& key, Bytes data, bool mac)
{
    // Rounds up to whole 8-byte blocks and fills with zeros: 10 bytes become 16, while 8 stay 8.
    data.resize((data.size() + 7) / 8 * 8, 0x00);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {};
    Bytes out(data.size() + 8);
    int length = 0;
    EVP_EncryptInit_ex(ctx, mac ? EVP_des_ede_cbc() : EVP_des_ede_ecb(), nullptr, key.data(), iv);
    // The input is already whole blocks, so the update call delivers the complete output and no
    // final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(length));
    if (mac)
        out.erase(out.begin(), out.end() - 8);
    return out;
}

// One recv may return only part of a message, so this loops until the length is reached. A closed
// connection or an error gives false, which ends serve().
bool readAll(int fd, unsigned char* data, std::size_t length, bool quickAck)
{
    while (length > 0) {
        const ssize_t got = recv(fd, data, length, 0);
        if (got <= 0)
            return false;
        // Without a quick ack each command waits for the delayed ACK.
        const int on = 1;
        // Linux does not keep quick ack mode on permanently, so it is set again after each recv.
        if (quickAck)
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        data += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool sendMessage(int fd, const Bytes& data)
{
    // The length goes first as two bytes, high byte first: 300 bytes of data start with 01 2C.
    Bytes frame = {static_cast<unsigned char>(data.size() >> 8), static_cast<unsigned char>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    // With MSG_NOSIGNAL a connection closed by the other side makes send fail, instead of raising
    // SIGPIPE and ending the test program.
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

// The T=1 check byte is the XOR of the bytes after the first: 0x80 ^ 0x01 = 0x81.
Bytes atrOf(bool t1)
{
    // T=1: TD1 announces T=1, with its check byte; T=0: two historical bytes.
    return t1 ? Bytes{0x3B, 0x80, 0x01, 0x81} : Bytes{0x3B, 0x02, 0x14, 0x50};
}

} // namespace

// Only spaces are skipped, and they may stand anywhere. A single digit left over at the end is
// dropped: "00 A" gives just 00.
Bytes hexBytes(const std::string& hex)
{
    Bytes bytes;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string hexText(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

CardProfile CardProfile::financial(int cardType, bool t1)
{
    static const std::map<int, unsigned char> lastAidBytes = {{1, 0x01}, {3, 0x03}, {5, 0x05},
                                                              {6, 0x02}, {7, 0x06}, {8, 0x08}};
    CardProfile profile;
    profile.t1 = t1;
    profile.cardType = cardType;
    // Type 2 is handled apart because its identifier differs in the last two bytes, not only in
    // the last. A type missing from the table, such as 4, makes at() throw.
    if (cardType == 2)
        profile.aids = {hexBytes("A000000172950001")};
    else
        profile.aids = {Bytes{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, lastAidBytes.at(cardType)}};
    // Items of tag, length, value; record 2 holds the serial after two bytes.
    // Items of tag, length, value; record 2 holds the serial after two bytes.
    const std::string serial = "SN20261217";
    // The length counts the zero byte appended below: ten characters of serial give a length byte
    // of 11.
    Bytes serialRecord = {0x02, static_cast<unsigned char>(serial.size() + 1)};
    serialRecord.insert(serialRecord.end(), serial.begin(), serial.end());
    serialRecord.push_back(0x00);
    const std::string account = "0123456789012345";
    Bytes accountRecord = {0x03, static_cast<unsigned char>(account.size())};
    accountRecord.insert(accountRecord.end(), account.begin(), account.end());
    // The first item holds the ASCII text "70012", so the bank code 700 comes first.
    profile.records1001 = {hexBytes("01 05 3730303132"), serialRecord, accountRecord};
    profile.cardNumber = hexBytes("4000 1234 5678 9010 0000 0000 0000 0001");
    profile.authKey = hexBytes("0123456789ABCDEF FEDCBA9876543210");
    profile.tacKey = hexBytes("00112233445566778899AABBCCDDEEFF");
    return profile;
}

CardProfile withSerial(const std::string& serial)
{
    CardProfile profile = CardProfile::financial(1);
    // Here the length counts just the text, without a closing zero byte: "AB" gives 02 02 41 42,
    // and an empty serial gives 02 00.
    Bytes record = {0x02, static_cast<unsigned char>(serial.size())};
    record.insert(record.end(), serial.begin(), serial.end());
    profile.records1001[1] = record;
    return profile;
}

CardProfile CardProfile::foreign(bool t1)
{
    CardProfile profile;
    profile.t1 = t1;
    profile.aids = {hexBytes("A0000000031010")};
    return profile;
}

CardEmulator::CardEmulator(CardProfile profile) : profile_(std::move(profile)) {}

// The thread must be joined before the members go, since destroying a joinable std::thread
// terminates the program.
CardEmulator::~CardEmulator()
{
    try {
        remove();
    } catch (...) {
        // Destructors report nothing; the test has already failed or ended.
    }
}

void CardEmulator::insert(int slot)
{
    // An earlier insertion is ended first; otherwise its socket would be lost, and assigning over
    // a running thread would terminate the program.
    remove();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    const int on = 1;
    // Sends the short answers at once instead of holding them back to be combined.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Each slot has its own port, counted up from the first: slot 1 is 35964.
    address.sin_port = htons(static_cast<uint16_t>(kFirstPort + slot));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("vpcd does not listen on slot " + std::to_string(slot));
    }
    // Socket and slot are recorded before the wait below, so that remove() can still clean up if
    // the wait throws.
    socket_ = fd;
    slot_ = slot;
    // The thread must run before the wait, as requests sent to the card need an answer. It gets
    // its own copy of the descriptor and so never reads socket_.
    server_ = std::thread([this, fd] { serve(fd); });
    waitForCardState(virtualReaderName(slot), true);
}

void CardEmulator::remove()
{
    // Makes a second call, or a call without a card inserted, do nothing.
    if (socket_ < 0)
        return;
    // The shutdown wakes a recv that is blocking the thread, so the join can finish. Closing comes
    // last, so the descriptor number cannot be reused while the thread still uses it.
    shutdown(socket_, SHUT_RDWR);
    server_.join();
    close(socket_);
    socket_ = -1;
    const int slot = std::exchange(slot_, -1);
    waitForCardState(virtualReaderName(slot), false);
}

void CardEmulator::serve(int fd)
{
    for (;;) {
        unsigned char header[2];
        if (!readAll(fd, header, 2, quickAck_))
            return;
        // A length of 00 05 announces five bytes. A length of zero gives an empty message, which
        // is passed on as a command.
        Bytes message(static_cast<std::size_t>(header[0] << 8 | header[1]));
        if (!readAll(fd, message.data(), message.size(), quickAck_))
            return;
        // A single byte is a control message, not a command. Only the ATR request gets a reply;
        // the lock taken here is released before answer() takes it.
        if (message.size() == 1) {
            std::lock_guard lock(mutex_);
            if (message[0] == 4) {
                if (!sendMessage(fd, atrOf(profile_.t1)))
                    return;
            } else {
                if (message[0] == 1 || message[0] == 2)
                    ++powerOns_;
                resetSecurity(); // power off, on and reset all clear it
            }
            continue;
        }
        if (!sendMessage(fd, answer(message)))
            return;
    }
}

// The caller holds mutex_. PINs and remaining tries belong to the profile and are kept, so a
// blocked PIN stays blocked after a reset.
void CardEmulator::resetSecurity()
{
    atmPinVerified_ = false;
    challenge_.clear();
    currentFile_.clear();
}

Bytes CardEmulator::answer(const Bytes& command)
{
    std::lock_guard lock(mutex_);
    // Logged before the rules are tried, so scripted commands appear in the log as well.
    log_.push_back(command);
    // The first matching rule in the order of the script() calls wins.
    for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
        if (!startsWith(command, rule->prefix))
            continue;
        // Copied before the rule may be erased. A rule with times 2 answers twice and then goes;
        // -1 is never counted down and stays.
        Bytes scripted = rule->answer;
        if (rule->times > 0 && --rule->times == 0)
            rules_.erase(rule);
        return scripted;
    }
    return respond(command);
}

// The caller holds mutex_. The choice depends on the instruction byte c[1]; the class byte c[0] is
// not looked at.
Bytes CardEmulator::respond(const Bytes& c)
{
    if (c.size() < 4)
        return status(0x6700);
    const unsigned char ins = c[1], p1 = c[2], p2 = c[3];
    // With exactly five bytes the fifth is the length wanted back: 00 B0 00 00 10 asks for 16
    // bytes. With more, it is the length of the data that follows.
    const std::size_t lc = c.size() > 5 ? c[4] : 0;
    // Takes no more than actually arrived, so a length byte that is too large cannot read past the
    // end of the command.
    const Bytes data = c.size() > 5 ? Bytes(c.begin() + 5, c.begin() + 5 + std::min(lc, c.size() - 5)) : Bytes{};
    const std::size_t le = c.size() == 5 ? c[4] : 0;
    auto limited = [&](Bytes bytes) {
        // A wanted length of 0 means no limit. Longer data is cut to it, and shorter data is
        // returned as it is.
        if (le != 0 && bytes.size() > le)
            bytes.resize(le);
        return withStatus(bytes);
    };
    switch (ins) {
    case 0xA4:
        if (p1 == 0x04) {
            const bool known =
                std::any_of(profile_.aids.begin(), profile_.aids.end(), [&](const Bytes& aid) { return aid == data; });
            return status(known ? 0x9000 : 0x6A82);
        }
        // Any file is accepted here; whether it holds something is decided by the later command
        // that reads it.
        currentFile_ = data;
        return kOk;
    case 0x20: {
        if (p1 == 0x01) {
            Bytes expected(profile_.anPin.begin(), profile_.anPin.end());
            // The stored PIN is filled up to the 16-byte field before comparing: eight characters
            // are followed by eight bytes of padding.
            expected.resize(16, profile_.cardType == 2 ? 0x20 : 0xFF);
            return status(expected == data ? 0x9000 : 0x63C2);
        }
        // Two digits go into each byte and the unused half-bytes stay F: "1234" gives 12 34 FF and
        // so on, "12345" gives 12 34 5F FF.
        Bytes packed(8, 0xFF);
        for (std::size_t i = 0; i < profile_.atmPin.size(); ++i) {
            const unsigned char digit = static_cast<unsigned char>(profile_.atmPin[i] - '0');
            packed[i / 2] = i % 2 == 0 ? static_cast<unsigned char>(digit << 4 | 0x0F)
                                       : static_cast<unsigned char>((packed[i / 2] & 0xF0) | digit);
        }
        // Tested before the comparison, so once no tries are left even the right PIN is refused.
        if (profile_.atmPinTries == 0)
            return status(0x6983);
        if (packed != data) {
            // Starting from three tries, wrong PINs answer 63C2, 63C1 and 63C0, and the next
            // attempt gets 6983.
            --profile_.atmPinTries;
            return status(0x63C0 | static_cast<unsigned>(profile_.atmPinTries));
        }
        atmPinVerified_ = true;
        return kOk;
    }
    case 0xD2: {
        // Only record 1 of file 00 C7 changes the AN-PIN, by storing the data without its trailing
        // padding. Other updates are acknowledged without being stored.
        if (currentFile_ == Bytes{0x00, 0xC7} && p1 == 1) {
            const unsigned char pad = profile_.cardType == 2 ? 0x20 : 0xFF;
            std::size_t end = data.size();
            while (end > 0 && data[end - 1] == pad)
                --end;
            profile_.anPin.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end));
        }
        return kOk;
    }
    case 0x86: {
        challenge_.resize(8);
        RAND_bytes(challenge_.data(), 8);
        return withStatus(challenge_);
    }
    case 0xB0: return limited(profile_.cardNumber);
    case 0x82:
        // The data must be the last challenge encrypted under authKey, so a challenge has to be
        // requested after the latest reset.
        if (challenge_.empty() || tripleDes(profile_.authKey, challenge_, false) != data)
            return status(0x6300);
        return kOk;
    case 0x2C: profile_.atmPinTries = 3; return kOk;
    case 0xB2: {
        // Record numbers start at 1, so 0 is refused and the index below is one less.
        if (p1 == 0 || p1 > profile_.records1001.size())
            return status(0x6A83);
        // Returns this record and those after it joined together: P1 = 2 with three records gives
        // the second and third.
        if (p2 == 0x05) {
            Bytes all;
            for (std::size_t r = p1 - 1; r < profile_.records1001.size(); ++r)
                all.insert(all.end(), profile_.records1001[r].begin(), profile_.records1001[r].end());
            return limited(all);
        }
        return limited(profile_.records1001[p1 - 1]);
    }
    case 0xE2:
        if (profile_.tacNeedsPin && !atmPinVerified_)
            return status(0x6982);
        return withStatus(tripleDes(profile_.tacKey, data, true));
    case 0x72: return kOk;
    case 0x74: {
        // Six entries per answer: P1 00 the first ones, P1 01 the next ones
        // after the last listing; the first byte says whether more follow.
        if (profile_.labels.empty())
            return status(0x6602);
        constexpr std::size_t kPerAnswer = 6;
        listed_ = p1 == 0x00 ? 0 : listed_;
        const std::size_t end = std::min(profile_.labels.size(), listed_ + kPerAnswer);
        // With 14 labels, the first two answers hold six entries and start with 1; the third holds
        // two and starts with 0.
        Bytes listing = {static_cast<unsigned char>(end < profile_.labels.size() ? 1 : 0)};
        for (std::size_t i = listed_; i < end; ++i)
            listing.insert(listing.end(), profile_.labels[i].begin(), profile_.labels[i].end());
        listed_ = end;
        return limited(listing);
    }
    case 0x80: {
        // The whole entry must match for a label to be deleted, after which it no longer appears
        // in listings.
        const auto found = std::find(profile_.labels.begin(), profile_.labels.end(), data);
        if (found == profile_.labels.end())
            return status(0x6A88);
        profile_.labels.erase(found);
        return kOk;
    }
    case 0x7E: {
        const auto found = profile_.labelRecords.find(data);
        return found == profile_.labelRecords.end() ? status(0x6A88) : withStatus(found->second);
    }
    case 0x4C: {
        // Looks up the file chosen by the last select. A reset clears that choice, so the file has
        // to be selected again.
        const auto found = profile_.certificateObjects.find(currentFile_);
        return found == profile_.certificateObjects.end() ? status(0x6A82) : limited(found->second);
    }
    default: return status(0x6D00);
    }
}

Bytes CardEmulator::atr() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return atrOf(profile_.t1);
}

void CardEmulator::script(const Bytes& prefix, const Bytes& answer, int times)
{
    std::lock_guard lock(mutex_);
    // Rules are added at the end, so an earlier one with times -1 hides a later one with the same
    // prefix.
    rules_.push_back({prefix, answer, times});
}

std::vector<Bytes> CardEmulator::log() const
{
    // The log is copied under the lock, because the serving thread may append to it while the test
    // reads.
    std::lock_guard lock(mutex_);
    return log_;
}

void CardEmulator::clearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
    powerOns_ = 0;
}

std::size_t CardEmulator::powerOns() const
{
    std::lock_guard lock(mutex_);
    return powerOns_;
}

// Keeps the order of arrival; an empty prefix matches each logged command.
std::vector<Bytes> CardEmulator::sent(const Bytes& prefix) const
{
    std::lock_guard lock(mutex_);
    std::vector<Bytes> matching;
    for (const Bytes& command : log_)
        if (startsWith(command, prefix))
            matching.push_back(command);
    return matching;
}

// Empty when no challenge was requested since the last power change or reset.
Bytes CardEmulator::lastChallenge() const
{
    std::lock_guard lock(mutex_);
    return challenge_;
}

// The copy shows what commands have changed so far, such as a new AN-PIN, the tries left or
// deleted labels.
CardProfile CardEmulator::profile() const
{
    std::lock_guard lock(mutex_);
    return profile_;
}

} // namespace orvane::test
