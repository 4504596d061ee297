// Sets or clears environment variables for the lifetime of the object and
// puts every one it touched back afterwards: its previous value, or its
// absence.
#ifndef ORVANE_TEST_SUPPORT_SCOPED_ENV_H
#define ORVANE_TEST_SUPPORT_SCOPED_ENV_H

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orvane::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    // The one variable set to the value.
    ScopedEnv(const std::string &name, const std::string &value) { set(name, value); }
    ~ScopedEnv()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    void set(const std::string &name, const std::string &value)
    {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string &name)
    {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    // The value from before the first change only.
    void save(const std::string &name)
    {
        if (saved_.count(name) != 0)
            return;
        const char *value = std::getenv(name.c_str());
        saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace orvane::test

#endif
