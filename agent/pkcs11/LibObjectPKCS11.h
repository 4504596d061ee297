#pragma once
// The token back-end of one token worker: loads libZELACrypto, binds its
// functions by name, and keeps the error state of the last operation, the
// peer-authentication state and the text results the worker reads back.
//
// Every working operation clears the result it writes, resets the error
// state, answers the peer-authentication state while the page has not passed
// the challenge, then calls the library: its code becomes errorCode, its
// error text errorMsg on failure, its result the field on success. A library
// function that is missing (or a library that did not load) gives 8001
// without a call.
#include <cstddef>
#include <string>

#include "AgentCodes.h"
#include "LibraryHandle.h"
#include "PeerAuthentication.h"
#include "ZelaFunctions.h"

class PollClock;

class LibObjectPKCS11 {
public:
    // The version the back-end reports.
    static constexpr const char* kVersion = "4.3.1.6";
    // Most elements one IFX signature references (a message signs a few);
    // a longer Id list answers kWrongParameters.
    static constexpr std::size_t kMostReferencedIds = 1000;
    // Loads the library at `path` (absent or unloadable: every library
    // function counts as missing) and builds the module list.
    LibObjectPKCS11(int uiLanguage, const char* path);
    LibObjectPKCS11(const LibObjectPKCS11&) = delete;
    LibObjectPKCS11& operator=(const LibObjectPKCS11&) = delete;

    // Error state and fixed values.
    void resetError();
    [[nodiscard]] int GetErrorCode() const;
    // errorMsg, or the error text of errorCode in the language when empty.
    std::string GetErrorMsg();
    void presetNoFileError();
    std::string GetVersion() const;
    [[nodiscard]] int getWorkType() const;
    [[nodiscard]] int GetAuthenState() const;
    // True once the page has answered a challenge rightly.
    bool peerEverPassed() const { return peer.everPassed(); }
    bool libraryLoaded() const { return libraryHandle.valid(); }
    // Whether the peer-authentication gate applies to the operations that
    // follow: the worker sets it from the method table's row for each call.
    // It applies unless told otherwise.
    void setGate(bool applies);

    // The peer-authentication challenge.
    std::string GetServerAuth();
    [[nodiscard]] int VerifyServerResponse(const char* response);

    // Token, login and certificate choice.
    [[nodiscard]] int SetTokenType(int type);
    // 0 token present, 1 none (also when refused), 2 for token type 1.
    [[nodiscard]] int GetCardStatus();
    // The library's card type; 0 when refused.
    [[nodiscard]] int GetCardType();
    // An empty PIN is asked for in the card PIN window.
    [[nodiscard]] int Login(const char* pin, const char* second);
    // The PIN window with the code and the number buttons.
    [[nodiscard]] int LoginUI();
    [[nodiscard]] int Logout();
    // The user proves presence within `seconds` (0: without end, above 600:
    // 600, below 0: none): touches the USB key when one is plugged in, else
    // pulls the card out and puts it back (puts it in, when none is present).
    [[nodiscard]] int ICCardInsertCheck(int seconds);
    // The same, the countdowns keeping time on `clock`.
    [[nodiscard]] int ICCardInsertCheck(int seconds, PollClock& clock);
    [[nodiscard]] int SelectCert(int kind);
    // The user picks among the signing certificates (no window for one).
    [[nodiscard]] int SelectCertUI(int ignored);
    // The signing certificate whose common name holds `id`.
    [[nodiscard]] int SelectCertID(int ignored, const char* id);
    [[nodiscard]] int SelectCertID2(int, const char*, const char*);

    // Signing, hashing and token tidying.
    [[nodiscard]] int SignPKCS1(const unsigned char* data, int length);
    [[nodiscard]] int SignPkcs1Hashed(const unsigned char* digest, int length);
    [[nodiscard]] int SignPKCS7(const unsigned char* data, int length);
    [[nodiscard]] int Hash(const unsigned char* data, int length, int algorithm);
    // Signs the JSON text only when its string "id" belongs to the selected
    // certificate (citizen-number tail or organisation id by the certificate's
    // authority); certificates of the health authority are not signed for.
    [[nodiscard]] int SignPKCS7ForID(const unsigned char* json, int length);
    // PKCS#7 check of a Base64 SignedData against the certificate it holds.
    [[nodiscard]] int VerifyPKCS7(const char* base64SignedData);
    // Enveloped data for the Base64 certificate.
    [[nodiscard]] int CertEncrypt(const char* certificate, const unsigned char* data, int length);
    // Triple DES (CBC) under a key of exactly 48 hexadecimal digits; the IV,
    // where given, is exactly 16 digits (8 zero bytes without). Other texts
    // give 5005 without a library call.
    [[nodiscard]] int SymEncrypt(const char* hexKey, const unsigned char* data, int length);
    [[nodiscard]] int SymEncrypt2(const char* hexKey, const unsigned char* data, int length, const char* hexIV);
    [[nodiscard]] int SymDecrypt(const char* hexKey, const char* base64Data);
    [[nodiscard]] int SymDecrypt2(const char* hexKey, const char* base64Data, const char* hexIV);
    [[nodiscard]] int ChangeCardPasswd(const char* oldPin, const char* newPin);

    // The PDF document a bank signed and encrypted to the token's
    // certificate: opened with the token's key once its structure and the
    // bank's signature check out, saved where the user confirms, shown in
    // the default viewer, forgotten. A failed DecryptPdf leaves no document.
    [[nodiscard]] int DecryptPdf(const char* base64Message, unsigned long ignored);
    [[nodiscard]] int SavePdf();
    [[nodiscard]] int ShowPdf();
    [[nodiscard]] int DeletePdf();

    // Certificate request, import and the XML signature.
    // A key pair made on the token (usage 1 signing, else key encipherment)
    // and its PKCS#10 request, read back through GetPKCS10 and GetMAC.
    [[nodiscard]] int CreatePKCS10(const char* commonName, int keyBits, int usage);
    // Stores a certificate (or a PKCS#7 chain's end-entity certificate) next
    // to its key once the page has passed the challenge; the library's code,
    // errorCode and errorMsg untouched unless refused.
    [[nodiscard]] int ImportCert(const char* certificate, const char* second);
    // A PEM certificate text: its BEGIN/END markers and blanks go, line
    // breaks stay, and the rest is imported.
    [[nodiscard]] int AcceptPKCS7(const char* text, int ignored);
    // Signs the elements of idList (comma-separated Id values) in the IFX
    // message under a ds:Signature with signatureId, with the selected key.
    [[nodiscard]] int IFXSign(const char* xml, const char* signatureId, const char* idList, int ignored);
    // Removes expired certificates and keys without a certificate from the
    // token; no error reset before and no error text after.
    [[nodiscard]] int ClearExpiredCert();
    // No effect: the current errorCode.
    [[nodiscard]] int SetEncoding(int encoding);

    // Getters of the library's texts (the empty text, or 0, without it).
    std::string GetSelectedCertB64();
    std::string GetSelectedCertSubject();
    std::string GetSelectedCertIssuer();
    std::string GetSelectedCertSerial();
    std::string GetSelectedCertNotBefore();
    std::string GetSelectedCertNotAfter();
    std::string GetSelectedCertCN();
    std::string GetCertFinger();
    [[nodiscard]] int GetZELAPKICardInfo();
    std::string GetZELACardSN();
    std::string GetZELACardType();
    std::string GetGPKICardNo();
    std::string GetHiCertType();
    std::string GetHiCertTailCitizenID();
    std::string GetHiCertUniformOrganizationID();
    std::string GetCardPriSec();
    std::string GetHiCertCaName();
    std::string GetHiCertSubjectTypeDiz();
    std::string GetHiCertSubjectTypeEng();
    std::string GetPKCS10();
    std::string GetMAC();
    std::string GetCardSerial();
    std::string GetBasicData();

    // Getters of the kept results.
    const std::string& GetPKCS1SignData() const { return pkcs1Data; }
    const std::string& GetPKCS7Data() const { return pkcs7Data; }
    const std::string& GetVerifiedContent() const { return verifiedContent; }
    const std::string& GetVerifiedCertB64() const { return verifiedCertB64; }
    const std::string& GetVerifiedCertSubject() const { return verifiedSubject; }
    const std::string& GetVerifiedCertIssuer() const { return verifiedIssuer; }
    const std::string& GetVerifiedCertSerial() const { return verifiedSerial; }
    const std::string& GetVerifiedCertNotBefore() const { return verifiedNotBefore; }
    const std::string& GetVerifiedCertNotAfter() const { return verifiedNotAfter; }
    const std::string& GetSymEncryptedData() const { return symEncryptedData; }
    const std::string& GetSymDecryptedData() const { return symDecryptedData; }
    const std::string& GetCertEncryptedData() const { return certEncryptedData; }
    const std::string& GetIFXSignData() const { return ifxSignData; }
    const std::string& GetHashedData() const { return hashedData; }

private:
    // Steps before the library call: clear the result (when the operation
    // has one), reset the error state, test the gate. False when refused,
    // errorCode then holding the authentication state.
    bool admit(std::string* result = nullptr);
    // The gate lets the operation through: it does not apply to the method
    // being run, or the page has passed the challenge.
    bool gateOpen() const;
    // The presence check's code for a countdown's result, with its own text.
    [[nodiscard]] int presenceResult(int boxResult);
    // Calls a bound function (8001 without it) and keeps its code, and the
    // library's error text on failure.
    template <typename Function, typename... Args>
    [[nodiscard]] int callLibrary(Function* function, Args... args);
    // The library's current error text ("" without the function).
    std::string libraryErrorMsg() const;
    // The shared steps of the symmetric operations: clear `result`, admit,
    // decode the key and the IV (hexIV null: none), run call(key, iv) and on
    // success take `getter`'s text into `result`.
    template <typename Call>
    [[nodiscard]] int symOperation(std::string& result, ZelaText (*getter)(), const char* hexKey, const char* hexIV,
                                   Call call);
    // The identity text of the selected certificate that `id` must equal, by
    // its authority; 0 when they match, else the code to answer.
    [[nodiscard]] int checkCertificateId(const std::string& id);
    // Lists the signing certificates with a private key into the library;
    // their number, or -1 with errorCode set when the listing failed.
    [[nodiscard]] int listSigningCerts();
    // Makes entry `index` of the list the selected certificate.
    [[nodiscard]] int chooseCert(int index);
    // The list entry the user picks in the certificate window, or -1.
    [[nodiscard]] int askForCert(int count);
    // The first list entry whose common name holds `id`, preferring among
    // several the one valid longest; -1 when none does.
    [[nodiscard]] int findCertById(int count, const std::string& id);
    // Keeps the result of an XML signature phase as errorCode, with the text
    // "<phase>=<result>" for a negative one; the result.
    [[nodiscard]] int ifxPhase(int result, const char* phase);
    // Signs the Base64 SignedInfo digest of the first phase with the selected
    // key; errorCode.
    [[nodiscard]] int signIFXDigest(const std::string& digestText);

    LibraryHandle libraryHandle;
    ZelaFunctions zela;
    int workType = 11;
    int language;
    int errorCode = 0;
    std::string errorMsg;
    std::string moduleList;
    std::string selectedSubject;
    std::string selectedIssuer;
    std::string pkcs1Data;
    std::string pkcs7Data;
    std::string verifiedContent;
    std::string verifiedCertB64;
    std::string verifiedSubject;
    std::string verifiedIssuer;
    std::string verifiedSerial;
    std::string verifiedNotBefore;
    std::string verifiedNotAfter;
    std::string symEncryptedData;
    std::string symDecryptedData;
    std::string certEncryptedData;
    std::string ifxSignData;
    std::string hashedData;
    // Base64 of the decrypted document, and the file SavePdf wrote.
    std::string decryptedPdf;
    std::string savedPdfPath;
    PeerAuthentication peer;
    bool gateApplies = true;
};
