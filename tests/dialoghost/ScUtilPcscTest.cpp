// The smart-card utilities and the card check against a real pcscd with
// vpcd readers and the card emulator, cross-checked with opensc-tool.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "QZSCUtil.h"
#include "orvane/PcscCard.h"
#include "orvane/PcscContext.h"
#include "support/card_emulator.h"
#include "support/pcsc_sandbox.h"

namespace {

using orvane::test::Bytes;
using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::hexBytes;
using orvane::test::openUnixSockets;
using orvane::test::PcscDaemon;
using orvane::test::virtualReaderName;

// Gives the command's standard output, or an empty text if the pipe could not be opened. Lines
// longer than the chunk arrive in several pieces and are joined again. The exit status is not
// reported, so callers judge by the text.
std::string run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 256> chunk{};
    while (pipe && fgets(chunk.data(), chunk.size(), pipe.get()))
        out += chunk.data();
    return out;
}

// Lets unique_ptr release a record through the library; the deleter is not called for a null
// record.
struct RecordRelease {
    void operator()(_scinfo* record) const { QZSCStatusRelease(record); }
};
using Record = std::unique_ptr<_scinfo, RecordRelease>;

// The code comes back by reference because the return value carries ownership of the record. A
// failed scan is expected to give an empty Record.
Record scan(const std::string& reader, int exclusive, unsigned& code)
{
    _scinfo* record = nullptr;
    code = QZSCScanCardInReader(reader.c_str(), exclusive, &record);
    return Record(record);
}

// The list holds names back to back, each ended by a zero byte, with an empty name as the end
// mark. "A", "BC" and the end mark take 6 bytes: p moves from 0 to 2 to 5 and stops there. The
// names are copied, so the list may be freed afterwards.
std::vector<std::string> namesOf(const char* list, unsigned length)
{
    std::vector<std::string> names;
    for (const char* p = list; p < list + length && *p; p += std::strlen(p) + 1)
        names.emplace_back(p);
    return names;
}

class CardService : public ::testing::Test {
protected:
    // Declared before the card so that the daemon is running when the emulator starts and is still
    // there when it is destroyed.
    PcscDaemon daemon{PcscDaemon::Readers::Virtual};
    CardEmulator card{CardProfile::foreign()};
};

TEST_F(CardService, ListsTheReadersOpenscSees)
{
    char* list = nullptr;
    unsigned length = 0;
    ASSERT_EQ(QZSCListReaders(nullptr, &list, &length), 0u);
    const std::vector<std::string> names = namesOf(list, length);
    QZSCMemFree(list);
    ASSERT_EQ(names.size(), 2u);
    const std::string seen = run("opensc-tool --list-readers 2>/dev/null");
    for (const std::string& name : names)
        EXPECT_NE(seen.find(name), std::string::npos) << name << " not in\n" << seen;
    // Without a place to put the list the call is refused with 5005.
    EXPECT_EQ(QZSCListReaders(nullptr, nullptr, &length), 5005u);
}

TEST_F(CardService, ScanConnectsAndReadsTheAtr)
{
    card.insert(0);
    // pcsc-lite keeps one socket per context: the count shows a context
    // that a scan or a release left behind.
    const int before = openUnixSockets();
    // Starts at a value other than 0, so that a 0 afterwards must have been written by the scan.
    unsigned code = 1;
    Record record = scan(virtualReaderName(0), 0, code);
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(record);
    const Bytes atr(record->atr, record->atr + record->atrLength);
    EXPECT_EQ(atr, card.atr());
    EXPECT_EQ(std::string(record->readerName), virtualReaderName(0));
    EXPECT_NE(record->pci, nullptr);
    // opensc-tool prints the ATR as "3b:80:..."
    const std::string opensc = run("opensc-tool --reader 0 --atr 2>/dev/null");
    std::string colonHex;
    char buffer[8];
    // A size of 0 is refused with 5003 and the buffer stays free for use; the loop below builds
    // the colon text itself, with no colon before the first byte.
    ASSERT_EQ(bin_to_hex(atr.data(), static_cast<unsigned>(atr.size()), buffer, 0, ':'), 5003u);
    for (std::size_t i = 0; i < atr.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i ? ":%02x" : "%02x", atr[i]);
        colonHex += buffer;
    }
    EXPECT_NE(opensc.find(colonHex), std::string::npos) << opensc;

    // Another client holding the card shared keeps an exclusive scan out.
    unsigned second = 0;
    EXPECT_FALSE(scan(virtualReaderName(0), 1, second));
    // The code is 14 both for a card held by someone else and for an empty slot, so callers cannot
    // tell the two apart by it.
    EXPECT_EQ(second, 14u);
    // An empty slot.
    EXPECT_FALSE(scan(virtualReaderName(1), 0, second));
    EXPECT_EQ(second, 14u);
    // Just the first record's context is still open, so the two failed scans have closed theirs.
    // Releasing the record must bring the count back to the start.
    EXPECT_EQ(openUnixSockets(), before + 1);
    record.reset();
    EXPECT_EQ(openUnixSockets(), before);
}

TEST_F(CardService, GpkiCardNumberSelectsThenReadsSixteenBytes)
{
    card.insert(0);
    const Bytes number = hexBytes("0123456789ABCDEF0011223344556677");
    // Scripts an answer for commands that begin with these bytes. The select has to succeed before
    // the read of 0x10, that is 16, bytes is sent.
    card.script(hexBytes("00A4020C02FE14"), hexBytes("9000"));
    Bytes answer = number;
    answer.push_back(0x90);
    answer.push_back(0x00);
    card.script(hexBytes("00B0000010"), answer);
    // Forgets earlier traffic, so the log compared below holds just the two commands of this call.
    card.clearLog();
    char out[128] = {};
    std::string reader = virtualReaderName(0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QZSC_GPKIGetCardNumber(reader.data(), out), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "APDU: 00 a4 02 0c 02 fe 14 ");
    EXPECT_EQ(card.log(), (std::vector<Bytes>{hexBytes("00A4020C02FE14"), hexBytes("00B0000010")}));
    // The caller gets 18 bytes, not 16: the status word 90 00 stays behind the number. A buffer
    // sized for the number alone would be too small.
    EXPECT_EQ(Bytes(out, out + 18), answer);
    EXPECT_EQ(QZSC_GPKIGetCardNumber(reader.data(), nullptr), 5005u);
}

TEST_F(CardService, StatusWordsMapToCodes)
{
    card.insert(0);
    unsigned code = 1;
    Record record = scan(virtualReaderName(0), 0, code);
    ASSERT_EQ(code, 0u);
    // asked is the length passed in; data is what must come back once the two status bytes are cut
    // off.
    struct Case {
        const char* answer;
        uint64_t asked;
        unsigned code;
        std::string data;
    };
    const Case cases[] = {
        {"6A82", 16, 22, ""},
        {"6608", 16, 30, ""},
        {"6620", 16, 31, ""},
        {"6300", 16, 21, ""},
        {"9000", 0, 0, ""},
        {"6A82", 0, 22, ""},
        {"AABB9000", 16, 0, "\xAA\xBB"},
    };
    ::testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        card.script(hexBytes("00CA"), hexBytes(c.answer));
        unsigned char* response = nullptr;
        // Goes in as the asked length and comes back as the length of the data, which must be 0
        // after an error even though 16 was asked for.
        uint64_t length = c.asked;
        EXPECT_EQ(sendAPDU(record.get(), 0x00, 0xCA, 0x01, 0x02, nullptr, 0, &response, &length), c.code) << c.answer;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(response), response ? length : 0), c.data) << c.answer;
        if (c.code != 0 || c.data.empty()) {
            EXPECT_EQ(length, 0u) << c.answer;
        }
        QZSCMemFree(response);
    }
    ::testing::internal::GetCapturedStdout();

    card.script(hexBytes("00CA"), hexBytes("6D00"));
    unsigned char command[] = {0x00, 0xCA, 0x01, 0x02, 0x00};
    unsigned char response[32];
    uint32_t length = sizeof response;
    int statusWord = 0;
    // The raw call answers 5001 for 6D00 but still hands out the status word. length goes in as
    // the room in response and comes back as the data length, here 0.
    EXPECT_EQ(sendRawAPDU(record.get(), command, sizeof command, response, &length, &statusWord), 5001u);
    EXPECT_EQ(statusWord, 0x6D00);
    EXPECT_EQ(length, 0u);

    card.script(hexBytes("00CA"), hexBytes("01029000"));
    uint64_t dataLength = 0;
    unsigned char data[254];
    // This variant writes into the caller's buffer, so there is nothing to free, and it reports
    // the status word as well.
    EXPECT_EQ(sendAPDU2(record.get(), 0x00, 0xCA, 0x01, 0x02, nullptr, 0, data, &dataLength, &statusWord), 0u);
    EXPECT_EQ(statusWord, 0x9000);
    EXPECT_EQ(Bytes(data, data + dataLength), hexBytes("0102"));

    // Two raw commands in 256-byte slots: the second's answer is kept.
    unsigned char block[512] = {0x00, 0xCA, 0x01, 0x02, 0x00};
    std::memcpy(block + 256, command, sizeof command);
    const uint64_t lengths[] = {5, 5};
    // Two answers for the same command start are used in the order they were scripted. The single
    // byte 0x22 therefore proves that the second command ran last and its answer replaced the
    // first.
    card.script(hexBytes("00CA"), hexBytes("119000"));
    card.script(hexBytes("00CA"), hexBytes("229000"));
    length = sizeof response;
    EXPECT_EQ(sendRawAPDUs(record.get(), 2, block, lengths, response, &length, &statusWord), 0u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(response[0], 0x22);
    // One byte more than a slot holds, so the call is refused with 5005.
    const uint64_t tooLong[] = {257};
    EXPECT_EQ(sendRawAPDUs(record.get(), 1, block, tooLong, response, &length, &statusWord), 5005u);

    EXPECT_EQ(QZSC_XGPKISelectFile(nullptr, command, 2, 0), 13u);
    // A zeroed record has no connection behind it and gives the same 13 as a null one.
    _scinfo empty{};
    EXPECT_EQ(QZSC_XGPKISelectFile(&empty, command, 2, 0), 13u);
}

TEST_F(CardService, AnExchangeAfterRemovalOrResetFails)
{
    card.insert(0);
    unsigned code = 1;
    Record record = scan(virtualReaderName(0), 0, code);
    ASSERT_EQ(code, 0u);
    unsigned char* response = nullptr;
    uint64_t length = 0;
    ::testing::internal::CaptureStdout();

    // A second client resets the card.
    {
        // The block ends the second client's connection before the next exchange, and closing it
        // is what resets the card. The shared connection works because the first scan was not
        // exclusive. other is destroyed before context, the reverse of their declaration.
        orvane::PcscContext context;
        ASSERT_EQ(context.establish(SCARD_SCOPE_USER), SCARD_S_SUCCESS);
        orvane::PcscCard other(SCARD_RESET_CARD);
        ASSERT_EQ(other.connect(context, virtualReaderName(0).c_str(), SCARD_SHARE_SHARED,
                                SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1),
                  SCARD_S_SUCCESS);
    }
    EXPECT_EQ(sendAPDU(record.get(), 0x00, 0xCA, 0, 0, nullptr, 0, &response, &length), 18u);

    // The old connection reports the reset with 18, so a new scan is made to get a working record
    // before the removal, which has its own code, 17.
    Record fresh = scan(virtualReaderName(0), 0, code);
    ASSERT_EQ(code, 0u);
    card.remove();
    EXPECT_EQ(sendAPDU(fresh.get(), 0x00, 0xCA, 0, 0, nullptr, 0, &response, &length), 17u);
    ::testing::internal::GetCapturedStdout();
}

TEST(TokenDriverReader, CardCheckSkipsIt)
{
    PcscDaemon daemon(PcscDaemon::Readers::TokenDriver);
    CardEmulator card(CardProfile::foreign());
    // A card is present, so the 14 below comes from the reader being passed over and not from an
    // empty slot.
    card.insert(0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DetectCardStatus(nullptr), 14);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DetectCardStatus 14\n");
}

TEST_F(CardService, CardCheckFindsTheCardAndFiltersByPrefix)
{
    card.insert(0);
    ::testing::internal::CaptureStdout();
    // A null and an empty name both mean any reader, and the card in reader 0 is found. Naming
    // reader 1 limits the check to that empty one and gives 14.
    EXPECT_EQ(DetectCardStatus(nullptr), 0);
    char empty[] = "";
    EXPECT_EQ(DetectCardStatus(empty), 0);
    std::string emptyReader = virtualReaderName(1);
    EXPECT_EQ(DetectCardStatus(emptyReader.data()), 14);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "DetectCardStatus 0\nDetectCardStatus 0\nDetectCardStatus 14\n");
}

TEST(NoCardService, WithoutPcscdOrReadersTheCodesSaySo)
{
    ::testing::internal::CaptureStdout();
    char* list = nullptr;
    unsigned length = 0;
    // No fixture is used here, so no daemon of this test is running yet: 10 stands for no service.
    EXPECT_EQ(QZSCListReaders(nullptr, &list, &length), 10u);
    EXPECT_EQ(DetectCardStatus(nullptr), 10);
    {
        // The daemon runs just for this block. With the service up but no reader the code turns to
        // 11, and once the block ends the scan below gets 10 again.
        PcscDaemon daemon(PcscDaemon::Readers::None);
        EXPECT_EQ(QZSCListReaders(nullptr, &list, &length), 11u);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(DetectCardStatus(nullptr), 11);
    }
    unsigned code = 0;
    EXPECT_FALSE(scan(virtualReaderName(0), 0, code));
    EXPECT_EQ(code, 10u);
    // No output line when the check gets no context of its own.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DetectCardStatus 11\n");
}

} // namespace
