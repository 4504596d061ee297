// The signer choice of the PFX back-end: opening a PFX file named by the page
// or chosen in the signer window, the validity check, the certificate
// filter, and recording the chosen signer.
#include <openssl/x509.h>

#include "CertFilter.h"
#include "LibObjectCAPI.h"
#include "SecureString.h"
#include "SelectPfxDlg.h"
#include "cBytes.h"
#include "platform/Paths.h"

namespace {

// The only flag read: check the validity against the current time.
constexpr int kCheckValidityNow = 4;

std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

std::string LibObjectCAPI::nowText() const
{
    return certfilter::taipeiTimeText(clock_ ? clock_() : std::time(nullptr));
}

int LibObjectCAPI::openPfx(const std::string& path, const SecureString& password)
{
    cBytes file;
    if (path.empty() || !file.loadFromFile(path)) {
        setError(codes::kPfxFileMissing);
        return errorCode;
    }
    if (!pfx.PFX_LoadDerPfx || !pfx.PFX_getX509Cert) {
        setError(codes::kLibraryMissing);
        return errorCode;
    }
    if (pfx.PFX_LoadDerPfx(file.bytesAddr(), file.bytesLength(), password.c_str(), "") != 0) {
        setError(codes::kWrongPfxPassword);
        return errorCode;
    }
    // Our own reference: the library frees its certificate when any session
    // opens another PFX or clears the signing state.
    X509* cert = pfx.PFX_getX509Cert();
    if (cert)
        X509_up_ref(cert);
    loadedCert.reset(cert);
    return 0;
}

// The checks after an opening: the page's date, the current time when the
// flags ask for it, and the filter.
int LibObjectCAPI::checkChosen(const std::string& filter, const std::string& date, int flags)
{
    const std::string notBefore = GetCertNotBefore();
    const std::string notAfter = GetCertNotAfter();
    if (!date.empty()) {
        if (!certfilter::isTimeText(date)) {
            setError(codes::kWrongParameters);
            return errorCode;
        }
        if (setError(certfilter::checkValidity(notBefore, notAfter, date)) != 0)
            return errorCode;
    }
    if ((flags & kCheckValidityNow) != 0 && setError(certfilter::checkValidity(notBefore, notAfter, nowText())) != 0)
        return errorCode;
    if (!certfilter::filterMatches(loadedCert.get(), filter)) {
        if (pfx.PFX_signclean)
            pfx.PFX_signclean();
        setError(codes::kFilterMismatch);
        return errorCode;
    }
    return 0;
}

void LibObjectCAPI::recordSigner(const std::string& folder, const std::string& name)
{
    signerPfxFilePath = folder;
    signerPfxFileName = name;
    certFinger = certfilter::CertFinger(certfilter::myBase64Cert(GetCertB64()));
}

std::string LibObjectCAPI::windowPresetPath(const std::string& folder, const std::string& name) const
{
    if (!folder.empty())
        return joinPath(folder, name);
    return platform::desktopDirectory() + "/" + (name.empty() ? std::string("*.pfx") : name);
}

int LibObjectCAPI::chooseInWindow(const std::string& presetPath, const SecureString& password, std::string& chosenPath)
{
    SelectPfxDlg window;
    window.setLanguage(language);
    window.setMinMimawdLen(minPasswdLength);
    window.setMaxMimawdLen(maxPasswdLength);
    if (!password.empty())
        window.setMimaword(password.c_str());
    window.setFullSignerPfxPath(presetPath.c_str());
    if (window.runModal() != SelectPfxDlg::Confirmed) {
        setError(codes::kUserCancelled);
        return errorCode;
    }
    chosenPath = window.getFullSignerPfxPath();
    const SecureString chosenPassword(window.getMimawd());
    return openPfx(chosenPath, chosenPassword);
}

int LibObjectCAPI::SelectSigner(const char* filter, int flags, int)
{
    resetError();
    signerPfxFilePath.clear();
    signerPfxFileName.clear();
    if (!admit())
        return errorCode;
    std::string chosenPath;
    if (chooseInWindow("", SecureString(), chosenPath) != 0 || checkChosen(textOf(filter), "", flags) != 0)
        return errorCode;
    const std::size_t slash = chosenPath.rfind('/');
    recordSigner(chosenPath.substr(0, slash + 1), chosenPath.substr(slash + 1));
    return 0;
}

int LibObjectCAPI::SelectSignerEx(const char* filter, const std::string& folderText, const std::string& nameText,
                                  const char* password, const char* date, int flags, int)
{
    resetError();
    signerPfxFilePath.clear();
    signerPfxFileName.clear();
    if (!admit() || refuseNulInPath(folderText, nameText))
        return errorCode;
    const SecureString given(password ? password : "");
    const std::string filterText = textOf(filter);
    const std::string dateText = textOf(date);
    if (!folderText.empty() && !nameText.empty() && !given.empty()) {
        if (openPfx(joinPath(folderText, nameText), given) == 0 && checkChosen(filterText, dateText, flags) == 0) {
            recordSigner(folderText, nameText);
            return 0;
        }
        // Without the library no window can help.
        if (errorCode == codes::kLibraryMissing)
            return errorCode;
        // The page's own choice failed: the user chooses.
        setError(0);
    }
    std::string chosenPath;
    if (chooseInWindow(windowPresetPath(folderText, nameText), given, chosenPath) != 0 ||
        checkChosen(filterText, dateText, flags) != 0)
        return errorCode;
    const std::size_t slash = chosenPath.rfind('/');
    recordSigner(chosenPath.substr(0, slash + 1), chosenPath.substr(slash + 1));
    return 0;
}
