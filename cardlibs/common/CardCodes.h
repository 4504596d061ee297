#pragma once
// Result codes of the chip card libraries (ZELAATM and libZELACARD answer the
// same numbers). 0 is success.

namespace cardcmd {

enum CardCode : int {
    kCardOk = 0,
    kContextFailed = 8193, // the PC/SC context could not be established
    kNoConnection = 8194,  // no reader list, or no exclusive connection
    kNoReader = 8195,      // the reader list is empty
    kUnknownCard = 8196,   // connected, but no known application selects
    kReleaseFailed = 8197, // the PC/SC context could not be released
    kUserCancelled = 8198, // the user cancelled a window
    kVerify6602 = 8199,    // VERIFY / GENERATE TAC answered 6602
    kVerify6608 = 8200,    // ... 6608
    kVerify6620 = 8201,    // ... 6620 (ZELAATM: also SELECT FILE 6620)
    kMoveCertFailed = 8202,
    kVerifyFailed = 8203, // VERIFY / GENERATE TAC failed otherwise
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
    kGateClosed = 8220,
    kWrongPeerAnswer = 8221,
    kNoChallenge = 8222,
    kNoCertificateNamed = 8448,
    kDeleteLabelFailed = 8450,
};

} // namespace cardcmd
