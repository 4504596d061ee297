// A chip financial card for the card tests, speaking vpcd's socket protocol
// (2-byte big-endian length, then data; a 1-byte message is power off 0,
// on 1, reset 2, ATR 4). It answers the card commands of the chip card
// libraries from a profile, lets a test script any answer, and keeps a log of
// every command it received (the only place PINs are kept).
#ifndef ORVANE_TEST_SUPPORT_CARD_EMULATOR_H
#define ORVANE_TEST_SUPPORT_CARD_EMULATOR_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

using Bytes = std::vector<unsigned char>;

Bytes hexBytes(const std::string& hex);  // "00 A4" or "00A4"
std::string hexText(const Bytes& bytes); // upper case, no separators

struct CardProfile {
    bool t1 = true;
    std::vector<Bytes> aids; // the applications it selects
    int cardType = 1;        // decides the padding of the AN-PIN field
    std::string anPin = "A1b2C3d4";
    std::string atmPin = "1234";
    int atmPinTries = 3;
    // Records 1, 2, 3 of file 10 01: the items bank (code "700" first),
    // serial (record 2, read by READ RECORD) and account.
    std::vector<Bytes> records1001;
    Bytes cardNumber;                          // read by READ BINARY
    std::vector<Bytes> labels;                 // 36-byte label entries of file 80 10
    std::map<Bytes, Bytes> labelRecords;       // READ LABEL RECORD by entry
    std::map<Bytes, Bytes> certificateObjects; // object information by file (80 01 to 80 08)
    Bytes authKey;                             // 16-byte two-key triple DES key
    Bytes tacKey;
    bool tacNeedsPin = true; // GENERATE TAC only after a right ATM PIN since the last reset

    // A chip financial card of the given type (1, 2, 3, 5, or 6 to 8).
    static CardProfile financial(int cardType, bool t1 = true);
    // A card that selects none of the known applications.
    static CardProfile foreign(bool t1 = true);
};

// A type 1 financial card whose serial record holds the text (its length
// byte being the text's length).
CardProfile withSerial(const std::string& serial);

class CardEmulator {
public:
    explicit CardEmulator(CardProfile profile);
    ~CardEmulator(); // removes the card
    CardEmulator(const CardEmulator&) = delete;
    CardEmulator& operator=(const CardEmulator&) = delete;

    // Puts the card into the vpcd reader of the slot and returns once pcscd
    // reports it present; remove() returns once pcscd reports it gone.
    void insert(int slot = 0);
    void remove();

    // The next `times` commands starting with prefix (-1: all of them) are
    // answered with answer (data and status word) instead.
    void script(const Bytes& prefix, const Bytes& answer, int times = 1);

    // For measuring: without TCP_QUICKACK each command waits for the delayed
    // acknowledgement. Set before insert().
    void setQuickAck(bool on) { quickAck_ = on; }

    // The answer to reset the card gives.
    Bytes atr() const;

    std::vector<Bytes> log() const;
    // Empties the log and the count of power-ons.
    void clearLog();
    // Power-ons and resets received since the last clearLog().
    std::size_t powerOns() const;
    // Commands received that start with prefix.
    std::vector<Bytes> sent(const Bytes& prefix) const;
    Bytes lastChallenge() const;
    CardProfile profile() const;

private:
    struct Rule {
        Bytes prefix;
        Bytes answer;
        int times;
    };

    void serve(int fd);
    Bytes answer(const Bytes& command);
    Bytes respond(const Bytes& command);
    void resetSecurity();

    mutable std::mutex mutex_;
    CardProfile profile_;
    std::deque<Rule> rules_;
    std::vector<Bytes> log_;
    std::size_t powerOns_ = 0;
    Bytes currentFile_;
    Bytes challenge_;
    bool atmPinVerified_ = false;
    std::size_t listed_ = 0; // label entries already listed
    bool quickAck_ = true;
    int socket_ = -1;
    int slot_ = -1;
    std::thread server_;
};

} // namespace orvane::test

#endif
