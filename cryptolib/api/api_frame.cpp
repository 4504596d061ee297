#include "api/api_frame.h"

#include "api/zela_api.h"
#include "engine/engine.h"
#include "engine/engine_state.h"

namespace {

int ErrorCode = 0;
char ErrorMsg[zela::api::kErrorMsgRoom] = "";

}  // namespace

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

}  // namespace zela::api

extern "C" int ZELA_GetErrorCode(void)
{
    return ErrorCode;
}

extern "C" const char *ZELA_GetErrorMsg(void)
{
    return ErrorMsg;
}

extern "C" void PresetError(int code, const char *text)
{
    setError(code, text);
}
