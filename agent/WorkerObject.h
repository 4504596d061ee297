#pragma once
// Base of the session workers: what every session holds (token, language,
// last use, work type, readiness) and the common steps of a method call:
// reading the numbered parameters, converting texts for the back-ends,
// framing the answer, logging, and the idle test of the watchdog.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cBytes.h"

class HttpReqInfo;

class WorkerObject {
public:
    using Dictionary = std::map<std::string, std::string>;

    // Work types of the subclasses.
    static constexpr int kTokenWorkType = 11;
    static constexpr int kPfxWorkType = 12;
    // Idle time after which the watchdog ends a session.
    static constexpr int kIdleLimitSeconds = 36000;

    // init:lang: of every worker: not ready, registered under the token.
    WorkerObject(const std::string& token, int lang);
    virtual ~WorkerObject() = default;
    WorkerObject(const WorkerObject&) = delete;
    WorkerObject& operator=(const WorkerObject&) = delete;

    // Runs one method call of the page and gives the answer body.
    virtual std::string processRequest(const HttpReqInfo* request) = 0;
    // Releases the back-end when the session ends.
    virtual void closeWorker() = 0;
    // True when the last answer carries decrypted data or a key, so that no
    // log line shows it.
    virtual bool lastAnswerIsSecret() const { return false; }
    // True when the method's answer carries decrypted data or a key, as the
    // worker's method table marks it.
    virtual bool isSecretAnswer(const std::string& method) const;
    // True once the page of this session has answered its peer-authentication
    // challenge rightly; the session cap ends the other sessions first.
    virtual bool passedChallenge() const { return false; }

    void setLanguage(int lang);
    const std::string& getTokenId() const;
    void debug(const std::string& message, const std::string& type) const;
    // Logs with the worker's own log type.
    virtual void debugType(const std::string& message) const;
    int getWorkType() const;
    // The tick count of the last known method call (or of the creation).
    std::uint64_t getLastTick() const { return lastTick; }
    // True, with a log line, once the worker has been idle longer than the limit.
    bool detectTimeOut() const;

    // Texts for the back-ends; an absent text gives an empty string.
    virtual std::string nsstringToStdString(const std::optional<std::string>& text) const;
    virtual std::string nsstringToUTF8StdString(const std::optional<std::string>& text) const;
    // UTF-16 little-endian, no byte-order mark.
    cBytes nsstringToUtf16leBytes(const std::optional<std::string>& text) const;
    // Blanks skipped, an optional sign, then digits; 0 without digits,
    // clamped to the 32-bit range.
    int nsstringToInt(const std::optional<std::string>& text) const;

    // "Param<index>" of the parameters (absent when not sent; an absent
    // dictionary gives the empty text). A non-empty value is logged, masked
    // when it carries a PIN, a password or a key.
    std::optional<std::string> getParamByIndex(const Dictionary* params, int index) const;
    // The same without a copy: null when the parameter was not sent (or
    // there is no dictionary).
    const std::string* paramByIndex(const Dictionary* params, int index) const;

    virtual std::string prepareResponseStr(int code, const std::string& response);
    virtual std::string prepareResponseInt(int code, int response);

    // The monotonic clock's count now, as kept in lastTick.
    static std::uint64_t currentTick();

protected:
    bool inited = false;
    int workType = 0;
    int language;
    std::string tokenID;
    std::uint64_t lastTick;
};
