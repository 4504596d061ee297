#pragma once
// The result codes of the agent, one name per value: those it answers pages
// with, those of the bank authentication code and those of RSAUtility. Codes
// that come from libZELACrypto keep the library's names (zela_codes.h); no
// name here is also a name there.
#include "zela_codes.h"

namespace codes {

// Peer authentication, and the bank authentication code (cBankAuthen): not
// yet authenticated; failed (key material, request or reply); the URL is not
// an HTTP address, or the page is untrusted.
constexpr int kAuthenticated = 0;
constexpr int kNotAuthenticated = 3001;
constexpr int kAuthenFailure = 3002;
constexpr int kNotHttp = 3003;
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
// The PDF message: the chosen file is not PKCS#12; no recipient entry for
// the user's certificate; the user's certificate not yet valid, expired.
constexpr int kNotPkcs12 = 5207;
constexpr int kNoRecipient = 5068;
constexpr int kUserCertNotYetValid = 5056;
constexpr int kUserCertExpired = 5055;
// The PFX file named or chosen cannot be read.
constexpr int kPfxFileMissing = 1101;
// The PFX file whose password is changed cannot be read.
constexpr int kPfxFileUnreadable = 1102;
// The re-protected PFX file cannot be written; the old file stays.
constexpr int kPfxFileUnwritable = 1103;
// The certificate text holds no end-entity certificate.
constexpr int kBadCertificateFormat = 5040;
// The library cannot build or write the PFX (no matching key file).
constexpr int kNoMatchingKey = 5204;
// The new password and its confirmation differ.
constexpr int kNewPasswordMismatch = 5209;
// The library cannot make the key or the request.
constexpr int kKeyGenerationFailed = 5302;
// The password and its confirmation differ.
constexpr int kPasswordMismatch = 5072;
// The filtered certificate has expired at the reference time.
constexpr int kFilterCertExpired = 5011;
// The filtered certificate is not yet valid at the reference time.
constexpr int kFilterCertNotYetValid = 5012;
// No filter group matches the certificate's subject or issuer.
constexpr int kFilterMismatch = 5019;
// No signing certificate has been chosen.
constexpr int kNoSignerChosen = 5067;
// The certificate library cannot open the PFX with the password.
constexpr int kWrongPfxPassword = 5208;
// "User canceled!": a window was cancelled.
constexpr int kUserCancelled = 5070;
// "Wrong parameter": nothing to hash, or a text that is not Base64 of a DER
// PKCS#7 message.
constexpr int kNoData = 8000;
// "PKCS11 driver not install yet": the library or the function is missing
// (libZELACrypto's, or libZELACARD's).
constexpr int kLibraryMissing = 8001;
// "Bad file name or path".
constexpr int kNoFile = 8002;
// GetCardStatus found no token.
constexpr int kNoToken = zela::kNoTokenInReader;

// The decrypted statement.
constexpr int kNothingDecrypted = 36886; // "Error in file open": nothing decrypted to save
constexpr int kOpenRefused = 36928;      // the desktop would not open the saved file
constexpr int kNothingSaved = 36937;     // nothing saved to forget
constexpr int kFileNotCreated = 36938;   // the document is empty or its file could not be created

} // namespace codes

// Result codes of RSAUtility.
namespace rsa_code {
constexpr int ok = 0;
constexpr int failed = -1;
constexpr int fileMissing = 59313;
constexpr int cannotOpenP12 = 5208;
constexpr int keyNotOfCert = 5204;
constexpr int pkcs7SignFailed = 5061;
constexpr int pkcs1CannotOpen = 59301;
constexpr int p12NotEncoded = 59309;
constexpr int fileNotSaved = 59311;
constexpr int emptyCn = 59315;
constexpr int csrKeyObject = 59317;
constexpr int csrRequestObject = 59319;
constexpr int csrKeyGeneration = 59321;
constexpr int csrKeyAssignment = 59323;
constexpr int csrKeyText = 59325;
constexpr int csrSigning = 59327;
constexpr int csrText = 59329;
constexpr int notARequest = 59331;
constexpr int requestKeyNotEncoded = 59333;
constexpr int certKeyNotEncoded = 59335;
constexpr int notAPkcs7 = 59337;
constexpr int subjectNotMatched = 5014;
constexpr int issuerNotMatched = 5015;
} // namespace rsa_code
