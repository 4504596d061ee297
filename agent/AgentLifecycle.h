#pragma once
// How the agent ends its process, or replaces it with a new run of itself.
// The agent uses ProcessLifecycle; tests record the calls instead.
class AgentLifecycle {
public:
    virtual ~AgentLifecycle() = default;

    // Ends the process with the status.
    virtual void terminate(int status) = 0;
    // Replaces the process with a new run of the agent.
    virtual void relaunch() = 0;
};
