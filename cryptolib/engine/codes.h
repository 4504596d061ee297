// Engine codes that several operations share.
#ifndef ORVANE_ZELA_ENGINE_CODES_H
#define ORVANE_ZELA_ENGINE_CODES_H

namespace zela {

// Token type in which a PKCS#12 file stands in for the token.
constexpr int kTokenTypePkcs12 = 1;

constexpr int kNoCert = 0x8001;        // no certificate, no token
constexpr int kNoInitLibrary = 0x8024; // no module context
constexpr int kNoSlot = 0x9022;        // no context, no slot selected
constexpr int kBadParameter = 0x9024;  // an argument missing, empty or out of range

// Function code under which the engine queues the PKCS#11 layer's entries
// for a token or library it finds missing itself.
constexpr int kEngineErrorFunction = 0x33;

}  // namespace zela

#endif
