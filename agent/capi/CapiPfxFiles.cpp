// The life of a software certificate in the PFX back-end: the request with a
// new key, the PFX file built from the issued certificate, opening a PFX to
// read its certificate, changing its password and the mobile export.
//
// Paths that a page names for writing are checked to be one folder and
// plain file names, and no file is removed before the library has built a
// complete replacement.
#include <openssl/x509.h>

#include "CertFilter.h"
#include "ChangePfxPasswdDlg.h"
#include "CommonUtility.h"
#include "LibObjectCAPI.h"
#include "SavePfxDlg.h"
#include "SecureString.h"
#include "cBytes.h"
#include "platform/Paths.h"

namespace {

constexpr int kCheckValidityNow = 4;
constexpr int kOneCertificate = 1;
constexpr int kCertificateChain = 2;

std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::string withSlash(const std::string& folder)
{
    return (folder.empty() || folder.back() == '/') ? folder : folder + "/";
}

bool endsWithPfx(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return tail == ".pfx";
}

// One path component: no separator, not "." or "..".
bool isPlainName(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." && name != "..";
}

// A folder the page gives for a file to be written: absolute, and no step
// of it leads up.
bool isSafeFolder(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos)
        return false;
    return folder.find("/../") == std::string::npos &&
           folder.compare(folder.size() >= 3 ? folder.size() - 3 : 0, std::string::npos, "/..") != 0;
}

// The page's folder and name for a file to be written: each empty or safe.
bool safeTarget(const std::string& folder, const std::string& name)
{
    return (folder.empty() || isSafeFolder(folder)) && (name.empty() || isPlainName(name));
}

// 1 when the Base64 text decodes to one DER certificate, else 2.
int certificateKind(const std::string& cleaned)
{
    const std::optional<CommonUtility::Bytes> der = CommonUtility::b64Decode(cleaned);
    if (!der || der->empty())
        return kCertificateChain;
    const unsigned char* cursor = der->data();
    X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der->size()));
    if (!cert)
        return kCertificateChain;
    X509_free(cert);
    return kOneCertificate;
}

std::string folderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string namePart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- Request ------------------------------------------------------------------------------

std::string LibObjectCAPI::CreatePKCS10(const char* commonName, int keyBits, int)
{
    if (!admit(&csrForSign))
        return csrForSign;
    if (!pfx.PFX_MakePKCS102 || !pfx.PFX_getBase64PKCS10) {
        setError(codes::kLibraryMissing);
        return csrForSign;
    }
    if (pfx.PFX_MakePKCS102(textOf(commonName).c_str(), keyBits, keyFolder().c_str()) != 0) {
        setError(codes::kKeyGenerationFailed);
        return csrForSign;
    }
    csrForSign = libraryText(pfx.PFX_getBase64PKCS10);
    return csrForSign;
}

// ---- Acceptance ---------------------------------------------------------------------------

int LibObjectCAPI::parseIssued(const std::string& certificate, std::string& cleaned, int& kind, std::string& commonName)
{
    if (certificate.empty()) {
        setError(codes::kWrongParameters);
        return errorCode;
    }
    cleaned = certfilter::myBase64Cert(certificate);
    kind = certificateKind(cleaned);
    if (!pfx.PFX_parseEEX509CN || !pfx.PFX_getEEX509CN || !pfx.PFX_CreateDerPfx2) {
        setError(codes::kLibraryMissing);
        return errorCode;
    }
    if (pfx.PFX_parseEEX509CN(cleaned.c_str(), kind) != 0) {
        setError(codes::kBadCertificateFormat);
        return errorCode;
    }
    // The library writes bytes outside ASCII as "\xHH" escapes.
    commonName = certfilter::decodeEscapes(libraryText(pfx.PFX_getEEX509CN));
    return 0;
}

int LibObjectCAPI::savePfxInWindow(const SecureString* password, std::string& path, SecureString& chosen)
{
    SavePfxDlg window;
    window.setLanguage(language);
    window.setExportPfxFilePath(exportedPfxFilePath.c_str());
    window.setExportPfxFileName(exportedPfxFileName.c_str());
    window.setMinMimawdLen(minPasswdLength);
    window.setMaxMimawdLen(maxPasswdLength);
    if (password && !password->empty())
        window.setMimawd(password->c_str());
    if (window.runModal() != SavePfxDlg::Confirmed) {
        setError(codes::kUserCancelled);
        return errorCode;
    }
    chosen = SecureString(window.getMimawd());
    const SecureString again(window.getMimawdRE());
    if (chosen.view() != again.view()) {
        setError(codes::kPasswordMismatch);
        return errorCode;
    }
    path = window.getFullExportPfxFilePath();
    return 0;
}

// The library writes the file only once the whole PFX is built, so an
// existing file at the path stays as it was when building fails.
int LibObjectCAPI::buildPfx(const std::string& cleaned, int kind, const SecureString& password, const std::string& path)
{
    if (pfx.PFX_CreateDerPfx2(cleaned.c_str(), kind, password.c_str(), keyFolder().c_str(), path.c_str()) != 0)
        setError(codes::kNoMatchingKey);
    return errorCode;
}

int LibObjectCAPI::AcceptPKCS7(const char* certificate)
{
    if (!admit())
        return errorCode;
    std::string cleaned;
    std::string commonName;
    int kind = 0;
    if (parseIssued(textOf(certificate), cleaned, kind, commonName) != 0)
        return errorCode;
    exportedPfxFilePath = keyFolder();
    exportedPfxFileName = commonName;
    std::string path;
    SecureString password;
    if (savePfxInWindow(nullptr, path, password) != 0)
        return errorCode;
    return buildPfx(cleaned, kind, password, path);
}

int LibObjectCAPI::AcceptPKCS7_2(const std::string& folderText, const std::string& nameText, const char* password,
                                 const char* certificate, int)
{
    if (!admit())
        return errorCode;
    const SecureString given(password ? password : "");
    if (!safeTarget(folderText, nameText)) {
        setError(codes::kWrongParameters);
        return errorCode;
    }
    std::string cleaned;
    std::string commonName;
    int kind = 0;
    if (parseIssued(textOf(certificate), cleaned, kind, commonName) != 0)
        return errorCode;
    exportedPfxFilePath = withSlash(folderText.empty() ? userHomePath : folderText);
    exportedPfxFileName = nameText.empty() ? commonName : nameText;
    if (exportedPfxFileName.size() > 4 && endsWithPfx(exportedPfxFileName))
        exportedPfxFileName.resize(exportedPfxFileName.size() - 4);

    if (!folderText.empty() && !nameText.empty() && !given.empty()) {
        // The CN becomes part of the file name: it must not lead elsewhere.
        if (!isPlainName(commonName + exportedPfxFileName)) {
            setError(codes::kWrongParameters);
            return errorCode;
        }
        return buildPfx(cleaned, kind, given, exportedPfxFilePath + commonName + exportedPfxFileName);
    }
    std::string path;
    SecureString chosen;
    if (savePfxInWindow(&given, path, chosen) != 0)
        return errorCode;
    return buildPfx(cleaned, kind, chosen, path);
}

// ---- Opening, password change and mobile export ---------------------------------------------

int LibObjectCAPI::QueryPfxInfo(const std::string& folderText, const std::string& nameText, const char* password,
                                int flags, int)
{
    if (!admit())
        return errorCode;
    signerPfxFilePath.clear();
    signerPfxFileName.clear();
    if (refuseNulInPath(folderText, nameText))
        return errorCode;
    const SecureString given(password ? password : "");
    const std::string desktopPattern = platform::desktopDirectory() + "/*.pfx";
    std::string path;
    if (!folderText.empty() && !nameText.empty() && !given.empty()) {
        path = withSlash(folderText) + nameText;
        cBytes probe;
        if (probe.loadFromFile(path)) {
            if (openPfx(path, given) != 0)
                return errorCode;
        } else if (chooseInWindow(desktopPattern, given, path) != 0) {
            return errorCode;
        }
    } else {
        const std::string preset =
            (!folderText.empty() && !nameText.empty()) ? withSlash(folderText) + nameText : desktopPattern;
        if (chooseInWindow(preset, given, path) != 0)
            return errorCode;
    }
    if ((flags & kCheckValidityNow) != 0 &&
        setError(certfilter::checkValidity(GetCertNotBefore(), GetCertNotAfter(), nowText())) != 0)
        return errorCode;
    recordSigner(folderPart(path), namePart(path));
    return 0;
}

int LibObjectCAPI::changeInWindow(const std::string& presetPath, const SecureString& oldGiven,
                                  const SecureString& newGiven, std::string& path, SecureString& oldPassword,
                                  SecureString& newPassword)
{
    ChangePfxPasswdDlg window;
    window.setLanguage(language);
    window.setMinMimawdLen(minPasswdLength);
    window.setMaxMimawdLen(maxPasswdLength);
    if (!presetPath.empty())
        window.setFullPfxPath(presetPath.c_str());
    if (!oldGiven.empty())
        window.setMimawdOld(oldGiven.c_str());
    if (!newGiven.empty())
        window.setMimawdNew(newGiven.c_str());
    if (window.runModal() != ChangePfxPasswdDlg::Confirmed) {
        setError(codes::kUserCancelled);
        return errorCode;
    }
    newPassword = SecureString(window.getMimawd());
    const SecureString again(window.getMimawdRE());
    if (newPassword.view() != again.view()) {
        setError(codes::kNewPasswordMismatch);
        return errorCode;
    }
    oldPassword = SecureString(window.getMimawdOri());
    path = window.getFullPfxFile();
    return 0;
}

// The file is replaced through a temporary file beside it, renamed over it
// only once written whole, so a failed write leaves the old file.
int LibObjectCAPI::rewritePfx(const std::string& path, const SecureString& oldPassword, const SecureString& newPassword)
{
    cBytes file;
    if (path.empty() || !file.loadFromFile(path)) {
        setError(codes::kPfxFileUnreadable);
        return errorCode;
    }
    if (!pfx.PFX_LoadDerPfx || !pfx.PFX_ChangePfxPwd || !pfx.PFX_getPfx || !pfx.PFX_getPfxSize) {
        setError(codes::kLibraryMissing);
        return errorCode;
    }
    if (pfx.PFX_LoadDerPfx(file.bytesAddr(), file.bytesLength(), oldPassword.c_str(), "") != 0) {
        setError(codes::kWrongPfxPassword);
        return errorCode;
    }
    if (setError(pfx.PFX_ChangePfxPwd(newPassword.c_str())) != 0)
        return errorCode;
    const unsigned char* rewritten = pfx.PFX_getPfx();
    const int size = pfx.PFX_getPfxSize();
    if (rewritten && size > 0 && !CommonUtility::saveFile(path, rewritten, static_cast<std::size_t>(size)))
        setError(codes::kPfxFileUnwritable);
    return errorCode;
}

int LibObjectCAPI::ChangePfxPasswd(const std::string& folderText, const std::string& nameText, const char* oldPassword,
                                   const char* newPassword, int)
{
    if (!admit())
        return errorCode;
    const SecureString oldGiven(oldPassword ? oldPassword : "");
    const SecureString newGiven(newPassword ? newPassword : "");
    if (!safeTarget(folderText, nameText)) {
        setError(codes::kWrongParameters);
        return errorCode;
    }
    if (!folderText.empty() && !nameText.empty() && !oldGiven.empty() && !newGiven.empty())
        return rewritePfx(withSlash(folderText) + nameText, oldGiven, newGiven);
    std::string preset;
    if (!nameText.empty())
        preset = withSlash(folderText.empty() ? userHomePath : folderText) + nameText +
                 (endsWithPfx(nameText) ? "" : ".pfx");
    std::string path;
    SecureString oldChosen;
    SecureString newChosen;
    if (changeInWindow(preset, oldGiven, newGiven, path, oldChosen, newChosen) != 0)
        return errorCode;
    return rewritePfx(path, oldChosen, newChosen);
}

// The key leaves only with the user's consent: the signer window is shown
// even when the page names the file and its password.
std::string LibObjectCAPI::ExportMobileFromPfx(const std::string& folderText, const std::string& nameText,
                                               const char* password, int, int)
{
    mobileKeyData.clear();
    exportedPfxFilePath.clear();
    exportedPfxFileName.clear();
    if (!admit() || refuseNulInPath(folderText, nameText))
        return mobileKeyData;
    const SecureString given(password ? password : "");
    const std::string preset = (!folderText.empty() && !nameText.empty()) ? withSlash(folderText) + nameText
                                                                          : platform::desktopDirectory() + "/*.pfx";
    std::string path;
    if (chooseInWindow(preset, given, path) != 0)
        return mobileKeyData;
    exportedPfxFilePath = folderPart(path);
    exportedPfxFileName = namePart(path);
    setError(pfx.PFX_ExportMobileFromPfx ? pfx.PFX_ExportMobileFromPfx() : codes::kLibraryMissing);
    if (errorCode == 0)
        mobileKeyData = libraryText(pfx.PFX_getMobileCert);
    return mobileKeyData;
}
