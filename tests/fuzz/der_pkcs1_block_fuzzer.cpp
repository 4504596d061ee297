// The check of opened PKCS#1 blocks: it answers 0 only for a block that is
// exactly 00 01 FF .. FF 00 followed by the canonical DigestInfo of the
// data's MD5, SHA-1, SHA-224 or SHA-256 digest, or by the data itself.
//
// Input: one byte of data length, the data, then either the block itself
// (first byte below 0x80) or, to reach valid blocks often, byte positions
// to change in a valid block that the fuzzer builds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <openssl/evp.h>

#include "pkcs1_check.h"

namespace {

using Bytes = std::vector<unsigned char>;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

Bytes digestInfo(int which, const Bytes &data)
{
    static const Bytes prefixes[] = {
        {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10},
        {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14},
        {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04,
         0x1c},
        {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
         0x20},
    };
    const EVP_MD *mds[] = {EVP_md5(), EVP_sha1(), EVP_sha224(), EVP_sha256()};
    if (which == 4)
        return data;
    Bytes out = prefixes[which];
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, mds[which], nullptr);
    out.insert(out.end(), digest, digest + len);
    return out;
}

// True when the block is a padding with one of the five accepted tails.
bool isCanonical(const Bytes &block, const Bytes &data)
{
    for (int which = 0; which < 5; ++which) {
        const Bytes tail = digestInfo(which, data);
        if (block.size() < tail.size() + 3)
            continue;
        const std::size_t separator = block.size() - tail.size() - 1;
        if (block[0] == 0x00 && block[1] == 0x01 &&
            std::all_of(block.begin() + 2, block.begin() + static_cast<long>(separator),
                        [](unsigned char b) { return b == 0xFF; }) &&
            block[separator] == 0x00 &&
            std::equal(tail.begin(), tail.end(), block.begin() + static_cast<long>(separator) + 1))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t dataLen = std::min<std::size_t>(input[1], size - 2);
    const Bytes data(input + 2, input + 2 + dataLen);
    const Bytes rest(input + 2 + dataLen, input + size);
    Bytes block;
    if (input[0] < 0x80) {
        block = rest;
    } else {
        const Bytes tail = digestInfo(input[0] % 5, data);
        block.assign(std::max<std::size_t>(tail.size() + 3, 64 + input[0] % 64), 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[block.size() - tail.size() - 1] = 0x00;
        std::copy(tail.begin(), tail.end(), block.end() - static_cast<long>(tail.size()));
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
            block[rest[i] % block.size()] ^= rest[i + 1];
    }
    int algorithm = -1;
    const int rc = zela_pkcs1_check_block(block.data(), block.size(), data.data(), data.size(), &algorithm);
    if (rc == 0)
        check(isCanonical(block, data));
    return 0;
}
