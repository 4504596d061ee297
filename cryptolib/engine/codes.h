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

// ---- A PKCS#12 file standing in for the token (token type 1) ----
namespace zela {

constexpr int kPkcs12FileError = 0x8064;      // no path, file cannot be opened
constexpr int kPkcs12NoPassword = 0x8065;
constexpr int kPkcs12ParseError = 0x8066;
constexpr int kPkcs12WrongPassword = 0x8067;
constexpr int kPkcs12NoCert = 0x806D;
constexpr int kPkcs12SerialMismatch = 0x806E;
constexpr int kPkcs12NoKey = 0x806F;
constexpr int kPkcs12UnwrapFailed = 0x8070;
constexpr int kPkcs12NoWrappedKey = 0x8071;
constexpr int kPkcs7Failed = 0x9001;
constexpr int kPkcs1Failed = 0x9025;

}  // namespace zela

// ---- The PFX library's own codes ----
namespace zela::pfx {

enum Code : int {
    kMakeBadCn = 2001,
    kMakeKeyNew = 2002,
    kMakeReqNew = 2003,
    kMakeGenerate = 2004,
    kMakeAssign = 2005,
    kMakeSign = 2006,
    kMakeKeyFile = 2007,
    kCreateNoCerts = 3001,
    kCreateNoPassword = 3002,
    kCreateNoKey = 3003,
    kCreateBadCert = 3004,
    kCreateBadPkcs7 = 3005,
    kCreateEmptyChain = 3006,
    kCreateKeyMismatch = 3007,
    kCreatePkcs12 = 3008,
    kCreateWritePfx = 3009,
    kLoadNoDer = 4001,
    kLoadNoPassword = 4002,
    kLoadBadDer = 4003,
    kLoadParse = 4004,
    kLoadSubject = 4005,
    kChangeNoPassword = 5001,
    kChangeNothingLoaded = 5002,
    kChangeKeyMismatch = 5003,
    kChangePkcs12 = 5004,
    kP7NoData = 6001,
    kP7NothingLoaded = 6002,
    kP7New = 6003,
    kP7Final = 6004,
    kP1NoData = 6101,
    kP1NothingLoaded = 6102,
    kP1Sign = 6103,
    kBadCertificate = 7001,
    kMobileNothingLoaded = 8001,
    kMobileEncrypt = 8002,
};

}  // namespace zela::pfx
