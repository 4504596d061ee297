/*
 * Carries the layer's failures through OpenSSL's error queue and turns them back into the classic
 * codes and texts. pkcs11_put_error stores the reason as a number and the function as a text,
 * because the queue has no room for a function code. PKCS11_get_error takes the entry off, looks
 * the function text up in the same tables to recover the code, and packs both again. The two
 * directions therefore rely on function texts being unique and unchanged between queuing and
 * reading. Registering the strings serves OpenSSL's own printing; PKCS11_get_error reads the
 * tables directly for this layer's entries.
 */
#include "p11/p11_err.h"

#include "export_guard.h"
#include "p11/p11.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstring>

namespace {

// One row of the tables the layer searches itself. The code is plain, not packed with the library
// number as in the ERR_STRING_DATA tables.
struct ErrText {
    unsigned long code;
    const char *text;
};

// Packs a reason the way OpenSSL 3 looks it up: library 128 shifted by 23 is 0x40000000, so reason
// 0xa0 becomes 0x400000A0.
#define P11_REASON(r) ERR_PACK(ERR_LIB_PKCS11, 0, (r))

// OpenSSL 3 looks the library name up under (library, 0, 0) only.
const ERR_STRING_DATA PKCS11_str_library[] = {
    {P11_REASON(0), "PKCS11 library"},
    {0, nullptr},
};

// Function texts, kept by the layer itself: OpenSSL 3 has no function codes.
const ErrText PKCS11_str_functs[] = {
    {0x1, "PKCS11_CTX_load"},
    {0x2, "PKCS11_enum_slots"},
    {0x3, "PKCS11_check_token"},
    {0x4, "PKCS11_open_session"},
    {0x5, "PKCS11_login"},
    {0x6, "PKCS11_enum_keys"},
    {0x7, "PKCS11_get_key"},
    {0x8, "PKCS11_rsa_decrypt"},
    {0x9, "PKCS11_rsa_encrypt"},
    {0xa, "PKCS11_rsa_sign"},
    {0xb, "PKCS11_rsa_verify"},
    {0xc, "PKCS11_enum_certs"},
    {0xd, "PKCS11_init_token"},
    {0xe, "PKCS11_init_pin"},
    {0x28, "PKCS11_get_attribute"},
    {0xf, "PKCS11_logout"},
    {0x10, "PKCS11_store_private_key"},
    {0x11, "PKCS11_generate_key"},
    {0x12, "PKCS11_store_public_key"},
    {0x13, "PKCS11_store_certificate"},
    {0x16, "PKCS11_change_pin"},
};

// Codes in use without a text. OpenSSL keeps only the pointer given to
// ERR_set_debug, so their placeholder texts have to be static as well.
const ErrText untitled_functs[] = {
    {0x14, "func(20)"}, {0x15, "func(21)"}, {0x32, "func(50)"}, {0x33, "func(51)"},
    {0x34, "func(52)"}, {0x35, "func(53)"}, {0x36, "func(54)"},
};

// Serves both OpenSSL, once registered, and pkcs11_reason_text. Both stop at the closing null row,
// so new rows go before it. The order of the others does not matter to the search. A reason
// without a row is printed by number, for instance 0x406 as "reason(1030)".
const ERR_STRING_DATA PKCS11_str_reasons[] = {
    {P11_REASON(0x401), "Unable to load PKCS#11 module"},
    {P11_REASON(0x402), "Already loaded module for PKCS11 context"},
    {P11_REASON(0x403), "Symbol not found in PKCS#11 module"},
    {P11_REASON(0x404), "Not supported"},
    {P11_REASON(0x405), "No session open"},
    {P11_REASON(0x407), "no token available"},
    {P11_REASON(0x408), "X509_REQ_NEW Error"},
    {P11_REASON(0x409), "no cert available"},
    {P11_REASON(0x40a), "no token available"},
    {P11_REASON(0x40b), "no enum slots"},
    {P11_REASON(0x40c), "No init library"},
    {P11_REASON(0x40d), "x509 cert invalid."},
    {P11_REASON(0x1), "Cancel"},
    {P11_REASON(0x2), "Host memory error"},
    {P11_REASON(0x3), "Invalid slot ID"},
    {P11_REASON(0x5), "General Error"},
    {P11_REASON(0x6), "Function failed"},
    {P11_REASON(0x7), "Invalid arguments"},
    {P11_REASON(0x8), "No event"},
    {P11_REASON(0x9), "Need to create threads"},
    {P11_REASON(0xa), "Cannott lock"},
    {P11_REASON(0x10), "Attribute read only"},
    {P11_REASON(0x11), "Attribute sensitive"},
    {P11_REASON(0x12), "Attribute type invalid"},
    {P11_REASON(0x13), "Attribute value invalid"},
    {P11_REASON(0x20), "Data invalid"},
    {P11_REASON(0x21), "Data len range"},
    {P11_REASON(0x30), "Device error"},
    {P11_REASON(0x31), "Device memory"},
    {P11_REASON(0x32), "Device removed"},
    {P11_REASON(0x40), "Encrypted data invalid"},
    {P11_REASON(0x41), "Encrypted data len range"},
    {P11_REASON(0x50), "Function canceled"},
    {P11_REASON(0x51), "Function not parallel"},
    {P11_REASON(0x54), "Function not supported"},
    {P11_REASON(0x60), "Key handle invalid"},
    {P11_REASON(0x62), "Key size range"},
    {P11_REASON(0x63), "Key type inconsistent"},
    {P11_REASON(0x64), "Key not needed"},
    {P11_REASON(0x65), "Key changed"},
    {P11_REASON(0x66), "Key needed"},
    {P11_REASON(0x67), "Key indigestible"},
    {P11_REASON(0x68), "Key function not permitted"},
    {P11_REASON(0x69), "Key not wrappable"},
    {P11_REASON(0x6a), "Key unextractable"},
    {P11_REASON(0x70), "Mechanism invalid"},
    {P11_REASON(0x71), "Mechanism param invalid"},
    {P11_REASON(0x82), "Object handle invalid"},
    {P11_REASON(0x90), "Operation active"},
    {P11_REASON(0x91), "Operation not initialized"},
    {P11_REASON(0xa0), "PIN incorrect"},
    {P11_REASON(0xa1), "PIN invalid"},
    {P11_REASON(0xa2), "Invalid PIN length"},
    {P11_REASON(0xa3), "PIN expired"},
    {P11_REASON(0xa4), "PIN locked"},
    {P11_REASON(0xb0), "Session closed"},
    {P11_REASON(0xb1), "Session count"},
    {P11_REASON(0xb3), "Session handle invalid"},
    {P11_REASON(0xb4), "Session parallel not supported"},
    {P11_REASON(0xb5), "Session read only"},
    {P11_REASON(0xb6), "Session exists"},
    {P11_REASON(0xb7), "Read-only session exists"},
    {P11_REASON(0xb8), "Read/write SO session exists"},
    {P11_REASON(0xc0), "Signature invalid"},
    {P11_REASON(0xc1), "Signature len range"},
    {P11_REASON(0xd0), "Incomplete template"},
    {P11_REASON(0xd1), "Inconsistent template"},
    {P11_REASON(0xe0), "No PKCS#11 token present"},
    {P11_REASON(0xe1), "PKCS#11 token not recognized"},
    {P11_REASON(0xe2), "Token write protected"},
    {P11_REASON(0xf0), "Unwrapping key handle invalid"},
    {P11_REASON(0xf1), "Unwrapping key size range"},
    {P11_REASON(0xf2), "Unwrapping key type inconsistent"},
    {P11_REASON(0x100), "User already logged in"},
    {P11_REASON(0x101), "User not logged in"},
    {P11_REASON(0x102), "User pin not initialized"},
    {P11_REASON(0x103), "User type invalid"},
    {P11_REASON(0x104), "User another is already logged in"},
    {P11_REASON(0x105), "User too many types"},
    {P11_REASON(0x110), "Wrapped key invalid"},
    {P11_REASON(0x112), "Wrapped key len range"},
    {P11_REASON(0x113), "Wrapping key handle invalid"},
    {P11_REASON(0x114), "Wrapping key size range"},
    {P11_REASON(0x115), "Wrapping key type inconsistent"},
    {P11_REASON(0x120), "Random seed not supported"},
    {P11_REASON(0x121), "Random no rng"},
    {P11_REASON(0x130), "Domain params invalid"},
    {P11_REASON(0x150), "Buffer too small"},
    {P11_REASON(0x160), "Saved state invalid"},
    {P11_REASON(0x170), "Information sensitive"},
    {P11_REASON(0x180), "State unsaveable"},
    {P11_REASON(0x190), "Cryptoki not initialized"},
    {P11_REASON(0x191), "Cryptoki already initialized"},
    {P11_REASON(0x1a0), "Mutex bad"},
    {P11_REASON(0x1a1), "Mutex not locked"},
    {0, nullptr},
};

// CKR_VENDOR_DEFINED has no bit below 12, so no queued entry can show it; its
// packed code would also collide with the library name, so it stays out of
// the registered table.
const ErrText vendor_defined_reason = {0x80000000UL, "Vendor defined"};

// The classic packing gives the reason the low 12 bits and starts the function code at bit 12, so
// a wider reason would spill into the function.
constexpr unsigned long kReasonBits = 0xfff;
// The classic library field starts at bit 24, not at 23 as in OpenSSL 3: 128 shifted by 24 is
// 0x80000000.
constexpr unsigned long kClassicLibrary = static_cast<unsigned long>(ERR_LIB_PKCS11) << 24;

// Chooses the text that travels with a queued entry. Codes without a title get their placeholder,
// so 0x14 travels as "func(20)" and can still be recovered. A code in neither table, such as 0,
// gives null.
const char *function_debug_text(int function)
{
    for (const ErrText &row : untitled_functs)
        if (row.code == static_cast<unsigned long>(function))
            return row.text;
    return pkcs11_function_text(function);
}

// The inverse of function_debug_text, comparing contents rather than pointers. Null or an unknown
// text gives 0, the code for no known function. A function added to neither table would be read
// back as 0 too.
int function_from_debug_text(const char *text)
{
    if (text == nullptr)
        return 0;
    for (const ErrText &row : PKCS11_str_functs)
        if (std::strcmp(row.text, text) == 0)
            return static_cast<int>(row.code);
    for (const ErrText &row : untitled_functs)
        if (std::strcmp(row.text, text) == 0)
            return static_cast<int>(row.code);
    return 0;
}

} // namespace

extern "C" void ERR_load_PKCS11_strings(void)
{
    zela::p11Entry([&] {
        // The initialiser of a local static runs once even when several threads arrive together,
        // so the tables are registered a single time.
        static const bool registered = [] {
            ERR_load_strings_const(PKCS11_str_library);
            ERR_load_strings_const(PKCS11_str_reasons);
            return true;
        }();
        (void)registered;
    });
}

// Finds titled functions only. For a placeholder code it returns null, and PKCS11_get_error then
// writes "func(n)" from the number itself.
extern "C" const char *pkcs11_function_text(int function)
{
    for (const ErrText &row : PKCS11_str_functs)
        if (row.code == static_cast<unsigned long>(function))
            return row.text;
    return nullptr;
}

// Takes the plain reason, without the library bits. The vendor code is compared first and in full
// because it has no row in the registered table.
extern "C" const char *pkcs11_reason_text(unsigned long reason)
{
    if (reason == vendor_defined_reason.code)
        return vendor_defined_reason.text;
    // Rows hold packed codes, so the library part is stripped before comparing. The null string of
    // the last row ends the walk.
    for (const ERR_STRING_DATA *row = PKCS11_str_reasons; row->string != nullptr; ++row)
        if (static_cast<unsigned long>(ERR_GET_REASON(row->error)) == reason)
            return row->string;
    return nullptr;
}

// Queues one entry in the order OpenSSL 3 needs: ERR_new opens it, ERR_set_debug adds position and
// function text, and ERR_set_error completes it with library and reason.
extern "C" void pkcs11_put_error(int function, unsigned long reason, const char *file, int line)
{
    ERR_new();
    ERR_set_debug(file, line, function_debug_text(function));
    // Only the low 12 bits of a CK_RV survive, so 0x80000123 is queued as 0x123. PKCS11_get_error
    // can give back no more than that.
    ERR_set_error(ERR_LIB_PKCS11, static_cast<int>(reason & kReasonBits), nullptr);
}

// A wrong PIN at login shows the path: the entry holds reason 0xa0 and the text "PKCS11_login",
// which maps back to function 5. The result is 0x80000000 | 0x5000 | 0xa0 = 0x800050A0, with the
// text "error:800050A0:PKCS11 library:PKCS11_login:PIN incorrect".
extern "C" unsigned long PKCS11_get_error(char *text, size_t len)
{
    const char *function = nullptr;
    // This removes the entry from the queue, so its code and text must both be produced in this
    // one call. A second call reports the next entry.
    const unsigned long code = ERR_get_error_all(nullptr, nullptr, &function, nullptr, nullptr);
    // An empty queue and entries of other libraries leave here unconverted, since repacking them
    // would label them as this layer's.
    if (code == 0 || ERR_GET_LIB(code) != ERR_LIB_PKCS11) {
        if (text != nullptr && len > 0)
            ERR_error_string_n(code, text, len);
        return code;
    }

    const int func = function_from_debug_text(function);
    const unsigned long reason = static_cast<unsigned long>(ERR_GET_REASON(code)) & kReasonBits;
    const unsigned long classic = kClassicLibrary | (static_cast<unsigned long>(func) & 0xfff) << 12 | reason;
    // The text is optional: with a null buffer or zero length the code is still built and
    // returned.
    if (text != nullptr && len > 0) {
        // Room enough for the fallbacks: the reason is at most 4095 after masking, and
        // "reason(4095)" takes 13 bytes with its terminator.
        char funcBuf[32];
        char reasonBuf[32];
        const char *funcText = pkcs11_function_text(func);
        const char *reasonText = pkcs11_reason_text(reason);
        if (funcText == nullptr) {
            std::snprintf(funcBuf, sizeof funcBuf, "func(%d)", func);
            funcText = funcBuf;
        }
        if (reasonText == nullptr) {
            std::snprintf(reasonBuf, sizeof reasonBuf, "reason(%lu)", reason);
            reasonText = reasonBuf;
        }
        // A buffer that is too small gets a shortened text, still terminated, while the returned
        // code stays complete.
        std::snprintf(text, len, "error:%08lX:%s:%s:%s", classic, "PKCS11 library", funcText, reasonText);
    }
    return classic;
}

namespace zela {

// Maps a failure kind to the closest CK_RV and queues it, so such failures reach callers through
// the same queue as the module's own errors. Kinds other than the two tested stay at
// CKR_FUNCTION_FAILED.
long recordP11Failure(orvane::EntryFailure failure) noexcept
{
    unsigned long reason = CKR_FUNCTION_FAILED;
    if (failure == orvane::EntryFailure::OutOfMemory)
        reason = CKR_HOST_MEMORY;
    else if (failure == orvane::EntryFailure::BadArgument)
        reason = CKR_ARGUMENTS_BAD;
    // Function 0 stands for no particular operation, as none is passed in. PKCS11_get_error shows
    // it as "func(0)", for example "error:80000002:PKCS11 library:func(0):Host memory error".
    P11err(0, reason);
    return -1;
}

} // namespace zela
