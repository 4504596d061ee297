// Arbitrary card answers through a fake transmit: the status mapping, the
// 6Cxx resend, the record and object data hand-over and the label clearing
// must stay within their bounds whatever the card says.
//
// Input: one byte choosing the operation, then answers, each a length byte
// followed by that many bytes (length 0xFF: the transmission fails).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>

#include "CardCodes.h"
#include "CardCommands.h"

using namespace cardcmd;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::deque<std::optional<Bytes>> answersOf(const std::uint8_t* data, std::size_t size)
{
    std::deque<std::optional<Bytes>> answers;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = data[at++];
        if (length == 0xFF) {
            answers.push_back(std::nullopt);
            continue;
        }
        const std::size_t take = std::min(length, size - at);
        answers.push_back(Bytes(data + at, data + at + take));
        at += take;
    }
    return answers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::deque<std::optional<Bytes>> answers = answersOf(data + 1, size - 1);
    std::size_t sends = 0;
    const Transmit transmit = [&](const CommandBytes&, std::size_t) -> std::optional<Bytes> {
        ++sends;
        if (answers.empty())
            return std::nullopt;
        std::optional<Bytes> answer = answers.front();
        answers.pop_front();
        return answer;
    };
    const Variant variant = data[0] & 0x80 ? Variant::Card : Variant::Atm;
    const CardChannel channel(variant, transmit);
    Bytes out;
    switch (data[0] & 0x07) {
    case 0: {
        const Command command = static_cast<Command>(1 + data[0] % 17);
        const Reply reply = channel.send(command, getChallenge());
        require(reply.code != 0 || reply.statusWord == 0x9000);
        require(reply.code == 0 || reply.data.empty());
        break;
    }
    case 1: {
        const Reply reply = channel.sendWithLengthResend(Command::ReadRecord, readRecord());
        require(sends <= 1 + kMaxLengthResends);
        const int code = takeRecordData(reply, 156, out);
        require(code != 0 || out.size() <= 156);
        require(code == 0 || code == kReadRecordFailed);
        break;
    }
    case 2: {
        const int code = channel.clear8010();
        require(code == 0 || code == kLabelsFailed || code == kLabels6610);
        require(sends <= 1 + kMaxLengthResends + 14); // one listing holds at most 14 entries
        break;
    }
    case 3: {
        const int code = takeObjectData(channel.send(Command::ReadLabelRecord, listLabels()), 254, out);
        require(code != 0 || out.size() <= 254);
        break;
    }
    default: {
        const int code =
            takeObjectData(channel.send(Command::ReadCertificateObjectInfo, readCertificateObjectInfo()), 140, out);
        require(code != 0 || out.size() <= 140);
        break;
    }
    }
    return 0;
}
