/*
 * Sets up a SoftHSM token store in a temporary folder and fills it for tests. The constructor
 * writes the configuration and points SOFTHSM2_CONF at it, which the started tools inherit.
 * initToken comes first, because the Token it returns carries the slot, serial and PINs the other
 * calls need. Keys, certificates and data objects go in through softhsm2-util and pkcs11-tool,
 * while createObject talks PKCS#11 directly in a forked child to store attributes exactly as
 * given.
 */
#include "support/softhsm.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/encoding.h"
#include "support/process.h"

namespace orvane::test {

namespace {

std::string writeConfig(const TempDir &dir)
{
    std::filesystem::create_directory(dir.file("tokens"));
    const std::string conf = dir.file("softhsm2.conf");
    std::ofstream out(conf);
    out << "directories.tokendir = " << dir.file("tokens") << "\n"
        << "objectstore.backend = file\n"
        << "log.level = ERROR\n"
        << "slots.removable = false\n";
    return conf;
}

// The word after `marker` in `text`, or empty.
std::string wordAfter(const std::string &text, const std::string &marker)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    // Extraction skips leading blanks, so the padding after a marker such as "Serial number:" does
    // not matter. A marker with nothing after it gives an empty word.
    std::istringstream rest(text.substr(at + marker.size()));
    std::string word;
    rest >> word;
    return word;
}

std::string slotSerial(const std::string &showSlots, CK_SLOT_ID slotId)
{
    std::istringstream lines(showSlots);
    std::string line;
    bool inSlot = false;
    const std::string header = "Slot " + std::to_string(slotId);
    while (std::getline(lines, line)) {
        // Only a line with "Slot " at its very start opens a new section; indented lines do not.
        // The whole line must equal the header, so slot 1 is not taken for "Slot 12".
        if (line.rfind("Slot ", 0) == 0)
            inSlot = line == header;
        const std::string serial = wordAfter(line, "Serial number:");
        if (inSlot && !serial.empty())
            return serial;
    }
    throw std::runtime_error("no serial for slot " + std::to_string(slotId) + " in:\n" + showSlots);
}

// PEM starts with "-----BEGIN", DER with a binary tag, so one byte decides. PEM with text before
// that line counts as DER, as does an empty file.
bool isPem(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return in.get() == '-';
}

// What the child process does for createObject: one module session, logged
// in as the user. Returns the first failing CK_RV.
CK_RV createInChild(const Token &token, std::vector<Attribute> attributes)
{
    // Loaded in the child so that this session, login and C_Finalize leave the PKCS#11 state of
    // the test process alone. Early returns skip the cleanup, as the child exits straight after.
    void *lib = dlopen(SoftHsm::kModulePath, RTLD_NOW);
    if (lib == nullptr)
        return CKR_GENERAL_ERROR;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    CK_FUNCTION_LIST *f = nullptr;
    if (getList == nullptr || getList(&f) != CKR_OK)
        return CKR_GENERAL_ERROR;
    CK_RV rv = f->C_Initialize(nullptr);
    // A child forked from a process that has the module initialised inherits that state, so this
    // answer is accepted.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return rv;
    CK_SESSION_HANDLE session = 0;
    rv = f->C_OpenSession(token.slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK)
        return rv;
    // A copy, because C_Login takes a pointer to non-const characters.
    std::string pin = token.userPin;
    rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR *>(pin.data()), pin.size());
    if (rv != CKR_OK)
        return rv;
    // The template entries point into the buffers of attributes, which therefore must stay
    // unchanged until C_CreateObject returns.
    std::vector<CK_ATTRIBUTE> tmpl;
    for (Attribute &a : attributes)
        tmpl.push_back({a.type, a.value.data(), a.value.size()});
    CK_OBJECT_HANDLE object = 0;
    rv = f->C_CreateObject(session, tmpl.data(), tmpl.size(), &object);
    // The results of the cleanup calls are dropped so that rv still tells how C_CreateObject went.
    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    return rv;
}

} // namespace

// PKCS#11 expects the number in the machine's own byte order and width: with an 8-byte CK_ULONG on
// a little-endian machine, 1 becomes 01 followed by seven zero bytes.
Attribute ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
    return {type, std::vector<unsigned char>(bytes, bytes + sizeof value)};
}

Attribute boolAttribute(CK_ATTRIBUTE_TYPE type, bool value)
{
    return {type, {static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)}};
}

Attribute textAttribute(CK_ATTRIBUTE_TYPE type, const std::string &text)
{
    // Stored without a terminating null, as the length travels with the value.
    return {type, std::vector<unsigned char>(text.begin(), text.end())};
}

// writeConfig uses dir_, so the class has to declare dir_ before conf_.
SoftHsm::SoftHsm() : dir_("orvane-hsm"), conf_("SOFTHSM2_CONF", writeConfig(dir_)) {}

Token SoftHsm::initToken(const std::string &label, const std::string &userPin, const std::string &soPin)
{
    const std::string out =
        runChecked({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", soPin, "--pin", userPin});
    // SoftHSM gives a token a new slot number when it is initialised, so the number comes from the
    // tool's answer: "reassigned to slot 1234" gives 1234.
    const std::string slot = wordAfter(out, "reassigned to slot ");
    if (slot.empty())
        throw std::runtime_error("unexpected softhsm2-util answer:\n" + out);

    Token token;
    token.label = label;
    token.slotId = std::stoul(slot);
    // The answer to --init-token is not searched for the serial; a second run lists the slots and
    // slotSerial picks the one just assigned.
    token.serial = slotSerial(runChecked({"softhsm2-util", "--show-slots"}), token.slotId);
    token.userPin = userPin;
    token.soPin = soPin;
    return token;
}

// The token is addressed by serial here, whereas tool() addresses it by slot. softhsm2-util
// expects the key in PKCS#8 form.
void SoftHsm::importKey(const Token &token, const std::string &keyPem, const std::string &idHex,
                        const std::string &label)
{
    runChecked({"softhsm2-util", "--import", keyPem, "--serial", token.serial, "--label", label, "--id", idHex, "--pin",
                token.userPin});
}

void SoftHsm::writeCertificate(const Token &token, const std::string &certFile, const std::string &idHex,
                               const std::string &label)
{
    std::string der = certFile;
    if (isPem(certFile)) {
        // Hashing the path gives different source files their own DER names; converting the same
        // path again overwrites its earlier copy.
        der = dir_.file("cert-" + std::to_string(std::hash<std::string>{}(certFile)) + ".der");
        runChecked({"openssl", "x509", "-in", certFile, "-outform", "DER", "-out", der});
    }
    std::vector<std::string> argv = tool(token);
    argv.insert(argv.end(), {"--write-object", der, "--type", "cert", "--id", idHex, "--label", label});
    runChecked(argv);
}

void SoftHsm::writeData(const Token &token, const std::string &label, const std::string &value)
{
    const std::string file = dir_.file("data-" + label);
    // The temporary stream closes at the end of this statement, so the data is on disk before
    // pkcs11-tool reads it. The label becomes part of the file name and so must not contain a
    // slash.
    std::ofstream(file, std::ios::binary) << value;
    std::vector<std::string> argv = tool(token);
    argv.insert(argv.end(), {"--write-object", file, "--type", "data", "--label", label});
    runChecked(argv);
}

void SoftHsm::generateKeyPair(const Token &token, const std::string &keyType, const std::string &idHex,
                              const std::string &label)
{
    std::vector<std::string> argv = tool(token);
    argv.insert(argv.end(), {"--keypairgen", "--key-type", keyType, "--id", idHex, "--label", label});
    runChecked(argv);
}

void SoftHsm::createObject(const Token &token, const std::vector<Attribute> &attributes)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const CK_RV rv = createInChild(token, attributes);
        // The result code travels through the pipe because an exit status keeps only eight bits,
        // too few for a CK_RV.
        const ssize_t written = write(fds[1], &rv, sizeof rv);
        _exit(written == sizeof rv ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child dies before answering,
    // instead of blocking.
    close(fds[1]);
    // This value is what the exception reports when no answer arrives.
    CK_RV rv = CKR_GENERAL_ERROR;
    const ssize_t got = read(fds[0], &rv, sizeof rv);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof rv || rv != CKR_OK) {
        std::ostringstream message;
        message << "creating an object on " << token.label << " failed: 0x" << std::hex << rv;
        throw std::runtime_error(message.str());
    }
}

// The value is not parsed here, so bytes that are no valid certificate can be stored too. PKCS#11
// requires CKA_SUBJECT for X.509 objects, so a fixed one is given whatever the value holds.
void SoftHsm::writeRawCertificate(const Token &token, const std::vector<unsigned char> &value, const std::string &idHex,
                                  const std::string &label)
{
    createObject(token, {ulongAttribute(CKA_CLASS, CKO_CERTIFICATE),
                         ulongAttribute(CKA_CERTIFICATE_TYPE, CKC_X_509),
                         boolAttribute(CKA_TOKEN, true),
                         {CKA_ID, fromHex(idHex)},
                         textAttribute(CKA_LABEL, label),
                         {CKA_SUBJECT, {0x30, 0x00}},
                         {CKA_VALUE, value}});
}

std::string SoftHsm::vendorModule(const std::string &fileName) const
{
    const std::filesystem::path folder = dir_.file("modules");
    std::filesystem::create_directories(folder);
    const std::filesystem::path link = folder / fileName;
    // A second call with the same name reuses the link; other names give further paths to the same
    // library.
    if (!std::filesystem::exists(link))
        std::filesystem::create_symlink(kModulePath, link);
    return link.string();
}

std::string SoftHsm::listObjects(const Token &token) const
{
    std::vector<std::string> argv = tool(token);
    argv.push_back("--list-objects");
    return runChecked(argv);
}

// The common start of each pkcs11-tool command, logged in as the user; callers append the action.
std::vector<std::string> SoftHsm::tool(const Token &token) const
{
    return {"pkcs11-tool", "--module", kModulePath,  "--slot", std::to_string(token.slotId),
            "--login",     "--pin",    token.userPin};
}

} // namespace orvane::test
