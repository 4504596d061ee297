#pragma once
#include <string>
#include <vector>

#include "AgentLifecycle.h"

// The running agent's own process. Neither call returns.
class ProcessLifecycle final : public AgentLifecycle {
public:
    // The command line the agent was started with, used again on relaunch.
    explicit ProcessLifecycle(std::vector<std::string> arguments);

    // Ends at once: the server thread never stops, so nothing that it uses
    // may be torn down by exit handlers while it runs.
    [[noreturn]] void terminate(int status) override;
    // Runs the agent's own executable again in this process, with the same
    // arguments, every descriptor closed (the listening socket above all, so
    // the new run can bind the port). Ends the process when that fails.
    [[noreturn]] void relaunch() override;

private:
    std::vector<std::string> arguments_;
};
