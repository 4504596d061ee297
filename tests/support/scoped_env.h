// Sets an environment variable for the lifetime of the object and puts the
// previous value (or its absence) back afterwards.
#ifndef ORVANE_TEST_SUPPORT_SCOPED_ENV_H
#define ORVANE_TEST_SUPPORT_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>

namespace orvane::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string &value) : name_(std::move(name))
    {
        if (const char *old = std::getenv(name_.c_str()))
            old_ = old;
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace orvane::test

#endif
