#pragma once
// Result codes of the chip card libraries (ZELAATM and libZELACARD answer the
// same numbers). 0 is success. No name here is also a name in the agent's or
// libZELACrypto's codes.

namespace cardcmd {

enum CardCode : int {
    kCardOk = 0,
    kContextFailed = 8193,     // the PC/SC context could not be established
    kNoConnection = 8194,      // no reader list, or no exclusive connection
    kNoReader = 8195,          // the reader list is empty
    kUnknownCard = 8196,       // connected, but no known application selects
    kReleaseFailed = 8197,     // the PC/SC context could not be released
    kCardUserCancelled = 8198, // the user cancelled a window
    kVerify6602 = 8199,        // VERIFY / GENERATE TAC answered 6602
    kVerify6608 = 8200,        // ... 6608
    kVerify6620 = 8201,        // ... 6620 (ZELAATM: also SELECT FILE 6620)
    kMoveCertFailed = 8202,
    kVerifyCommandFailed = 8203, // VERIFY / GENERATE TAC failed otherwise
    kSelectFileFailed = 8204,
    kUpdateRecordFailed = 8205,
    kChallengeFailed = 8206, // GET CHALLENGE or READ BINARY
    kExternalAuthFailed = 8207,
    kExternalAuth6602 = 8208,
    kExternalAuth6608 = 8209,
    kExternalAuth6620 = 8210,
    kResetRetryFailed = 8211, // libZELACARD: also READ LABEL RECORD
    kResetRetry6610 = 8212,
    kReadRecordFailed = 8213, // libZELACARD: also certificate object information
    kLabelsFailed = 8214,
    kLabels6610 = 8215,
    kBadInput = 8216,
    kBadKeyId = 8218,
    kConfirmTimedOut = 8219,
    kGateClosed = 8220, // ZELAATM: the server has not been authenticated
    kWrongPeerAnswer = 8221,
    kNoChallenge = 8222,
    kNoCertificateNamed = 8448,
    kDeleteLabelFailed = 8450,
};

// ZELAATM's 64-byte interbank block "2583" (doKiln1): the input is not usable,
// no card, the PIN check failed, the card's file cannot be read, the card is
// another bank's, GENERATE TAC failed, the PIN check answered 6620.
constexpr int kKilnBadInput = 5001;
constexpr int kKilnNoCard = 5002;
constexpr int kKilnPinFailed = 5003;
constexpr int kKilnNoFile = 5004;
constexpr int kKilnOtherBank = 5005;
constexpr int kKilnTacFailed = 5006;
constexpr int kKilnPin6620 = 5007;

} // namespace cardcmd
