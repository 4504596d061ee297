// The engine's error pair: the code and message of the last engine
// operation, and the exported functions that set and read them.
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"

#include <openssl/err.h>

#include <cstring>

namespace {

constexpr int kErrorMsgRoom = 4096;

int64_t ErrorCode = 0;
char errorMsg[kErrorMsgRoom] = "";
int errorMsgLen = kErrorMsgRoom;

} // namespace

extern "C" void setError(int64_t code, const char *text)
{
    zela::engineEntry([&] {
        ErrorCode = code;
        zela::copyText(errorMsg, sizeof errorMsg, text != nullptr ? text : "No Msg");
    });
}

extern "C" void setErrMsg(const char *text)
{
    zela::engineEntry([&] { zela::copyText(errorMsg, sizeof errorMsg, text); });
}

extern "C" void resetError(void)
{
    zela::engineEntry([&] {
        ErrorCode = 0;
        errorMsg[0] = '\0';
    });
}

extern "C" void reseterrorMsg(void)
{
    zela::engineEntry([&] { errorMsg[0] = '\0'; });
}

extern "C" const char *getErrMsg(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return errorMsg; });
}

extern "C" int64_t getErrorCode(void)
{
    return zela::engineEntry<int64_t>([&]() -> int64_t { return ErrorCode; });
}

namespace zela {

void startOperation()
{
    resetError();
    ERR_clear_error();
}

int fail(int code, const char *message)
{
    setError(code, message);
    ERR_clear_error();
    return code;
}

int failWithQueued(int code, unsigned long *packed)
{
    ErrorCode = code;
    const unsigned long entry = PKCS11_get_error(errorMsg, static_cast<std::size_t>(errorMsgLen));
    // Later entries belong to the same failure; leaving them would mislead
    // the next reader of this thread's queue.
    ERR_clear_error();
    if (packed != nullptr)
        *packed = entry;
    return code;
}

int failWithLayerEntry(int code, int function, unsigned long reason)
{
    P11err(function, reason);
    return failWithQueued(code);
}

} // namespace zela
