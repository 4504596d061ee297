// Helpers of the toolkit tests: files, the openssl command line, the trace
// log and blob handling.
#ifndef TESTS_DIALOGHOST_TOOLKIT_TOOLKITTESTSUPPORT_H
#define TESTS_DIALOGHOST_TOOLKIT_TOOLKITTESTSUPPORT_H

#include "toolkit/QZXCrypt.h"

#include <string>
#include <vector>

namespace toolkit_test {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Runs openssl with the arguments; throws with its output when it fails.
std::string openssl(const std::vector<std::string>& arguments);

// The toolkit's trace lines: the log is configured once per process at
// level 5 into a private file; take() gives what was written since the
// last call.
class Traces {
public:
    static std::string take();
};

// The blob's bytes as a string.
inline std::string bytesOf(const CryptBlob& blob)
{
    return std::string(reinterpret_cast<const char*>(blob.data), blob.length);
}

// A blob freed with the test.
struct OwnedBlob {
    CryptBlob blob{0, nullptr};
    OwnedBlob() = default;
    OwnedBlob(const OwnedBlob&) = delete;
    OwnedBlob& operator=(const OwnedBlob&) = delete;
    ~OwnedBlob() { QZXCryptFreeBlob(&blob); }
    CryptBlob* operator&() { return &blob; }
    std::string str() const { return bytesOf(blob); }
};

} // namespace toolkit_test

#endif
