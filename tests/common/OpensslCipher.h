#pragma once
// The openssl command line as the reference cipher of the DES tests.
#include <string>
#include <vector>

#include "support/encoding.h"

namespace orvane::test {

using Bytes = std::vector<unsigned char>;

std::string toHex(const Bytes& bytes);

// `openssl enc -<cipher> [-d] [-nopad] -K key -iv 0000000000000000` over the
// data; "des-cbc" loads the legacy provider.
Bytes opensslEnc(const std::string& cipher, const Bytes& key, const Bytes& data, bool decrypt = false,
                 bool noPadding = false);

} // namespace orvane::test
