/*
 * Changes environment variables for the length of a scope: set and unset first record the
 * variable's old state, and the destructor puts each recorded state back.
 */
#pragma once
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orvane_test {

// Sets or clears environment variables, restoring every one it touched.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value)
    {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        // Only the state before the first change is kept; a second set must not record the first
        // one's value.
        if (saved_.count(name))
            return;
        const char* value = std::getenv(name.c_str());
        // No value means the variable was unset, which differs from set but empty.
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace orvane_test
