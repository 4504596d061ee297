#pragma once
// A session worker for the server's and the shell's tests: it answers "Echo"
// with Param1, "Hold" only once the test releases it, and any other method
// with its name; it reads the nine parameters as every worker does, and
// records the services it was called for. Tests may run code inside a call,
// watch its close, and make it look idle.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "HttpReqInfo.h"
#include "WorkerObject.h"

namespace orvane::test {

class TestWorker : public WorkerObject {
public:
    explicit TestWorker(const std::string& token) : WorkerObject(token, 437) {}

    std::string processRequest(const HttpReqInfo* request) override
    {
        const std::string& service = request->requestServiceName();
        services.push_back(service);
        std::optional<std::string> first;
        for (int index = 1; index <= 9; ++index) {
            const auto value = getParamByIndex(&request->requestParameter(), index);
            if (index == 1)
                first = value;
        }
        if (service == "Hold")
            release.wait();
        if (duringCall)
            duringCall();
        return prepareResponseStr(0, service == "Echo" ? first.value_or("") : service);
    }

    void closeWorker() override
    {
        if (onClose)
            onClose();
    }

    // The last call as long ago as that.
    void idleFor(std::chrono::seconds idle)
    {
        lastTick = currentTick() - static_cast<std::uint64_t>(
                                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(idle).count());
    }

    // Touched on the agent's main thread only.
    std::vector<std::string> services;
    std::shared_future<void> release;
    std::function<void()> duringCall;
    std::function<void()> onClose;
};

} // namespace orvane::test
