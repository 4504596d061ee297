#pragma once
// The result codes the agent answers pages with, one name per value. Codes
// that come from libZELACrypto keep the library's names (zela_codes.h).
#include "zela_codes.h"

namespace codes {

// Peer authentication.
constexpr int kAuthenticated = 0;
constexpr int kNotAuthenticated = 3001;
constexpr int kUntrusted = 3003;

// "Check Smart card token time-out": the presence check's time ran out.
constexpr int kPresenceTimeout = 3202;
// "Not Supported".
constexpr int kNotSupported = 5004;
// "Wrong parameters": a key or IV text of the wrong form, a JSON text
// without a string "id", a citizen id not of 10 characters.
constexpr int kWrongParameters = 5005;
// No certificate found or chosen.
constexpr int kNoCertificate = 5010;
// "Invalid PKCS7 data format": not signed-and-enveloped data.
constexpr int kNotSignedAndEnveloped = 5042;
// The id of SignPKCS7ForID does not belong to the selected certificate.
constexpr int kIdMismatch = 5058;
// The bank's signature is missing, of an unsupported kind, or wrong.
constexpr int kBadSignature = 5059;
// "User canceled!": a window was cancelled.
constexpr int kUserCancelled = 5070;
// "Wrong parameter": nothing to hash, or a text that is not Base64 of a DER
// PKCS#7 message.
constexpr int kNoData = 8000;
// "PKCS11 driver not install yet": the library or the function is missing.
constexpr int kLibraryMissing = 8001;
// "Bad file name or path".
constexpr int kNoFile = 8002;
// GetCardStatus found no token.
constexpr int kNoToken = zela::kNoTokenInReader;

// The decrypted statement.
constexpr int kNothingDecrypted = 36886;  // "Error in file open": nothing decrypted to save
constexpr int kOpenRefused = 36928;       // the desktop would not open the saved file
constexpr int kNothingSaved = 36937;      // nothing saved to forget
constexpr int kFileNotCreated = 36938;    // the document is empty or its file could not be created

} // namespace codes
