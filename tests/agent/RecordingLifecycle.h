#pragma once
// The agent's process for in-process tests: quit and restart are recorded
// instead of ending the test program.
#include <string>
#include <vector>

#include "AgentLifecycle.h"

namespace orvane::test {

class RecordingLifecycle : public AgentLifecycle {
public:
    void terminate(int status) override { events->push_back("terminate " + std::to_string(status)); }
    void relaunch() override { events->push_back("relaunch"); }

    // Shared with whatever else the test records, to see the order.
    std::vector<std::string>* events = &own_;

private:
    std::vector<std::string> own_;
};

} // namespace orvane::test
