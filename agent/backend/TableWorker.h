#pragma once
// A session worker driven by a method table: it reads the method name and
// the nine parameters of each request, runs the method's row (or answers
// "retry" and unknown names), frames the answer, logs it, keeps it for
// "retry" and stamps the session's last use. Subclasses run a row against
// their own back-end.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "HttpReqInfo.h"
#include "MethodRow.h"
#include "Utf8Text.h"
#include "WorkerObject.h"

template <class Backend>
class TableWorker : public WorkerObject {
public:
    using Row = MethodRow<Backend>;
    using RowFinder = const Row* (*)(const std::string& name);

    std::string processRequest(const HttpReqInfo* request) override
    {
        if (!request)
            return "";
        const std::string& name = request->requestServiceName();
        debugType("request method = " + logValue(name));
        const Row* row = name != "retry" && backEnd_ ? findRow_(name) : nullptr;
        // The gate refuses the method whatever its parameters say: they are
        // logged but neither copied nor converted, so that a large value
        // costs a session that has not passed the challenge nothing.
        const bool refused = row && row->gate == Gate::PeerAuthenticated && backEnd_->GetAuthenState() != 0;
        MethodArgs::RawParams raw;
        for (int index = 1; index <= MethodArgs::kCount; ++index) {
            const std::string* value = paramByIndex(&request->requestParameter(), index);
            if (value && !refused)
                raw[static_cast<std::size_t>(index - 1)] = *value;
        }

        std::string answer;
        if (name == "retry") {
            answer = timeoutMsg ? *timeoutMsg : prepareResponseStr(0, "");
        } else if (row) {
            answer = runMethod(*row, std::move(raw));
        } else {
            return prepareResponseStr(-1, "Unknown Error!");
        }
        lastTick = currentTick();
        return answer;
    }

    bool lastAnswerIsSecret() const override { return timeoutMsgSecret; }

    bool isSecretAnswer(const std::string& method) const override
    {
        const Row* row = findRow_(method);
        return row != nullptr && row->secretAnswer;
    }

    bool passedChallenge() const override { return backEnd_ && backEnd_->peerEverPassed(); }

    void debugType(const std::string& message) const override { debug(message, logType_); }

    // Frame as the base does, log the result and keep the answer for "retry".
    std::string prepareResponseStr(int code, const std::string& response) override
    {
        debugType("function return = " + logValue(response));
        return keep(WorkerObject::prepareResponseStr(code, response), false);
    }

    std::string prepareResponseInt(int code, int response) override
    {
        debugType("function return = " + std::to_string(response));
        return keep(WorkerObject::prepareResponseInt(code, response), false);
    }

    // The back-end (null after closeWorker).
    Backend* backEnd() { return backEnd_.get(); }

protected:
    TableWorker(const std::string& token, int lang, std::unique_ptr<Backend> backEnd, RowFinder findRow,
                const char* logType)
        : WorkerObject(token, lang), backEnd_(std::move(backEnd)), findRow_(findRow), logType_(logType)
    {
    }

    // Converts the parameters, runs the row and frames its answer.
    virtual std::string runMethod(const Row& row, MethodArgs::RawParams raw) = 0;

    // The row's answer framed with code 0; a secret text is logged by its
    // length only.
    std::string frame(const Row& row, const MethodAnswer& result)
    {
        if (const int* number = std::get_if<int>(&result))
            return prepareResponseInt(0, *number);
        const std::string& text = std::get<std::string>(result);
        if (!row.secretAnswer)
            return prepareResponseStr(0, text);
        debugType("function return = (" + std::to_string(text.size()) + " bytes)");
        return keep(WorkerObject::prepareResponseStr(0, text), true);
    }

    std::unique_ptr<Backend> backEnd_;

private:
    std::string keep(std::string answer, bool secret)
    {
        timeoutMsgSecret = secret;
        timeoutMsg = std::move(answer);
        return *timeoutMsg;
    }

    RowFinder findRow_;
    const char* logType_;
    std::optional<std::string> timeoutMsg;
    // timeoutMsg carries decrypted data or a key.
    bool timeoutMsgSecret = false;
};
