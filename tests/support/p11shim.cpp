// A forwarding PKCS#11 module for tests. It loads the real module named by
// ORVANE_P11SHIM_MODULE and passes every call on, except where the control
// file named by ORVANE_P11SHIM_CONTROL says otherwise. The file is read at
// each call, so a test can change the injections between calls. One
// directive per line:
//
//   fail <C_Function> <rv>    the function answers rv without reaching the module
//   absent <label>|*          the token (by label, or every token) looks removed:
//                             C_GetTokenInfo and C_OpenSession answer
//                             CKR_TOKEN_NOT_PRESENT, C_GetSlotInfo clears
//                             CKF_TOKEN_PRESENT
//   device_error <value>      C_GetSessionInfo reports ulDeviceError = value
//   log <file>                C_Sign, C_Decrypt, C_CreateObject, C_GenerateKeyPair
//                             and C_DestroyObject append a line to the file when
//                             called (before any injection applies): the
//                             function and its data length, object handle or
//                             template ("0x<type>=<hex value>" per entry;
//                             C_GenerateKeyPair logs one line per template, as
//                             C_GenerateKeyPair.public and .private)
//   sign_length <n>           a successful C_Sign reports n as the signature length
//
// Numbers are C literals (0xa4, 164).
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct Injections {
    std::map<std::string, CK_RV> failures;
    std::optional<std::string> absent;
    std::optional<CK_ULONG> deviceError;
    std::optional<std::string> log;
    std::optional<CK_ULONG> signLength;

    std::optional<CK_RV> failure(const char *function) const
    {
        const auto it = failures.find(function);
        return it != failures.end() ? std::optional<CK_RV>(it->second) : std::nullopt;
    }
};

Injections read_injections()
{
    Injections injections;
    const char *path = std::getenv("ORVANE_P11SHIM_CONTROL");
    if (path == nullptr)
        return injections;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive, first, second;
        words >> directive >> first >> second;
        if (directive == "fail" && !second.empty())
            injections.failures[first] = std::strtoul(second.c_str(), nullptr, 0);
        else if (directive == "absent" && !first.empty())
            injections.absent = first;
        else if (directive == "device_error" && !first.empty())
            injections.deviceError = std::strtoul(first.c_str(), nullptr, 0);
        else if (directive == "log" && !first.empty())
            injections.log = first;
        else if (directive == "sign_length" && !first.empty())
            injections.signLength = std::strtoul(first.c_str(), nullptr, 0);
    }
    return injections;
}

void *real_lib = nullptr;
CK_FUNCTION_LIST *real = nullptr;
CK_FUNCTION_LIST shim_list;

std::string trimmed_label(const CK_TOKEN_INFO &info)
{
    size_t len = sizeof info.label;
    while (len > 0 && info.label[len - 1] == ' ')
        --len;
    return std::string(reinterpret_cast<const char *>(info.label), len);
}

// Whether the injections make the token in this slot look removed.
bool looks_absent(const Injections &injections, CK_SLOT_ID slot)
{
    if (!injections.absent)
        return false;
    if (*injections.absent == "*")
        return true;
    CK_TOKEN_INFO info{};
    return real->C_GetTokenInfo(slot, &info) == CKR_OK && trimmed_label(info) == *injections.absent;
}

#define SHIM_CHECK(name)                                           \
    const Injections injections = read_injections();               \
    if (std::optional<CK_RV> injected = injections.failure(#name)) \
        return *injected;

void log_call(const Injections &injections, const std::string &line)
{
    if (injections.log)
        std::ofstream(*injections.log, std::ios::app) << line << "\n";
}

// Not std::to_string: it leaves a unique symbol in the module, which then
// cannot be unloaded.
std::string decimal(CK_ULONG value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string template_text(const CK_ATTRIBUTE *attrs, CK_ULONG count)
{
    std::ostringstream text;
    text << std::hex << std::setfill('0');
    for (CK_ULONG i = 0; i < count; ++i) {
        text << (i > 0 ? " " : "") << "0x" << attrs[i].type << "=";
        const auto *bytes = static_cast<const unsigned char *>(attrs[i].pValue);
        for (CK_ULONG j = 0; bytes != nullptr && j < attrs[i].ulValueLen; ++j)
            text << std::setw(2) << static_cast<unsigned>(bytes[j]);
    }
    return text.str();
}

// Logs the call, then applies the injections as SHIM_CHECK does.
#define SHIM_LOG_CHECK(name, line)                                 \
    const Injections injections = read_injections();               \
    log_call(injections, std::string(#name) + line);               \
    if (std::optional<CK_RV> injected = injections.failure(#name)) \
        return *injected;

#define SHIM_FORWARD(name, params, args) \
    CK_RV shim_##name params             \
    {                                    \
        SHIM_CHECK(name)                 \
        return real->name args;          \
    }

SHIM_FORWARD(C_Initialize, (void *args), (args))
SHIM_FORWARD(C_Finalize, (void *reserved), (reserved))
SHIM_FORWARD(C_GetInfo, (CK_INFO * info), (info))
SHIM_FORWARD(C_GetSlotList, (CK_BBOOL present, CK_SLOT_ID *list, CK_ULONG *count), (present, list, count))
SHIM_FORWARD(C_CloseSession, (CK_SESSION_HANDLE s), (s))
SHIM_FORWARD(C_CloseAllSessions, (CK_SLOT_ID slot), (slot))
SHIM_FORWARD(C_Login, (CK_SESSION_HANDLE s, CK_USER_TYPE u, CK_UTF8CHAR *pin, CK_ULONG len), (s, u, pin, len))
SHIM_FORWARD(C_Logout, (CK_SESSION_HANDLE s), (s))
SHIM_FORWARD(C_SetPIN, (CK_SESSION_HANDLE s, CK_UTF8CHAR *o, CK_ULONG ol, CK_UTF8CHAR *n, CK_ULONG nl),
             (s, o, ol, n, nl))
SHIM_FORWARD(C_InitToken, (CK_SLOT_ID slot, CK_UTF8CHAR *pin, CK_ULONG len, CK_UTF8CHAR *label),
             (slot, pin, len, label))
SHIM_FORWARD(C_InitPIN, (CK_SESSION_HANDLE s, CK_UTF8CHAR *pin, CK_ULONG len), (s, pin, len))
SHIM_FORWARD(C_SeedRandom, (CK_SESSION_HANDLE s, CK_BYTE *seed, CK_ULONG len), (s, seed, len))
SHIM_FORWARD(C_GenerateRandom, (CK_SESSION_HANDLE s, CK_BYTE *buf, CK_ULONG len), (s, buf, len))
SHIM_FORWARD(C_FindObjectsInit, (CK_SESSION_HANDLE s, CK_ATTRIBUTE *t, CK_ULONG n), (s, t, n))
SHIM_FORWARD(C_FindObjects, (CK_SESSION_HANDLE s, CK_OBJECT_HANDLE *objects, CK_ULONG max, CK_ULONG *count),
             (s, objects, max, count))
SHIM_FORWARD(C_FindObjectsFinal, (CK_SESSION_HANDLE s), (s))
SHIM_FORWARD(C_GetAttributeValue, (CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE *t, CK_ULONG n), (s, o, t, n))
SHIM_FORWARD(C_SignInit, (CK_SESSION_HANDLE s, CK_MECHANISM *m, CK_OBJECT_HANDLE k), (s, m, k))
SHIM_FORWARD(C_DecryptInit, (CK_SESSION_HANDLE s, CK_MECHANISM *m, CK_OBJECT_HANDLE k), (s, m, k))

CK_RV shim_C_CreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE *t, CK_ULONG n, CK_OBJECT_HANDLE *o)
{
    SHIM_LOG_CHECK(C_CreateObject, " " + template_text(t, n))
    return real->C_CreateObject(s, t, n, o);
}

CK_RV shim_C_DestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o)
{
    SHIM_LOG_CHECK(C_DestroyObject, " " + decimal(o))
    return real->C_DestroyObject(s, o);
}

CK_RV shim_C_GenerateKeyPair(CK_SESSION_HANDLE s, CK_MECHANISM *m, CK_ATTRIBUTE *pub, CK_ULONG npub, CK_ATTRIBUTE *prv,
                             CK_ULONG nprv, CK_OBJECT_HANDLE *hpub, CK_OBJECT_HANDLE *hprv)
{
    SHIM_LOG_CHECK(C_GenerateKeyPair,
                   ".public " + template_text(pub, npub) + "\nC_GenerateKeyPair.private " + template_text(prv, nprv))
    return real->C_GenerateKeyPair(s, m, pub, npub, prv, nprv, hpub, hprv);
}

CK_RV shim_C_Sign(CK_SESSION_HANDLE s, CK_BYTE *d, CK_ULONG dl, CK_BYTE *sig, CK_ULONG *sl)
{
    SHIM_LOG_CHECK(C_Sign, " " + decimal(dl))
    const CK_RV rv = real->C_Sign(s, d, dl, sig, sl);
    if (rv == CKR_OK && sig != nullptr && injections.signLength)
        *sl = *injections.signLength;
    return rv;
}

CK_RV shim_C_Decrypt(CK_SESSION_HANDLE s, CK_BYTE *in, CK_ULONG inl, CK_BYTE *out, CK_ULONG *outl)
{
    SHIM_LOG_CHECK(C_Decrypt, " " + decimal(inl))
    return real->C_Decrypt(s, in, inl, out, outl);
}

CK_RV shim_C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO *info)
{
    SHIM_CHECK(C_GetSlotInfo)
    const CK_RV rv = real->C_GetSlotInfo(slot, info);
    if (rv == CKR_OK && looks_absent(injections, slot))
        info->flags &= ~static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT);
    return rv;
}

CK_RV shim_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO *info)
{
    SHIM_CHECK(C_GetTokenInfo)
    if (looks_absent(injections, slot))
        return CKR_TOKEN_NOT_PRESENT;
    return real->C_GetTokenInfo(slot, info);
}

CK_RV shim_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void *app, CK_NOTIFY notify, CK_SESSION_HANDLE *session)
{
    SHIM_CHECK(C_OpenSession)
    if (looks_absent(injections, slot))
        return CKR_TOKEN_NOT_PRESENT;
    return real->C_OpenSession(slot, flags, app, notify, session);
}

CK_RV shim_C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO *info)
{
    SHIM_CHECK(C_GetSessionInfo)
    const CK_RV rv = real->C_GetSessionInfo(session, info);
    if (rv == CKR_OK && injections.deviceError)
        info->ulDeviceError = *injections.deviceError;
    return rv;
}

#define SHIM_SET(name) shim_list.name = shim_##name

void build_list()
{
    shim_list = *real;
    SHIM_SET(C_Initialize);
    SHIM_SET(C_Finalize);
    SHIM_SET(C_GetInfo);
    SHIM_SET(C_GetSlotList);
    SHIM_SET(C_GetSlotInfo);
    SHIM_SET(C_GetTokenInfo);
    SHIM_SET(C_OpenSession);
    SHIM_SET(C_CloseSession);
    SHIM_SET(C_CloseAllSessions);
    SHIM_SET(C_GetSessionInfo);
    SHIM_SET(C_Login);
    SHIM_SET(C_Logout);
    SHIM_SET(C_SetPIN);
    SHIM_SET(C_InitToken);
    SHIM_SET(C_InitPIN);
    SHIM_SET(C_SeedRandom);
    SHIM_SET(C_GenerateRandom);
    SHIM_SET(C_FindObjectsInit);
    SHIM_SET(C_FindObjects);
    SHIM_SET(C_FindObjectsFinal);
    SHIM_SET(C_GetAttributeValue);
    SHIM_SET(C_CreateObject);
    SHIM_SET(C_DestroyObject);
    SHIM_SET(C_GenerateKeyPair);
    SHIM_SET(C_SignInit);
    SHIM_SET(C_Sign);
    SHIM_SET(C_DecryptInit);
    SHIM_SET(C_Decrypt);
}

__attribute__((destructor)) void unload_real_module()
{
    if (real_lib != nullptr)
        dlclose(real_lib);
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list)
{
    if (list == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (real == nullptr) {
        const char *path = std::getenv("ORVANE_P11SHIM_MODULE");
        real_lib = path != nullptr ? dlopen(path, RTLD_NOW) : nullptr;
        auto getList = real_lib != nullptr
                           ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(real_lib, "C_GetFunctionList"))
                           : nullptr;
        if (getList == nullptr || getList(&real) != CKR_OK) {
            real = nullptr;
            return CKR_GENERAL_ERROR;
        }
        build_list();
    }
    *list = &shim_list;
    return CKR_OK;
}
