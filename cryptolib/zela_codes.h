// The result codes of libZELACrypto, one name per value. Codes 0x8001 to
// 0x8071: data not found or not usable; 0x9001 to 0x9053: a failed step;
// 5055 and 5056: certificate validity; 8001, 1, 0x9000 and 2: answers of the
// API layer alone. No name here is also a name in the agent's or the card
// libraries' codes. The software builders' part is plain C.
#ifndef ORVANE_ZELA_CODES_H
#define ORVANE_ZELA_CODES_H

/* The hex helpers of the software builders (zela_der.h). */
enum {
    ZELA_HEX_EMPTY = 1001,       /* hexDecode: empty text */
    ZELA_HEX_ODD_LENGTH = 1002,  /* hexDecode: odd text length */
    ZELA_HEX_NO_ROOM = 1003,     /* hexDecode: out buffer too small */
    ZELA_HEX_BAD_OUTPUT = 0x8008 /* hexEncode: no out buffer, or more than
                                    ZELA_HEX_MAX_INPUT bytes */
};

#ifdef __cplusplus

namespace zela {

// Token type in which a PKCS#12 file stands in for the token.
constexpr int kTokenTypePkcs12 = 1;

// Data not found or not usable.
constexpr int kNoCert = 0x8001;           // no certificate, no token
constexpr int kNoTokenKey = 0x8002;       // no key on the token for the request or import
constexpr int kNoKeyObject = 0x8004;      // the certificate's key is not on the token
constexpr int kCertDeleteFailed = 0x800E; // the module refused to delete
constexpr int kEnvelopeFailed = 0x8012;   // enveloping failed
constexpr int kNoMessage = 0x8014;        // not a message of the expected type
constexpr int kObjectListFailed = 0x8015; // the token's objects could not be listed
constexpr int kNoRecipientCert = 0x8016;  // no recipient certificate matches
constexpr int kNoPrivateKey = 0x8017;     // no private key for the recipient
constexpr int kCertToDeleteMissing = 0x801A;
constexpr int kNoInitLibrary = 0x8024;     // no module context
constexpr int kTokenRandomFailed = 0x8025; // the token drew no random bytes
constexpr int kNoPin = 0x8026;
constexpr int kPinSetupFailed = 0x8027;
constexpr int kUnsupportedCipher = 0x8048; // an enveloped message's cipher is not triple DES
constexpr int kPkcs12FileError = 0x8064;
constexpr int kPkcs12NoPassword = 0x8065;
constexpr int kPkcs12ParseError = 0x8066;
constexpr int kPkcs12WrongPassword = 0x8067;
constexpr int kPkcs12NoCert = 0x806D;         // the PKCS#12 file holds no certificate
constexpr int kPkcs12SerialMismatch = 0x806E; // its certificate is not the one asked for
constexpr int kPkcs12NoKey = 0x806F;          // it holds no private key
constexpr int kPkcs12UnwrapFailed = 0x8070;   // its key unwraps no session key
constexpr int kPkcs12NoWrappedKey = 0x8071;   // no wrapped session key was given

// A failed step.
constexpr int kPkcs7SignFailed = 0x9001;
constexpr int kModuleLoadFailed = 0x9002;
constexpr int kSlotListFailed = 0x9004;
constexpr int kSlotSelectFailed = 0x9005;
constexpr int kLoginFailed = 0x9006;
constexpr int kLogoutFailed = 0x9007;
constexpr int kSerialListFailed = 0x9008;
constexpr int kCertByClassFailed = 0x9009;
constexpr int kSessionKeyFailed = 0x900A; // no random session key
constexpr int kSymEncryptFailed = 0x900B;
constexpr int kSymDecryptFailed = 0x900C;
constexpr int kKeyWrapFailed = 0x900D;
constexpr int kKeyUnwrapFailed = 0x900E;
constexpr int kVerifyFailed = 0x900F;
constexpr int kCertInputError = 0x9010; // the certificate text does not parse
constexpr int kPinLocked = 0x9020;
constexpr int kPinIncorrect = 0x9021;
constexpr int kNoSlot = 0x9022;         // no tables, no context, no slot selected
constexpr int kCertListFailed = 0x9023; // the token's certificates could not be read
constexpr int kBadParameter = 0x9024;   // an argument missing, empty or out of range
constexpr int kPkcs1SignFailed = 0x9025;
constexpr int kRequestFailed = 0x9030;
constexpr int kStoreRefused = 0x9031;
constexpr int kZelaCardInfoFailed = 0x9032;
constexpr int kCardNumberFailed = 0x9033;
constexpr int kChangePinFailed = 0x9034;
constexpr int kTokenSetupFailed = 0x9050;
constexpr int kVendorStoreFailed1 = 0x9052;
constexpr int kVendorStoreFailed2 = 0x9053;

// Certificate validity of a verified message.
constexpr int kCertExpired = 5055;
constexpr int kCertNotYetValid = 5056;

// Answers of the API layer alone.
constexpr int kNoDriverFile = 8001; // a listed module file does not load
constexpr int kStatusNoToken = 1;   // no listed module shows a token
constexpr int kNoTokenInReader = 0x9000;
constexpr int kStatusPkcs12 = 2; // the card status of token type 1

// Function code under which the engine queues the PKCS#11 layer's entries
// for a token or library it finds missing itself.
constexpr int kEngineErrorFunction = 0x33;

} // namespace zela

// The PFX library's own codes: 2xxx making a request, 3xxx building a PKCS#12
// file, 4xxx loading one, 5xxx changing its password, 6xxx signing, 7xxx a
// certificate's fields, 8xxx the mobile record.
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

} // namespace zela::pfx

#endif

#endif
