/*
 * Supplies the steps that session workers share around a method call. Parameters are looked up by
 * number and logged, texts are converted for the back-ends, and results are framed as answer
 * bodies. Separately, detectTimeOut compares the clock with lastTick, which the constructor sets
 * and nothing here advances.
 */
#include "WorkerObject.h"

#include <chrono>

#include "IntegerScan.h"
#include "ResponseFrame.h"
#include "SensitiveParameters.h"
#include "Utf8Text.h"
#include "platform/Notifications.h"

namespace {

using TickClock = std::chrono::steady_clock;

// 36000 / 60 = 600, used only in the log text.
constexpr int kIdleLimitMinutes = WorkerObject::kIdleLimitSeconds / 60;

} // namespace

WorkerObject::WorkerObject(const std::string& token, int lang) : language(lang), tokenID(token), lastTick(currentTick())
{
}

void WorkerObject::setLanguage(int lang)
{
    language = lang;
}

const std::string& WorkerObject::getTokenId() const
{
    return tokenID;
}

void WorkerObject::debug(const std::string& message, const std::string& type) const
{
    platform::postDebugMsg(type, message);
}

void WorkerObject::debugType(const std::string& message) const
{
    debug(message, "BasicAgent");
}

int WorkerObject::getWorkType() const
{
    return workType;
}

// Only reports and logs the idle time; ending the session is left to the caller.
bool WorkerObject::detectTimeOut() const
{
    // Both ticks are raw steady_clock counts, so their difference is a duration in that clock's
    // own unit. The signed cast turns a lastTick slightly later than this reading into a small
    // negative idle time, not a huge one.
    const TickClock::duration idle(static_cast<TickClock::rep>(currentTick() - lastTick));
    const auto idleSeconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
    // Whole seconds are compared, fractions dropped: 36000.9 s counts as 36000 and is still within
    // the limit, which is passed from 36001 s on.
    if (idleSeconds > kIdleLimitSeconds) {
        debugType("TokenId(" + loggedToken(tokenID) + ") 已經停用超過 " + std::to_string(kIdleLimitMinutes) + " 分鐘");
        return true;
    }
    debugType("TokenId(" + loggedToken(tokenID) + ") 持續運作中, 已經停用 " + std::to_string(idleSeconds) + " 秒");
    return false;
}

// The system's 8-bit encoding is UTF-8, so both conversions give the same bytes.
std::string WorkerObject::nsstringToStdString(const std::optional<std::string>& text) const
{
    return text.value_or("");
}

std::string WorkerObject::nsstringToUTF8StdString(const std::optional<std::string>& text) const
{
    return text.value_or("");
}

cBytes WorkerObject::nsstringToUtf16leBytes(const std::optional<std::string>& text) const
{
    const std::u16string units = utf8ToUtf16(text.value_or(""));
    std::string bytes;
    bytes.reserve(units.size() * 2);
    // The low byte goes first whatever the machine's byte order: U+20AC becomes AC 20. A character
    // beyond U+FFFF takes two units, so four bytes.
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return cBytes(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

int WorkerObject::nsstringToInt(const std::optional<std::string>& text) const
{
    return intValue(text.value_or(""));
}

std::optional<std::string> WorkerObject::getParamByIndex(const Dictionary* params, int index) const
{
    // Tested here because paramByIndex returns null both for a missing dictionary and for a
    // missing parameter, while this method answers the first with an empty text and the second
    // with nullopt.
    if (!params)
        return std::string();
    const std::string* value = paramByIndex(params, index);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The pointer leads into the caller's dictionary and holds only while that entry exists.
const std::string* WorkerObject::paramByIndex(const Dictionary* params, int index) const
{
    if (!params)
        return nullptr;
    const std::string name = "Param" + std::to_string(index);
    const auto found = params->find(name);
    if (found == params->end())
        return nullptr;
    if (!found->second.empty()) {
        // Sensitivity depends on the method as well as the number, so the method name is taken
        // from the same dictionary. Only the log line is masked; the caller gets the real value.
        const auto method = params->find("ExecMethod");
        const bool masked = method != params->end() && isSensitiveParameter(method->second, index);
        debugType("get " + name + " = " + (masked ? std::string(kMaskedValue) : logValue(found->second)));
    }
    return &found->second;
}

// Text that is not valid UTF-8 is replaced whole, so code 0 then gives "||0||(null)||".
std::string WorkerObject::prepareResponseStr(int code, const std::string& response)
{
    return frameResponse(code, isValidUtf8(response) ? response : std::string("(null)"));
}

std::string WorkerObject::prepareResponseInt(int code, int response)
{
    return frameResponse(code, response);
}

std::uint64_t WorkerObject::currentTick()
{
    return static_cast<std::uint64_t>(TickClock::now().time_since_epoch().count());
}

// By default no method's answer is secret; a worker with such methods must override this.
bool WorkerObject::isSecretAnswer(const std::string&) const
{
    return false;
}
