#pragma once
// The PFX back-end of one page session: it binds the PFX, XML-signature and
// encryption functions of libZELACrypto by name, keeps the session's state
// (last error, its own peer-authentication challenge, password length
// range, the chosen signer PFX, the results of the last operations) and runs
// the software-certificate operations.
//
// The library keeps one loaded PFX for the whole process: every session
// signs with the PFX that any session opened last. This object holds its own
// reference to that PFX's certificate, so a later opening elsewhere cannot
// leave it dangling.
//
// Working operations are refused with the authentication state (3001, 3003)
// until the page has answered the challenge; a failing operation answers an
// empty text or its code, and GetErrorCode / GetErrorMsg tell why.
#include <ctime>
#include <functional>
#include <string>

#include <openssl/x509.h>

#include "AgentCodes.h"
#include "LibraryHandle.h"
#include "PeerAuthentication.h"
#include "PfxFunctions.h"
#include "orvane/OpenSslPtr.h"

class SecureString;

class LibObjectCAPI {
public:
    static constexpr const char* kVersion = "4.3.1.6";
    static constexpr int kWorkType = 12;
    // File name of the certificate library beside the agent.
    static constexpr const char* kLibraryName = "libZELACrypto.so";

    using Clock = std::function<std::time_t()>;

    // Loads the library from the agent's own folder.
    explicit LibObjectCAPI(int language);
    // Loads the library from `path` (none: nothing is bound).
    LibObjectCAPI(int language, const char* path);
    LibObjectCAPI(const LibObjectCAPI&) = delete;
    LibObjectCAPI& operator=(const LibObjectCAPI&) = delete;
    ~LibObjectCAPI();

    bool libraryLoaded() const { return libraryHandle.valid(); }
    // The time of the validity checks (the system clock unless replaced).
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Whether the working operations check the challenge; the worker turns
    // it off for the rows its table leaves open.
    void setGate(bool applies) { gateApplies = applies; }

    // ---- Error state, fixed values and getters ------------------------------
    [[nodiscard]] int GetErrorCode() const { return errorCode; }
    std::string GetErrorMsg();
    [[nodiscard]] int GetAuthenState() const { return peer.GetAuthenState(); }
    // True once the page has answered a challenge rightly.
    bool peerEverPassed() const { return peer.everPassed(); }
    [[nodiscard]] int getWorkType() const { return workType; }
    std::string GetVersion() const { return kVersion; }
    std::string GetOSName() const { return "MacOS"; }
    std::string GetMacAddress() const { return "xx:xx:xx:xx:xx:xx"; }
    const std::string& GetUserHomePath() const { return userHomePath; }
    [[nodiscard]] int SetEncoding(int value);
    [[nodiscard]] int GetEncoding() const { return encoding; }
    [[nodiscard]] int PresetPasswdLengthRange(int min, int max);
    [[nodiscard]] int CreatePKCS10Pair(const char* commonName, int keyBits, int usage);
    void presetNoFileError() { setError(codes::kNoFile); }
    const std::string& GetCsrForSign() const { return csrForSign; }
    const std::string& GetCsrForEncrypt() const { return csrForEncrypt; }
    const std::string& GetExportedPfxFilePath() const { return exportedPfxFilePath; }
    const std::string& GetExportedPfxFileName() const { return exportedPfxFileName; }
    const std::string& GetSignerPfxFilePath() const { return signerPfxFilePath; }
    const std::string& GetSignerPfxFileName() const { return signerPfxFileName; }
    const std::string& GetCertFinger() const { return certFinger; }
    [[nodiscard]] int GetCertKeyUsage() const { return 0; }
    std::string RegReadHKCU(const char*) const { return std::string(); }
    std::string RegReadHKLM(const char*) const { return std::string(); }
    [[nodiscard]] int RegWriteHKCUInt(const char*, int) const { return -1; }
    [[nodiscard]] int RegWriteHKCUStr(const char*, const char*) const { return -1; }
    [[nodiscard]] int getMinPasswdLength() const { return minPasswdLength; }
    [[nodiscard]] int getMaxPasswdLength() const { return maxPasswdLength; }

    // ---- Peer authentication ---------------------------------------------------
    std::string GetServerAuth();
    [[nodiscard]] int VerifyServerResponse(const char* response);

    // ---- Signer choice ------------------------------------------------------------
    [[nodiscard]] int SelectSigner(const char* filter, int flags, int ignored);
    // Folders and file names arrive whole: one holding a NUL byte is refused
    // (5005) rather than cut short.
    [[nodiscard]] int SelectSignerEx(const char* filter, const std::string& folder, const std::string& name,
                                     const char* password, const char* date, int flags, int ignored);

    // ---- Certificate request, acceptance and PFX files ------------------------------
    std::string CreatePKCS10(const char* commonName, int keyBits, int ignored);
    [[nodiscard]] int AcceptPKCS7(const char* certificate);
    [[nodiscard]] int AcceptPKCS7_2(const std::string& folder, const std::string& name, const char* password,
                                    const char* certificate, int ignored);
    [[nodiscard]] int QueryPfxInfo(const std::string& folder, const std::string& name, const char* password, int flags,
                                   int ignored);
    [[nodiscard]] int ChangePfxPasswd(const std::string& folder, const std::string& name, const char* oldPassword,
                                      const char* newPassword, int ignored);
    std::string ExportMobileFromPfx(const std::string& folder, const std::string& name, const char* password, int, int);
    const std::string& GetMobileKeyData() const { return mobileKeyData; }

    // ---- The bank's PDF document opened with a PFX ---------------------------------
    [[nodiscard]] int DecryptPdf(const char* base64Message, unsigned long ignored);
    [[nodiscard]] int SavePdf();
    [[nodiscard]] int ShowPdf();
    [[nodiscard]] int DeletePdf();
    // The access window in read mode: 1 (confirmed) with the chosen path and
    // password, else both emptied.
    [[nodiscard]] int showAccessPfxDlgInReadMode(std::string& path, SecureString& password);

    // ---- Signing, hashing and encryption ----------------------------------------
    std::string SignPkcs1(const unsigned char* data, int length, int flags);
    std::string SignPkcs1Hashed(const unsigned char* digest, int length, int ignored);
    std::string SignPkcs7(const unsigned char* data, int length, int flags);
    std::string IFXSign(const char* xml, const char* signatureId, const char* idList, int ignored);
    // Hashes the text up to its terminating zero.
    std::string Hash(const char* text, int flags);
    std::string Hash(const unsigned char* data, int length, int flags);
    std::string SymEncrypt(const unsigned char* data, int length, const char* hexKey);
    std::string SymEncrypt2(const char* hexKey, const unsigned char* data, int length, const char* hexIV);
    std::string SymDecrypt(const char* base64Data, const char* hexKey);
    std::string SymDecrypt2(const char* hexKey, const char* base64Data, const char* hexIV);
    std::string CertEncryptPkcs7(const unsigned char* data, int length, const char* base64Cert);

    // ---- The loaded certificate (the library's texts; empty when none) ------------
    std::string GetCertB64() const;
    std::string GetCertSubject() const;
    std::string GetCertIssuer() const;
    std::string GetCertSerial() const;
    std::string GetCertSubjectCN() const;
    std::string GetCertNotBefore() const;
    std::string GetCertNotAfter() const;
    // The dates of the chosen certificate written into a template ("YYYY",
    // "MM", "DD", "hh", "mm", "ss"); 5067 without one.
    std::string GetCertNotBefore(const std::string& dateTemplate);
    std::string GetCertNotAfter(const std::string& dateTemplate);

private:
    // Sets the code and its message together (an empty message reads as the
    // code's text in the session's language); answers the code.
    int setError(int code, std::string message = {});
    void resetError();
    // Resets the error, clears the result and checks the gate.
    bool admit(std::string* result = nullptr);
    template <typename Function, typename... Args>
    [[nodiscard]] int callLibrary(Function* function, Args... args);
    std::string libraryText(const char* (*getter)()) const;
    void loadLibraryTables() const;

    // 5005 when the page's folder or file name holds a NUL byte, which no
    // path can carry.
    bool refuseNulInPath(const std::string& folder, const std::string& name);

    // Signer choice (CapiSigner.cpp).
    [[nodiscard]] int openPfx(const std::string& path, const SecureString& password);
    [[nodiscard]] int checkChosen(const std::string& filter, const std::string& date, int flags);
    void recordSigner(const std::string& folder, const std::string& name);
    [[nodiscard]] int chooseInWindow(const std::string& presetPath, const SecureString& password,
                                     std::string& chosenPath);
    std::string windowPresetPath(const std::string& folder, const std::string& name) const;
    std::string nowText() const;

    // PFX files (CapiPfxFiles.cpp).
    std::string keyFolder() const { return userHomePath + "/"; }
    [[nodiscard]] int parseIssued(const std::string& certificate, std::string& cleaned, int& kind,
                                  std::string& commonName);
    [[nodiscard]] int savePfxInWindow(const SecureString* password, std::string& path, SecureString& chosen);
    [[nodiscard]] int buildPfx(const std::string& cleaned, int kind, const SecureString& password,
                               const std::string& path);
    [[nodiscard]] int changeInWindow(const std::string& presetPath, const SecureString& oldGiven,
                                     const SecureString& newGiven, std::string& path, SecureString& oldPassword,
                                     SecureString& newPassword);
    [[nodiscard]] int rewritePfx(const std::string& path, const SecureString& oldPassword,
                                 const SecureString& newPassword);

    template <typename Sign>
    std::string signWith(std::string& result, const unsigned char* data, int length, Sign sign,
                         const char* (*getter)());
    template <typename Call>
    std::string symOperation(std::string& result, const char* (*getter)(), const char* hexKey, const char* hexIV,
                             bool inputPresent, Call call);
    std::string dateOf(const ASN1_TIME* time, const std::string& dateTemplate);

    LibraryHandle libraryHandle;
    PfxFunctions pfx;
    int workType = kWorkType;
    int language;
    int errorCode = 0;
    std::string errorMsg;
    PeerAuthentication peer;
    int encoding = 0;
    int minPasswdLength = 1;
    int maxPasswdLength = 16;
    std::string csrForSign;
    std::string csrForEncrypt;
    std::string decryptedPdf;
    std::string savedPdfPath;
    std::string userHomePath;
    std::string exportedPfxFilePath;
    std::string exportedPfxFileName;
    std::string mobileKeyData;
    orvane::OsslPtr<X509, X509_free> loadedCert;
    std::string certFinger;
    std::string signerPfxFilePath;
    std::string signerPfxFileName;
    std::string signData;
    std::string ifxSignData;
    std::string hashedData;
    std::string symEncryptedData;
    std::string symDecryptedData;
    bool gateApplies = true;
    Clock clock_;
};
