/*
 * Keeps an error code and message apart from the engine's own, so callers can read how the last
 * framed operation ended. An operation calls beginCall, does its engine work and passes the result
 * to endCall, which stores the code and copies the engine's message.
 */
#include "api/api_frame.h"

#include "api/zela_api.h"
#include "zela_codes.h"
#include "export_guard.h"
#include "engine/engine.h"
#include "engine/engine_state.h"

namespace {

int ErrorCode = 0;
char ErrorMsg[zela::api::kErrorMsgRoom] = "";

} // namespace

namespace zela::api {

void beginCall()
{
    ErrorCode = 0;
}

void beginCallWithEmptyMessage()
{
    ErrorCode = 0;
    ErrorMsg[0] = '\0';
}

int endCall(int result)
{
    ErrorCode = result;
    copyEngineMessage();
    return result;
}

void setCode(int result)
{
    ErrorCode = result;
}

int code()
{
    return ErrorCode;
}

char *message()
{
    return ErrorMsg;
}

void copyEngineMessage()
{
    copyText(ErrorMsg, sizeof ErrorMsg, getErrMsg());
}

} // namespace zela::api

namespace zela {

// setError must precede copyEngineMessage, which reads the engine's message back.
long recordEngineFailure(orvane::EntryFailure failure) noexcept
{
    const bool badArgument = failure == orvane::EntryFailure::BadArgument;
    const int failed = badArgument ? kBadParameter : -1;
    setError(failed, badArgument ? "input para error!!" : nullptr);
    api::setCode(failed);
    api::copyEngineMessage();
    return failed;
}

} // namespace zela

extern "C" int ZELA_GetErrorCode(void)
{
    return zela::engineEntry<int>([&]() -> int { return ErrorCode; });
}

extern "C" const char *ZELA_GetErrorMsg(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return ErrorMsg; });
}

// Changes the engine's error only; the API pair follows at the next copy.
extern "C" void PresetError(int code, const char *text)
{
    zela::engineEntry([&] { setError(code, text); });
}
