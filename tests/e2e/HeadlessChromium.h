#pragma once
// Debian's Chromium, headless, showing one page with a private profile in a
// folder of the test. It runs in a process group of its own (its zygote,
// renderer, network and GPU processes with it), so that the whole browser is
// ended by that group's id when the object goes, also when a test fails.
#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e_test {

class HeadlessChromium {
public:
    // The browser found in PATH, or empty.
    static std::string program();

    // Starts the browser on the page; its profile and output go under
    // `folder`, its temporary files too.
    HeadlessChromium(const std::string& folder, const std::string& url);
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    bool started() const { return pid_ > 0; }
    // What the browser wrote to standard output and error so far.
    std::string output() const;

private:
    [[noreturn]] static void becomeBrowser(const std::vector<char*>& argv, int input, int output, pid_t parent);

    std::string outputFile_;
    pid_t pid_ = -1;
};

} // namespace e2e_test
