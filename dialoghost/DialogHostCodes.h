/* The result codes of dialoghost and its toolkit, one name per value: the
 * toolkit's QZX_ codes, the smart-card utilities' QZSC_ codes, and the codes
 * a dialog leaves in QZErrorCode or main answers with. 0 is success. No name
 * here is also a name in the codes of the agent, libZELACrypto or the card
 * libraries. The toolkit's part is plain C. */
#ifndef DIALOGHOST_DIALOGHOSTCODES_H
#define DIALOGHOST_DIALOGHOSTCODES_H

/* The certificate toolkit (QZXCrypt.h). */
enum {
    QZX_OK = 0,
    QZX_GENERAL = 5001,
    QZX_NO_MEMORY = 5002,
    QZX_BUFFER_TOO_SMALL = 5003,
    QZX_NO_ALGORITHM = 5004,
    QZX_BAD_ARGUMENT = 5005,
    QZX_KIND_MISMATCH = 5006,
    QZX_BAD_BASE64 = 5008,
    QZX_BAD_HEX = 5009,
    QZX_CERT_EXPIRED = 5011,
    QZX_CERT_NOT_YET_VALID = 5012,
    QZX_CERT_UNTRUSTED = 5014,
    QZX_ISSUER_NOT_FOUND = 5015,
    QZX_CERT_SIGNATURE = 5016,
    QZX_ISSUER_KEY_USAGE = 5017,
    QZX_REVOKED = 5020,
    QZX_REVOKED_KEY_COMPROMISE = 5021,
    QZX_REVOKED_CA_COMPROMISE = 5022,
    QZX_REVOKED_AFFILIATION_CHANGED = 5023,
    QZX_REVOKED_SUPERSEDED = 5024,
    QZX_REVOKED_CESSATION = 5025,
    QZX_REVOKED_HOLD = 5026,
    QZX_REVOKED_REMOVE_FROM_CRL = 5028,
    QZX_CRL_EXPIRED = 5030,
    QZX_CRL_NOT_YET_VALID = 5031,
    QZX_CRL_NOT_FOUND = 5032,
    QZX_CRL_SIGNATURE = 5034,
    QZX_NO_SIGNER_INFO = 5035,
    QZX_SIGNATURE_MISMATCH = 5036,
    QZX_CONTENT_MISMATCH = 5037,
    QZX_BAD_CERTIFICATE = 5040,
    QZX_BAD_CRL = 5041,
    QZX_BAD_PKCS7 = 5042,
    QZX_BAD_KEY = 5043,
    QZX_BAD_REQUEST = 5044,
    QZX_BAD_ENCODING = 5045,
    QZX_BAD_PKCS12 = 5046,
    QZX_ABSENT = 5050,
    QZX_PKCS7_NO_CONTENT = 5051,
    QZX_PKCS7_NO_SIGNER = 5052,
    QZX_NOT_SIGNED = 5053,
    QZX_KEY_MISMATCH = 5060,
    QZX_SIGN_FAILED = 5061,
    QZX_RAW_VERIFY_FAILED = 5062,
    QZX_ENCRYPT_FAILED = 5063,
    QZX_DECRYPT_FAILED = 5064,
    QZX_KEY_CREATION_FAILED = 5065,
    QZX_PKCS12_MAC = 5071,
    QZX_PKCS12_SAFES = 5091,
    QZX_PKCS12_ENCRYPTED_SAFE = 5092,
    QZX_PKCS12_SHROUDED_KEY = 5093,
    QZX_NO_PRIVATE_KEY_AT = 5094,
    QZX_NO_CERTIFICATE_AT = 5095,
    QZX_EMPTY_LIST = 5100,
    QZX_OUT_OF_RANGE = 5101,
    QZX_CRL_ISSUER_NOT_IN_STORE = 5401,
    QZX_OCSP_NO_SIGNATURE = 5410,
    QZX_OCSP_NO_SIGNER_CERT = 5411,
    QZX_OCSP_NO_RESPONSE_BYTES = 5412,
    QZX_OCSP_NOT_BASIC = 5413,
    QZX_OCSP_BAD_BASIC = 5414,
    QZX_OCSP_NO_SINGLE_RESPONSE = 5415,
    QZX_OCSP_STATUS_UNKNOWN = 5416,
    QZX_OCSP_RESPONDER_MISMATCH = 5417,
    QZX_OCSP_NONCE = 5418,
    QZX_OCSP_MALFORMED_REQUEST = 5420,
    QZX_OCSP_INTERNAL_ERROR = 5421,
    QZX_OCSP_TRY_LATER = 5422,
    QZX_OCSP_SIG_REQUIRED = 5423,
    QZX_OCSP_UNAUTHORIZED = 5424,
    QZX_OCSP_OTHER_STATUS = 5425,
    QZX_SOCKET = 5500,
    QZX_RESOLVE = 5501,
    QZX_CONNECT = 5502,
    QZX_SEND = 5503,
    QZX_RECEIVE = 5504,
    QZX_PEER_CLOSED = 5505
};

#ifdef __cplusplus

/* The smart-card utilities and the card and token presence checks
 * (QZSCUtil.h). The token check answers QZSC_NOT_PRESENT when no token is
 * present or the USB registry did not answer, QZSC_NO_ROW_EXAMINED when no
 * row of its table was examined. */
enum QZSCCode : unsigned {
    QZSC_OK = 0,
    QZSC_NO_CONTEXT = 10,
    QZSC_NO_READERS = 11,
    QZSC_STATE_FAILED = 12,
    QZSC_NO_CONNECTION = 13,
    QZSC_NO_CARD = 14,
    QZSC_CARD_REMOVED = 17,
    QZSC_CARD_RESET = 18,
    QZSC_NOT_TRANSACTED = 19,
    QZSC_TRANSMIT_FAILED = 20,
    QZSC_SW_OTHER = 21,
    QZSC_SW_FILE_NOT_FOUND = 22,
    QZSC_SW_6608 = 30,
    QZSC_SW_6620 = 31,
    QZSC_SW_NOT_9000 = 5001,
    QZSC_NO_MEMORY = 5002,
    QZSC_TOO_SMALL = 5003,
    QZSC_BAD_ARGUMENT = 5005,
    QZSC_NOT_PRESENT = 5001,
    QZSC_NO_ROW_EXAMINED = 5902,
};

/* The dialogs' result codes (QZErrorCode) and main's own. */
namespace dlgcode {

constexpr int kUnknownVerb = 5001;          // no verb, or a verb not in the table
constexpr int kDialogNoMemory = 5002;       // memory exhausted while a dialog was built or run
constexpr int kBadArguments = 5005;         // missing or bad arguments
constexpr int kNoDetectCallbacks = 5006;    // device detection without detection callbacks
constexpr int kCaptchaMismatch = 5038;      // the typed verification code does not match
constexpr int kDialogCancelled = 5070;      // Close pressed, the window closed, a file dialog cancelled
constexpr int kCountdownExpired = 5073;     // the countdown ran out
constexpr int kDetectionDisabled = 5074;    // device detection disabled
constexpr int kNoCertificateChosen = 5101;  // OK with no certificate chosen
constexpr int kPasswordLengthRule = 32;     // the password length rule failed
constexpr int kPasswordCharacterRule = 33;  // the password character rule failed
constexpr int kPasswordSequenceRule = 5909; // the sequence, confirmation or reuse rule failed
// The result a presence check stands at when its kind of detection is off.
constexpr int kPresenceNotChecked = 5070;

} // namespace dlgcode

#endif

#endif
