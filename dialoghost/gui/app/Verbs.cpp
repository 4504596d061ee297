#include "app/Verbs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <orvane/Secret.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "app/DialogApp.h"
#include "DialogHostCodes.h"
#include "dialogs/wxCaptchaDialog.h"
#include "dialogs/wxCertInfoDialog.h"
#include "dialogs/wxDeviceDetectDialog.h"
#include "dialogs/wxPassDialog.h"
#include "dialogs/wxSelSlotDialog.h"
#include "dialogs/wxSelectCertDialog.h"
#include "dialogs/wxShowTipDialog.h"

const char* const dialoghost_Ver = "1.0.18.612";

namespace {

constexpr const char* kNoText = "(null)";

// Writes text to standard output in one call, behind what stdio holds, so
// an answer with a password never sits in stdio's buffer.
void writeOut(std::string_view text)
{
    std::fflush(stdout);
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

template <class Text>
std::string_view slot(const std::optional<Text>& text)
{
    return text ? std::string_view(text->data(), text->size()) : std::string_view(kNoText);
}

void writeCode(int code)
{
    writeOut(std::to_string(code));
}

int number(const char* text)
{
    return std::atoi(text);
}

// Each verb gets its arguments (argv from index 2), writes its answer line
// and answers the exit status.
int runShowTip(char** args)
{
    wxTestShowTip(number(args[0]));
    writeOut("0");
    return 0;
}

// Set by a verb that stops before the dialog library is shut down and the
// run is logged as done: missing or bad arguments.
bool earlyExit = false;

int badArguments()
{
    writeOut("5005\n");
    earlyExit = true;
    return dlgcode::kBadArguments;
}

int runSelect(char** args)
{
    std::string name;
    const int code = wxTestSelect(args[0], name, number(args[1]));
    writeOut(std::to_string(code) + "," + name);
    return code;
}

int runPass(char** args)
{
    std::optional<orvane::SecretString> password;
    const int code = wxTestPass(password, number(args[0]), number(args[1]));
    orvane::SecretString line(std::to_string(code) + " , ");
    line += slot(password);
    writeOut(line.view());
    return code;
}

int runChangePass(char** args)
{
    std::optional<orvane::SecretString> old;
    std::optional<orvane::SecretString> fresh;
    const int code = wxTestCHPass(old, fresh, number(args[0]), number(args[1]));
    orvane::SecretString line(std::to_string(code) + " , ");
    line += slot(old);
    line += " , ";
    line += slot(fresh);
    writeOut(line.view());
    return code;
}

int runSelectFile(char** args)
{
    std::optional<std::string> path;
    const int code = wxTestSelectFile("Select File", path, number(args[0]));
    writeOut(std::to_string(code) + " , " + std::string(slot(path)));
    return code;
}

int runCaptcha(char** args)
{
    const int code = wxTestCaptcha(number(args[0]), number(args[1]));
    writeCode(code);
    return code;
}

int runShowCert(char** args)
{
    const int code = wxTestShowCert(number(args[0]));
    writeCode(code);
    return code;
}

int runSelectCert(char** args)
{
    int index = 0;
    const int code = wxTestSelectCert(args[0], number(args[1]), args[2], number(args[3]), index);
    // A list that does not decode or parse is a bad argument too.
    if (code == dlgcode::kBadArguments)
        return badArguments();
    writeOut(std::to_string(code) + " " + std::to_string(index));
    return code;
}

int runDeviceDetect(char** args)
{
    const int code = wxTestDeviceDetect(number(args[0]), number(args[1]));
    writeCode(code);
    return code;
}

// Checked before anything else, a display included: a count below 1 or a
// list that does not decode or parse stops the run.
bool selectCertArgumentsBad(char** args)
{
    if (args[0] == nullptr || args[2] == nullptr || number(args[1]) < 1)
        return true;
    std::optional<std::string> decoded;
    std::vector<CertListEntry> entries;
    return !DecodeCertList(args[2], number(args[1]), decoded, entries);
}

int runGenerateTAC(char** args)
{
    const int code = wxTestGenerateTAC(args[0], number(args[1]), number(args[2]));
    writeCode(code);
    return 0;
}

int runSKBUI(char**)
{
    wxTestSKBUI();
    return 0;
}

int runGetVersion(char**)
{
    writeOut(dialoghost_Ver);
    return 0;
}

struct VerbRow {
    const char* name;
    int arguments;
    int exactArgc;                     // matches only with this argc, when not 0
    bool (*argumentsBad)(char** args); // early check, or null
    const char* logLine;               // run-log line written before anything else, or null
    bool needsWindow;
    const char* noDisplay; // the answer when no window can be shown
    int (*run)(char** args);
};

// In dispatch order.
const VerbRow kVerbs[] = {
    {"wxTestShowTip", 1, 0, nullptr, nullptr, true, "5001", runShowTip},
    {"wxTestSelect", 2, 0, nullptr, nullptr, true, "5001,(null)", runSelect},
    {"wxTestPass", 2, 0, nullptr, "[38][==wxTestPass==]", true, "5001 , (null)", runPass},
    {"wxTestCHPass", 2, 0, nullptr, "[47][==wxTestCHPass==]", true, "5001 , (null) , (null)", runChangePass},
    {"wxTestSelectFile", 1, 0, nullptr, nullptr, true, "5001 , (null)", runSelectFile},
    {"wxTestCaptcha", 2, 0, nullptr, "[65][==wxTestCaptcha==]", true, "5001", runCaptcha},
    {"wxTestShowCert", 1, 0, nullptr, nullptr, true, "5001", runShowCert},
    {"wxTestSelectCert", 4, 6, selectCertArgumentsBad, "[77][==wxTestSelectCert==]", true, "5001 0", runSelectCert},
    {"wxTestDeviceDetect", 2, 0, nullptr, "[100][==wxTestDeviceDetect==]", true, "5001", runDeviceDetect},
    {"wxTestGenerateTAC", 3, 0, nullptr, nullptr, false, nullptr, runGenerateTAC},
    {"wxTestSKBUI", 0, 0, nullptr, nullptr, true, "5001", runSKBUI},
    {"wxTestGetVersion", 0, 0, nullptr, nullptr, false, nullptr, runGetVersion},
};

const VerbRow* findVerb(const char* name, int argc)
{
    for (const VerbRow& row : kVerbs)
        if (std::strcmp(row.name, name) == 0 && (row.exactArgc == 0 || row.exactArgc == argc))
            return &row;
    return nullptr;
}

void logDone()
{
    WriteLog("[124]Done");
}

int runVerb(const VerbRow& verb, int argc, char** argv)
{
    if (verb.logLine)
        WriteLog(verb.logLine);
    if (argc < 2 + verb.arguments)
        return badArguments();
    if (verb.argumentsBad && verb.argumentsBad(argv + 2))
        return badArguments();
    if (verb.needsWindow && !wxInitCheck) {
        std::fprintf(stderr, "dialoghost: %s needs a display, none could be opened\n", verb.name);
        writeOut(verb.noDisplay);
        return dlgcode::kUnknownVerb;
    }
    return verb.run(argv + 2);
}

} // namespace

wxTinyDialog::wxLANGUAGE setLanguage(int language)
{
    switch (language) {
    case 1: return wxTinyDialog::LANG_TCHINESE;
    case 2: return wxTinyDialog::LANG_ENGLISH;
    case 3: return wxTinyDialog::LANG_SCHINESE;
    case 4: return wxTinyDialog::LANG_JAPANESE;
    default: return wxTinyDialog::LANG_DEFAULT;
    }
}

void WriteLog(const char* line)
{
    // Appended without following a symbolic link; a new log is the user's
    // alone.
    const int fd = ::open("./Dlghost_Log.txt", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text(line);
    text += '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

int wxTestSelectFile(const char* message, std::optional<std::string>& outPath, int)
{
    wxFileDialog dialog(nullptr, wxString::FromUTF8(message), wxString(), wxString(), wxString(),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize,
                        wxASCII_STR(wxFileDialogNameStr));
    if (dialog.ShowModal() == wxID_CANCEL)
        return dlgcode::kDialogCancelled;
    outPath = std::string(dialog.GetPath().utf8_str());
    return 0;
}

int wxTestGenerateTAC(const char*, int, int)
{
    return 0;
}

void wxTestSKBUI()
{
    wxMessageDialog dialog(nullptr, wxASCII_STR("Uninstall"), wxASCII_STR("Uninstall"), wxYES_NO | wxICON_INFORMATION);
    dialog.ShowModal();
}

int DialoghostMain(int argc, char** argv)
{
    // Callers read the traces as they come; the answer line is flushed on
    // its own.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        writeCode(dlgcode::kUnknownVerb);
        logDone();
        return 0;
    }
    wxInit();
    const VerbRow* verb = findVerb(argv[1], argc);
    int status = 0;
    if (!verb) {
        writeCode(dlgcode::kUnknownVerb);
    } else {
        status = runVerb(*verb, argc, argv);
        if (earlyExit) {
            wxFinal();
            return status;
        }
    }
    wxFinal();
    logDone();
    return status;
}
