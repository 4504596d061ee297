// The check of an opened PKCS#1 v1.5 signature block, apart from the RSA
// operation that opens it.
#ifndef ORVANE_ZELA_PKCS1_CHECK_H
#define ORVANE_ZELA_PKCS1_CHECK_H

#include <cstddef>

// block: the len bytes the RSA operation gave. Answers 0 when the block is
// 00 01 FF .. FF 00 followed by the exact DigestInfo of the data's MD5,
// SHA-1, SHA-224 or SHA-256 digest, or by the data itself; otherwise one of
// the ZELA_PKCS1_ codes. *algorithm as zela_pkcs1_verify writes it.
int zela_pkcs1_check_block(const unsigned char *block, std::size_t len, const unsigned char *data, std::size_t dataLen,
                           int *algorithm);

#endif
