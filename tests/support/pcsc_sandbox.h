// A private PC/SC service for card tests: the test program enters its own
// mount and network namespaces, a tmpfs hides /run/pcscd, and pcscd runs with
// Debian's vpcd virtual reader (or no reader) and is stopped by its pid.
#ifndef ORVANE_TEST_SUPPORT_PCSC_SANDBOX_H
#define ORVANE_TEST_SUPPORT_PCSC_SANDBOX_H

#include <sys/types.h>

#include <memory>
#include <string>

namespace orvane::test {

class TempDir;

// Enters private mount and network namespaces (a user namespace too when not
// root), mounts a tmpfs on /run/pcscd and brings the loopback interface up.
// Call it before any thread starts; throws std::runtime_error on failure.
void enterPcscNamespaces();

// The readers vpcd offers: slot 0 on port 35963, slot 1 on 35964. Their
// names follow the running daemon's reader (vpcd serves one reader per
// pcscd).
std::string virtualReaderName(int slot);

class PcscDaemon {
public:
    // TokenDriver: the vpcd reader named like a token driver's virtual
    // reader ("AKS VR Virtual PCD"), which card checks skip.
    enum class Readers { None, Virtual, TokenDriver };

    // Starts pcscd in the foreground and returns once clients can use it.
    explicit PcscDaemon(Readers readers = Readers::Virtual);
    ~PcscDaemon();
    PcscDaemon(const PcscDaemon&) = delete;
    PcscDaemon& operator=(const PcscDaemon&) = delete;

    pid_t pid() const { return pid_; }

private:
    std::unique_ptr<TempDir> config_;
    pid_t pid_ = -1;
};

// The Unix sockets the process holds open. pcsc-lite keeps one to pcscd for
// each PC/SC context, so a context left unreleased shows as one more.
int openUnixSockets();

// Waits, 10 seconds at most, until the reader reports a card (or none);
// throws std::runtime_error on time-out.
void waitForCardState(const std::string& reader, bool present);

} // namespace orvane::test

#endif
