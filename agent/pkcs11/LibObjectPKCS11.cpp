/*
 * Carries a page's token, signing, cipher and certificate requests to a PKCS#11 helper library
 * through a table of function pointers bound at construction. A typical operation passes admit,
 * which clears the old error and result and checks the peer authentication, then runs through
 * callLibrary, and on code 0 copies the library's text into a member. The error code and message
 * are shared by the operations, so they describe the latest call that set them. Certificate texts
 * come from whichever entry the library currently holds, so a certificate has to be selected
 * before they are read or used for signing.
 */
#include "LibObjectPKCS11.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/ProgramFolder.h"
#include "CInputPINDlg.h"
#include "CertificateChoice.h"
#include "ErrorMessages.h"
#include "HexKey.h"
#include "Pkcs11ModuleList.h"
#include "SelectCertDlg.h"
#include "TokenTextFunctions.h"
#include "VerifyDlg.h"
#include "orvane/Secret.h"

namespace {

// The library registers OpenSSL error texts and an RSA method that must
// outlive a dlclose, so it stays mapped once loaded.
constexpr int kLoadFlags = RTLD_NOW | RTLD_NODELETE;

LibraryHandle loadLibrary(const char* path)
{
    // A null name given to dlopen means the main program rather than a library, so a missing path
    // ends here with an empty handle.
    if (!path || *path == '\0')
        return LibraryHandle();
    return LibraryHandle(path, kLoadFlags);
}

std::string textOf(const char* text)
{
    // Building a std::string from a null pointer is undefined, so null becomes the empty text here
    // for all callers.
    return text ? std::string(text) : std::string();
}

// A text the library owns; empty without the function.
std::string libraryText(ZelaText (*getter)())
{
    return getter ? textOf(getter()) : std::string();
}

// A text the library made for the caller, copied and released.
std::string newLibraryText(ZelaNewText (*getter)())
{
    if (!getter)
        return std::string();
    char* text = getter();
    // The copy has to be taken before the buffer is freed; a null text gives an empty copy, and
    // free accepts null.
    std::string copy = textOf(text);
    std::free(text);
    return copy;
}

// The string "id" of a JSON object given as UTF-8 bytes; absent for any
// other text, and for an object naming "id" more than once (a reader taking
// the other one would see another signer).
std::optional<std::string> jsonId(const unsigned char* json, int length)
{
    // The length is checked before the cast below, where a negative value would become a huge
    // size.
    if (!json || length <= 0)
        return std::nullopt;
    int idKeys = 0;
    // Depth 1 means a key of the outermost object, so an "id" nested deeper is not counted. The
    // parsed object keeps a single value per key, which is why repeats must be counted during the
    // parse: {"id":"A","id":"B"} brings idKeys to 2 and is refused. Returning true keeps every
    // element.
    const auto countIdKeys = [&idKeys](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed == "id")
            ++idKeys;
        return true;
    };
    const std::string text(reinterpret_cast<const char*>(json), static_cast<std::size_t>(length));
    // The last argument turns exceptions off; malformed text comes back as a discarded value,
    // tested next.
    const nlohmann::json value = nlohmann::json::parse(text, countIdKeys, false);
    if (value.is_discarded() || !value.is_object() || idKeys != 1)
        return std::nullopt;
    const auto id = value.find("id");
    // An id of another type, as in {"id":5}, counts as absent.
    if (id == value.end() || !id->is_string())
        return std::nullopt;
    return id->get<std::string>();
}

// The non-empty items of a comma-separated Id list.
std::size_t referencedIdCount(const char* idList)
{
    std::size_t count = 0;
    bool inItem = false;
    // An item is counted at its first character and a comma only ends it, so "a,,b," gives 2. A
    // blank is a character like any other: "a, ,b" gives 3.
    for (const char* c = idList ? idList : ""; *c != '\0'; ++c) {
        if (*c == ',') {
            inItem = false;
        } else if (!inItem) {
            inItem = true;
            ++count;
        }
    }
    return count;
}

} // namespace

// Members are initialised in the order the class declares them, so libraryHandle must stay
// declared ahead of zela, which binds its functions from it.
LibObjectPKCS11::LibObjectPKCS11(int uiLanguage, const char* path)
    : libraryHandle(loadLibrary(path)),
      zela(ZelaFunctions::bind(libraryHandle)),
      language(uiLanguage),
      moduleList(pkcs11ModuleList(orvane::libraryFolder())),
      peer(PeerAuthentication::readPeerAuthText())
{
}

// ---- Error state and fixed values ---------------------------------------------

void LibObjectPKCS11::resetError()
{
    errorCode = 0;
    errorMsg.clear();
    // A library without PresetError leaves only this object's own code and message to be cleared.
    if (zela.PresetError)
        zela.PresetError(0, "");
}

int LibObjectPKCS11::GetErrorCode() const
{
    return errorCode;
}

std::string LibObjectPKCS11::GetErrorMsg()
{
    // A message taken from the library or made by ifxPhase wins; the text for the code, in the
    // chosen language, fills in only where there is none.
    if (errorMsg.empty())
        errorMsg = textOf(getErrorMessage(language, errorCode));
    return errorMsg;
}

void LibObjectPKCS11::presetNoFileError()
{
    errorCode = codes::kNoFile;
}

std::string LibObjectPKCS11::GetVersion() const
{
    return kVersion;
}

int LibObjectPKCS11::getWorkType() const
{
    return workType;
}

int LibObjectPKCS11::GetAuthenState() const
{
    return peer.GetAuthenState();
}

void LibObjectPKCS11::setGate(bool applies)
{
    gateApplies = applies;
}

bool LibObjectPKCS11::gateOpen() const
{
    // With the gate not applied, the state of the peer authentication does not matter.
    return !gateApplies || peer.passed();
}

// The common entry of the operations. An earlier result is emptied before the gate is checked, so
// a refused call cannot leave it to be read as its own. On refusal the error code is the
// authentication state, and the caller returns it or its own failure value.
bool LibObjectPKCS11::admit(std::string* result)
{
    if (result)
        result->clear();
    resetError();
    if (gateOpen())
        return true;
    errorCode = peer.GetAuthenState();
    return false;
}

// Runs one library function and records its code in errorCode, which is also the return value. A
// null function gives kLibraryMissing without a message, so GetErrorMsg uses the text for that
// code. On failure the library's message is copied at once, before another call can replace it.
template <typename Function, typename... Args>
int LibObjectPKCS11::callLibrary(Function* function, Args... args)
{
    if (!function) {
        errorCode = codes::kLibraryMissing;
        return errorCode;
    }
    errorCode = function(args...);
    if (errorCode != 0)
        errorMsg = libraryErrorMsg();
    return errorCode;
}

std::string LibObjectPKCS11::libraryErrorMsg() const
{
    return libraryText(zela.ZELA_GetErrorMsg);
}

// ---- Peer authentication --------------------------------------------------------

std::string LibObjectPKCS11::GetServerAuth()
{
    // The two authentication calls reset the error themselves instead of using admit, since they
    // have to work while the gate is still closed.
    resetError();
    return peer.GetServerAuth();
}

int LibObjectPKCS11::VerifyServerResponse(const char* response)
{
    resetError();
    errorCode = peer.VerifyServerResponse(textOf(response));
    return errorCode;
}

// ---- Token, login and certificate choice ---------------------------------------

int LibObjectPKCS11::SetTokenType(int type)
{
    if (!admit())
        return errorCode;
    return callLibrary(zela.ZELA_SetTokenType, type, moduleList.c_str());
}

int LibObjectPKCS11::GetCardStatus()
{
    // Refusal and a missing function both answer 1 here; errorCode tells them apart.
    constexpr int kNone = 1;
    if (!admit())
        return kNone;
    if (!zela.ZELA_GetCardStatus) {
        errorCode = codes::kLibraryMissing;
        return kNone;
    }
    const int status = zela.ZELA_GetCardStatus();
    // The caller gets the library's own status, while errorCode holds kNoToken for any status but
    // 0.
    if (status != 0) {
        errorCode = codes::kNoToken;
        errorMsg = libraryErrorMsg();
    }
    return status;
}

int LibObjectPKCS11::GetCardType()
{
    if (!admit())
        return 0;
    // The answer 0 also stands for a refused or impossible call, so errorCode has to be read along
    // with it.
    if (!zela.ZELA_GetCardType) {
        errorCode = codes::kLibraryMissing;
        return 0;
    }
    return zela.ZELA_GetCardType();
}

int LibObjectPKCS11::Login(const char* pin, const char* second)
{
    if (!admit())
        return errorCode;
    // A PIN from the page skips the window; a null or empty one opens it. A null second text is
    // passed on as an empty one.
    if (pin && *pin != '\0')
        return callLibrary(zela.ZELA_Login, pin, second ? second : "");
    // The window wipes its copy of the PIN when it goes.
    CInputPINDlg dialog;
    if (dialog.runModal() != CInputPINDlg::Confirmed) {
        errorCode = codes::kUserCancelled;
        return errorCode;
    }
    return callLibrary(zela.ZELA_Login, dialog.getPin().c_str(), "");
}

int LibObjectPKCS11::LoginUI()
{
    if (!admit())
        return errorCode;
    VerifyDlg dialog;
    if (dialog.runModal() != VerifyDlg::Confirmed) {
        errorCode = codes::kUserCancelled;
        return errorCode;
    }
    const int result = callLibrary(zela.ZELA_Login, dialog.getPin().c_str(), "");
    // Replaces the message after a successful login too, which callLibrary does not do. Without
    // the function the message stays empty, so that GetErrorMsg explains kLibraryMissing.
    if (zela.ZELA_Login)
        errorMsg = libraryErrorMsg();
    return result;
}

int LibObjectPKCS11::Logout()
{
    if (!admit())
        return errorCode;
    return callLibrary(zela.ZELA_Logout);
}

int LibObjectPKCS11::SelectCert(int kind)
{
    if (!admit())
        return errorCode;
    return callLibrary(zela.ZELA_SelectCert, kind);
}

// Has the library list the signing certificates and returns their number. -1 means failure with
// errorCode set, which is distinct from 0, an empty list that the callers turn into
// kNoCertificate.
int LibObjectPKCS11::listSigningCerts()
{
    constexpr int kSigning = 1;
    if (!zela.SelectCertAll || !zela.ZELA_GetCardCertCount) {
        errorCode = codes::kLibraryMissing;
        return -1;
    }
    errorCode = zela.SelectCertAll(kSigning);
    if (errorCode != 0)
        return -1;
    return zela.ZELA_GetCardCertCount();
}

int LibObjectPKCS11::chooseCert(int index)
{
    // A choice the library did not take is reported, not passed off as made.
    return callLibrary(zela.setCert, index);
}

// Shows the readable certificates in a window and returns the library index of the chosen one, or
// -1 when no row was chosen.
int LibObjectPKCS11::askForCert(int count)
{
    if (!zela.getCert)
        return -1;
    SelectCertDlg dialog;
    // The certificate of each row: an entry the library could not read is
    // left out rather than shown with the texts of the one before it.
    std::vector<int> rows;
    for (int i = 0; i < count; ++i) {
        // getCert moves the library to entry i, and the getters below describe that entry, so it
        // must come first.
        if (zela.getCert(i) != 0)
            continue;
        dialog.addData(libraryText(zela.ZELA_GetSelectedCertCN), libraryText(zela.ZELA_GetSelectedCertSerial),
                       libraryText(zela.ZELA_GetSelectedCertNotAfter));
        rows.push_back(i);
    }
    const int row = dialog.runModal();
    // Rows are not library indexes once an entry was left out: with entry 1 of three unreadable,
    // rows is {0, 2} and row 1 means certificate 2.
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)] : -1;
}

// Walks the whole list and returns the matching certificate that expires last, or -1 when none
// matches.
int LibObjectPKCS11::findCertById(int count, const std::string& id)
{
    if (!zela.getCert)
        return -1;
    // Only card type 1 has the byte escapes in its subject decoded before the comparison.
    const bool hicos = zela.ZELA_GetCardType && zela.ZELA_GetCardType() == 1;
    int choice = -1;
    std::string choiceNotAfter;
    for (int i = 0; i < count; ++i) {
        // An entry the library could not read cannot match.
        if (zela.getCert(i) != 0)
            continue;
        if (!commonNameMatchesId(commonNameForId(libraryText(zela.ZELA_GetSelectedCertSubject), hicos), id))
            continue;
        // Dates are 14 digits, so the later one is the greater text.
        const std::string notAfter = libraryText(zela.ZELA_GetSelectedCertNotAfter);
        // The first match is taken whatever its date, even an empty one. After that
        // "20301231235959" replaces "20291231235959", and equal dates keep the lower index.
        if (choice < 0 || notAfter > choiceNotAfter) {
            choice = i;
            choiceNotAfter = notAfter;
        }
    }
    return choice;
}

int LibObjectPKCS11::SelectCertUI(int)
{
    resetError();
    const int count = listSigningCerts();
    if (count < 0)
        return errorCode;
    // The library's text is taken even though the listing succeeded; where it is empty,
    // GetErrorMsg falls back to the text for the code.
    errorMsg = libraryErrorMsg();
    if (count == 0) {
        errorCode = codes::kNoCertificate;
        return errorCode;
    }
    // A single certificate is chosen without opening the window.
    const int choice = count == 1 ? 0 : askForCert(count);
    if (choice < 0) {
        errorCode = codes::kUserCancelled;
        return errorCode;
    }
    return chooseCert(choice);
}

int LibObjectPKCS11::SelectCertID(int, const char* id)
{
    resetError();
    const int count = listSigningCerts();
    if (count < 0)
        return errorCode;
    // Among several certificates a null or empty id matches every readable one, so the one that
    // expires last is chosen.
    const int choice = count == 1 ? 0 : findCertById(count, textOf(id));
    if (count == 0 || choice < 0) {
        errorCode = codes::kNoCertificate;
        return errorCode;
    }
    // The search moved the library along the list, so the chosen entry still has to be set.
    return chooseCert(choice);
}

int LibObjectPKCS11::SelectCertID2(int, const char*, const char*)
{
    errorCode = codes::kNotSupported;
    return errorCode;
}

// ---- Signing, hashing and token tidying ------------------------------------------

int LibObjectPKCS11::SignPKCS1(const unsigned char* data, int length)
{
    // The signing, hashing and encryption methods share this shape: admit empties the result
    // member, and only code 0 fills it again, so a non-empty result belongs to the latest
    // successful call. SignPKCS1 and SignPkcs1Hashed write to the same member.
    if (!admit(&pkcs1Data))
        return errorCode;
    if (callLibrary(zela.ZELA_SignPKCS1, data, length) == 0)
        pkcs1Data = libraryText(zela.ZELA_GetPKCS1Data);
    return errorCode;
}

int LibObjectPKCS11::SignPkcs1Hashed(const unsigned char* digest, int length)
{
    if (!admit(&pkcs1Data))
        return errorCode;
    if (callLibrary(zela.ZELA_SignPkcs1Hashed, digest, length) == 0)
        pkcs1Data = libraryText(zela.ZELA_GetPKCS1Data);
    return errorCode;
}

int LibObjectPKCS11::SignPKCS7(const unsigned char* data, int length)
{
    if (!admit(&pkcs7Data))
        return errorCode;
    if (callLibrary(zela.ZELA_SignPKCS7, data, length) == 0)
        pkcs7Data = libraryText(zela.ZELA_GetPKCS7Data);
    return errorCode;
}

int LibObjectPKCS11::Hash(const unsigned char* data, int length, int algorithm)
{
    if (!admit(&hashedData))
        return errorCode;
    // Empty input is turned away before the library is called, with a code of its own.
    if (!data || length <= 0) {
        errorCode = codes::kNoData;
        return errorCode;
    }
    if (callLibrary(zela.ZELA_Hash, data, length, algorithm) == 0)
        hashedData = libraryText(zela.ZELA_GetHashedData);
    return errorCode;
}

// Compares a page's id with the identity in the selected certificate and returns 0 or an error
// code. It leaves errorCode to the caller. The authority name decides which field is compared.
int LibObjectPKCS11::checkCertificateId(const std::string& id)
{
    constexpr std::size_t kCitizenIdLength = 10;
    constexpr std::size_t kCitizenTailLength = 4;
    const std::string ca = GetHiCertCaName();
    // An empty id matches no certificate, whatever its authority.
    if (id.empty())
        return codes::kIdMismatch;
    // Health-authority certificates are not signed for.
    if (ca == "HCA")
        return codes::kNotSupported;
    std::string compared = id;
    std::string expected;
    if (ca == "MOICA") {
        if (id.size() != kCitizenIdLength)
            return codes::kWrongParameters;
        // The certificate gives only the tail of a citizen id, so only the last four characters
        // are compared: from "ABCDEFGHIJ", substr(6) leaves "GHIJ". The length check above keeps
        // the cut within the text.
        compared = id.substr(kCitizenIdLength - kCitizenTailLength);
        expected = GetHiCertTailCitizenID();
    } else {
        // For every other authority the whole id has to equal the organization's.
        expected = GetHiCertUniformOrganizationID();
    }
    // A certificate without the identity field matches no id.
    return !expected.empty() && compared == expected ? 0 : codes::kIdMismatch;
}

int LibObjectPKCS11::SignPKCS7ForID(const unsigned char* json, int length)
{
    // The previous signature goes too: a refused id must not leave another
    // text's signature to be read as this one's.
    if (!admit(&pkcs7Data))
        return errorCode;
    const std::optional<std::string> id = jsonId(json, length);
    // Text that is not a JSON object with exactly one string "id" ends as kWrongParameters, before
    // the certificate is looked at.
    errorCode = id ? checkCertificateId(*id) : codes::kWrongParameters;
    if (errorCode != 0)
        return errorCode;
    // The whole JSON text is signed, not just the id. SignPKCS7 goes through admit again, which
    // loses nothing, as errorCode is 0 and pkcs7Data empty by now.
    return SignPKCS7(json, length);
}

int LibObjectPKCS11::VerifyPKCS7(const char* base64SignedData)
{
    // admit can empty only one result, so the seven fields are cleared here, ahead of it; a
    // refused or failed verification then leaves none of the previous signer's data.
    for (std::string* field : {&verifiedContent, &verifiedCertB64, &verifiedSubject, &verifiedIssuer, &verifiedSerial,
                               &verifiedNotBefore, &verifiedNotAfter})
        field->clear();
    if (!admit())
        return errorCode;
    if (callLibrary(zela.ZELA_VerifyPKCS7, base64SignedData) != 0)
        return errorCode;
    verifiedContent = libraryText(zela.ZELA_GetVerifiedContent);
    verifiedCertB64 = libraryText(zela.ZELA_GetVerifiedCertB64);
    // Subject and issuer are rewritten by WindowsFormatSubject_Issuer; the other fields are kept
    // as the library gives them.
    verifiedSubject = WindowsFormatSubject_Issuer(libraryText(zela.ZELA_GetVerifiedCertSubject));
    verifiedIssuer = WindowsFormatSubject_Issuer(libraryText(zela.ZELA_GetVerifiedCertIssuer));
    verifiedSerial = libraryText(zela.ZELA_GetVerifiedCertSerial);
    verifiedNotBefore = libraryText(zela.ZELA_GetVerifiedCertNotBefore);
    verifiedNotAfter = libraryText(zela.ZELA_GetVerifiedCertNotAfter);
    return errorCode;
}

int LibObjectPKCS11::CertEncrypt(const char* certificate, const unsigned char* data, int length)
{
    if (!admit(&certEncryptedData))
        return errorCode;
    if (callLibrary(zela.ZELA_CertEncrypt, certificate, data, length) == 0)
        certEncryptedData = libraryText(zela.ZELA_GetCertEncryptedData);
    return errorCode;
}

// The shared frame of the four symmetric operations: it admits the call, decodes key and IV, runs
// the given library call and stores the text from getter on success. A null hexIV means that the
// operation takes no IV.
template <typename Call>
int LibObjectPKCS11::symOperation(std::string& result, ZelaText (*getter)(), const char* hexKey, const char* hexIV,
                                  Call call)
{
    if (!admit(&result))
        return errorCode;
    // The library reads exactly 24 key bytes and 8 IV bytes.
    HexKey key;
    HexKey iv;
    // Two hex digits make a byte, so 24 and 8 bytes are 48 and 16 digits. A failed decode stops
    // here, before the library could read from the buffers.
    if (!key.decode(hexKey, HexKey::kKeyBytes) || (hexIV && !iv.decode(hexIV, HexKey::kIvBytes))) {
        errorCode = codes::kWrongParameters;
        return errorCode;
    }
    // The passed call goes through callLibrary, so errorCode is already set when it returns. The
    // key and iv buffers live until the end of this method, past the library's use of them.
    if (call(key.data(), iv.data()) == 0)
        result = libraryText(getter);
    return errorCode;
}

int LibObjectPKCS11::SymEncrypt(const char* hexKey, const unsigned char* data, int length)
{
    return symOperation(symEncryptedData, zela.ZELA_GetSymEncryptedData, hexKey, nullptr,
                        [&](ZelaBytes key, ZelaBytes) { return callLibrary(zela.ZELA_SymEncrypt, key, data, length); });
}

int LibObjectPKCS11::SymEncrypt2(const char* hexKey, const unsigned char* data, int length, const char* hexIV)
{
    // A null IV becomes an empty text, so that it goes through decoding instead of being taken for
    // an operation without an IV. The library expects the IV ahead of the length here.
    return symOperation(
        symEncryptedData, zela.ZELA_GetSymEncryptedData, hexKey, hexIV ? hexIV : "",
        [&](ZelaBytes key, ZelaBytes iv) { return callLibrary(zela.SymEncrypt2, key, data, iv, length); });
}

int LibObjectPKCS11::SymDecrypt(const char* hexKey, const char* base64Data)
{
    return symOperation(symDecryptedData, zela.ZELA_GetSymDecryptedData, hexKey, nullptr,
                        [&](ZelaBytes key, ZelaBytes) { return callLibrary(zela.ZELA_SymDecrypt, key, base64Data); });
}

int LibObjectPKCS11::SymDecrypt2(const char* hexKey, const char* base64Data, const char* hexIV)
{
    // As in SymEncrypt2, a null IV is passed on as an empty text to be decoded.
    return symOperation(
        symDecryptedData, zela.ZELA_GetSymDecryptedData, hexKey, hexIV ? hexIV : "",
        [&](ZelaBytes key, ZelaBytes iv) { return callLibrary(zela.SymDecrypt2, key, base64Data, iv); });
}

int LibObjectPKCS11::ChangeCardPasswd(const char* oldPin, const char* newPin)
{
    if (!admit())
        return errorCode;
    return callLibrary(zela.ZELA_ChangePIN, oldPin, newPin);
}

// ---- Certificate request, import and the XML signature ---------------------------

int LibObjectPKCS11::CreatePKCS10(const char* commonName, int keyBits, int usage)
{
    if (!admit())
        return errorCode;
    // The library takes these arguments in the reverse order: usage, key size, name.
    return callLibrary(zela.ZELA_MakePKCS10, usage, keyBits, commonName);
}

int LibObjectPKCS11::ImportCert(const char* certificate, const char* second)
{
    // The token is shared by every session: a page that has not passed the
    // challenge writes nothing to it.
    if (!gateOpen()) {
        errorCode = peer.GetAuthenState();
        return errorCode;
    }
    return zela.ZELA_ImportCert ? zela.ZELA_ImportCert(certificate, second) : codes::kLibraryMissing;
}

int LibObjectPKCS11::AcceptPKCS7(const char* text, int)
{
    if (!admit())
        return errorCode;
    std::string base64 = textOf(text);
    // The markers contain a space themselves, so they must go before the spaces do; otherwise
    // "-----BEGINCERTIFICATE-----" would be left and match nothing. Line breaks are not removed.
    for (const char* removed : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", " "})
        base64 = ReplaceAll(base64, removed, "");
    return callLibrary(zela.ZELA_ImportCert, base64.c_str(), "");
}

// Records the result of one signing phase. A negative result makes a message naming the phase,
// such as "IFXSign1=-5"; a positive one is an error too but leaves the message to the code's own
// text.
int LibObjectPKCS11::ifxPhase(int result, const char* phase)
{
    errorCode = result;
    if (result < 0)
        errorMsg = std::string(phase) + "=" + std::to_string(result);
    return result;
}

int LibObjectPKCS11::signIFXDigest(const std::string& digestText)
{
    // Room for any digest; SHA-1 and SHA-256 take 20 and 32 bytes.
    unsigned char digest[200] = {};
    // The decoder gets the room, 200 bytes, through this variable, and what it leaves there is the
    // length that is signed.
    int length = sizeof digest;
    const int decoded = zela.base64_decode(digest, &length, reinterpret_cast<ZelaBytes>(digestText.data()),
                                           static_cast<int>(digestText.size()));
    // A text that gives no digest signs nothing rather than the whole buffer.
    if (decoded != 0 || digestText.empty())
        length = 0;
    // A refused signature answers its code with the code's own text.
    errorCode = zela.ZELA_SignHashPKCS1(digest, length);
    return errorCode;
}

// Signs XML in two library phases: IFXSign1 prepares the message and the digest, the token signs
// the digest, and IFXSign2 joins the signature with the certificate's data. A nonzero code at any
// step ends the work with ifxSignData still empty.
int LibObjectPKCS11::IFXSign(const char* xml, const char* signatureId, const char* idList, int)
{
    if (!admit(&ifxSignData))
        return errorCode;
    // These functions are called directly, without callLibrary's null check, so all of them are
    // tested before the first phase starts. The certificate getters are not in the list, as
    // libraryText copes with a null one.
    if (!zela.IFXSign1 || !zela.retIFXSign1XML || !zela.retSignatureInfoHash || !zela.base64_decode ||
        !zela.ZELA_SignHashPKCS1 || !zela.IFXSign2 || !zela.retIFXSign2XML) {
        errorCode = codes::kLibraryMissing;
        return errorCode;
    }
    if (referencedIdCount(idList) > kMostReferencedIds) {
        errorCode = codes::kWrongParameters;
        return errorCode;
    }
    // The library takes the Id list before the signature's Id.
    if (ifxPhase(zela.IFXSign1(xml, idList, signatureId), "IFXSign1") != 0)
        return errorCode;
    // Copied before the digest is signed, because the library owns the text and later calls may
    // replace it.
    const std::string message = libraryText(zela.retIFXSign1XML);
    if (signIFXDigest(libraryText(zela.retSignatureInfoHash)) != 0)
        return errorCode;
    // The local copies keep the six texts valid while IFXSign2 reads them through c_str.
    const std::string signature = libraryText(zela.ZELA_GetPKCS1Data);
    const std::string issuer = libraryText(zela.ZELA_GetSelectedCertIssuer);
    const std::string serial = libraryText(zela.ZELA_GetSelectedCertSerial);
    const std::string subject = libraryText(zela.ZELA_GetSelectedCertSubject);
    const std::string certificate = libraryText(zela.ZELA_GetSelectedCertB64);
    if (ifxPhase(zela.IFXSign2(message.c_str(), signature.c_str(), issuer.c_str(), serial.c_str(), subject.c_str(),
                               certificate.c_str()),
                 "IFXSign2") == 0)
        ifxSignData = libraryText(zela.retIFXSign2XML);
    return errorCode;
}

int LibObjectPKCS11::ClearExpiredCert()
{
    // A closed gate, a missing function and the library's own answer all end up in errorCode,
    // which is the value returned.
    if (!gateOpen())
        errorCode = peer.GetAuthenState();
    else
        errorCode = zela.ClearExpiedCert ? zela.ClearExpiedCert() : codes::kLibraryMissing;
    return errorCode;
}

int LibObjectPKCS11::SetEncoding(int)
{
    return errorCode;
}

// ---- Getters of the library's texts ----------------------------------------------

std::string LibObjectPKCS11::GetSelectedCertB64()
{
    // The getters from here on ask the library at the time of the call. A missing function or a
    // null text gives an empty string and leaves errorCode as it was.
    return libraryText(zela.ZELA_GetSelectedCertB64);
}

std::string LibObjectPKCS11::GetSelectedCertSubject()
{
    // The rewritten form is for the page only; the search by id and IFXSign read the library's raw
    // subject, whose leading "/" commonNameForId relies on.
    selectedSubject = WindowsFormatSubject_Issuer(libraryText(zela.ZELA_GetSelectedCertSubject));
    return selectedSubject;
}

std::string LibObjectPKCS11::GetSelectedCertIssuer()
{
    selectedIssuer = WindowsFormatSubject_Issuer(libraryText(zela.ZELA_GetSelectedCertIssuer));
    return selectedIssuer;
}

std::string LibObjectPKCS11::GetSelectedCertSerial()
{
    return libraryText(zela.ZELA_GetSelectedCertSerial);
}

std::string LibObjectPKCS11::GetSelectedCertNotBefore()
{
    return libraryText(zela.ZELA_GetSelectedCertNotBefore);
}

std::string LibObjectPKCS11::GetSelectedCertNotAfter()
{
    return libraryText(zela.ZELA_GetSelectedCertNotAfter);
}

std::string LibObjectPKCS11::GetSelectedCertCN()
{
    return libraryText(zela.ZELA_GetSelectedCertCN);
}

std::string LibObjectPKCS11::GetCertFinger()
{
    return libraryText(zela.ZELA_GetCertFinger);
}

int LibObjectPKCS11::GetZELAPKICardInfo()
{
    // Without the function the answer is 0, with no error recorded.
    return zela.ZELA_GetZELAPKICardInfo ? zela.ZELA_GetZELAPKICardInfo() : 0;
}

std::string LibObjectPKCS11::GetZELACardSN()
{
    return libraryText(zela.ZELA_GetZELACardSN);
}

std::string LibObjectPKCS11::GetZELACardType()
{
    return libraryText(zela.ZELA_GetZELACardType);
}

std::string LibObjectPKCS11::GetGPKICardNo()
{
    // This text is allocated for the caller, so it goes through newLibraryText; libraryText would
    // copy it and never free it.
    return newLibraryText(zela.ZELA_GetGPKICardNo);
}

std::string LibObjectPKCS11::GetHiCertType()
{
    return libraryText(zela.ZELA_GetHiCertType);
}

std::string LibObjectPKCS11::GetHiCertTailCitizenID()
{
    // checkCertificateId compares this with the last four characters of a citizen id.
    return libraryText(zela.ZELA_GetHiCertTailCitizenID);
}

std::string LibObjectPKCS11::GetHiCertUniformOrganizationID()
{
    return libraryText(zela.ZELA_GetHiCertUniformOrganizationID);
}

std::string LibObjectPKCS11::GetCardPriSec()
{
    return libraryText(zela.ZELA_GetCardPriSec);
}

std::string LibObjectPKCS11::GetHiCertCaName()
{
    // checkCertificateId tests this name for exactly "HCA" and "MOICA", so it has to stay as the
    // library spells it.
    return libraryText(zela.ZELA_GetHiCertCaName);
}

std::string LibObjectPKCS11::GetHiCertSubjectTypeDiz()
{
    return libraryText(zela.ZELA_GetHiCertSubjectTypeDiz);
}

std::string LibObjectPKCS11::GetHiCertSubjectTypeEng()
{
    return libraryText(zela.ZELA_GetHiCertSubjectTypeEng);
}

std::string LibObjectPKCS11::GetPKCS10()
{
    // Reads the request in Base64, so CreatePKCS10 has to have succeeded first.
    return libraryText(zela.ZELA_GetBase64CSR);
}

std::string LibObjectPKCS11::GetMAC()
{
    return libraryText(zela.ZELA_GetBase64MAC);
}

std::string LibObjectPKCS11::GetCardSerial()
{
    // The card serial and the basic data are allocated for the caller as well, and are freed once
    // copied.
    return newLibraryText(zela.GetCardSerial);
}

std::string LibObjectPKCS11::GetBasicData()
{
    return newLibraryText(zela.GetBasicData);
}
