#pragma once
// An xdg-open first on PATH, for as long as the object lives, that writes
// the arguments it was started with, each ended by a NUL, to a record file
// instead of opening anything.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"

namespace orvane::test {

class RecordingOpener {
public:
    // Its program and record go under folder.
    explicit RecordingOpener(const std::string& folder)
        : bin_(folder + "/bin"), record_(folder + "/opened"), path_("PATH", bin_ + ":/usr/bin:/bin")
    {
        std::filesystem::create_directories(bin_);
        const std::string opener = bin_ + "/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n"
                                 "for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done > '"
                              << record_ << ".tmp'\nmv '" << record_ << ".tmp' '" << record_ << "'\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    }

    // The arguments of the last start (waiting up to 10 s for it), then
    // forgotten; empty when there was none.
    std::vector<std::string> opened() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!used() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(record_, std::ios::binary);
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(in, argument, '\0');)
            arguments.push_back(argument);
        std::filesystem::remove(record_);
        return arguments;
    }

    // True when it was started since the last opened().
    bool used() const { return std::filesystem::exists(record_); }

private:
    std::string bin_;
    std::string record_;
    ScopedEnv path_;
};

} // namespace orvane::test
