// Helpers of the toolkit tests: the trace log and blob handling.
#ifndef TESTS_DIALOGHOST_TOOLKIT_TOOLKITTESTSUPPORT_H
#define TESTS_DIALOGHOST_TOOLKIT_TOOLKITTESTSUPPORT_H

#include "toolkit/QZXCrypt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/encoding.h"
#include "support/files.h"
#include "support/openssl_tool.h"

namespace orvane::test {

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

// A toolkit memory block with its length, freed with the test.
struct OwnedBytes {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    OwnedBytes() = default;
    OwnedBytes(const OwnedBytes&) = delete;
    OwnedBytes& operator=(const OwnedBytes&) = delete;
    ~OwnedBytes() { QZCryptMemFree(data); }
    std::string str() const { return str(length); }
    std::string str(std::size_t size) const { return std::string(reinterpret_cast<const char*>(data), size); }
};

// Keys made with openssl genpkey in a private folder: name.pem (private,
// PKCS#8), name.pub.pem (SubjectPublicKeyInfo).
class TestKeys {
public:
    TestKeys();
    ~TestKeys();
    TestKeys(const TestKeys&) = delete;
    TestKeys& operator=(const TestKeys&) = delete;
    // algorithm "rsa:<bits>" or "ec:<curve>"
    void make(const std::string& name, const std::string& algorithm);
    std::string privatePath(const std::string& name) const;
    std::string publicPath(const std::string& name) const;
    std::string file(const std::string& name) const;

private:
    struct Folder;
    Folder* folder_;
};

// A suite whose key files are made once for all its tests: its
// SetUpTestSuite calls makeKeys; they are removed after its last test.
class KeySuite : public ::testing::Test {
protected:
    // Each key's name and algorithm ("rsa:<bits>" or "ec:<curve>").
    static void makeKeys(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        keys_ = std::make_unique<TestKeys>();
        for (const auto& [name, algorithm] : keys)
            keys_->make(name, algorithm);
    }
    static void TearDownTestSuite() { keys_.reset(); }

    static std::string priv(const std::string& name) { return keys_->privatePath(name); }
    static std::string pub(const std::string& name) { return keys_->publicPath(name); }
    static std::string file(const std::string& name) { return keys_->file(name); }

    static inline std::unique_ptr<TestKeys> keys_;
};

// Sets allocation hooks for its lifetime that count the blocks the toolkit
// takes and gives back and hand them out dirty (0xAA).
class CountingHooks {
public:
    CountingHooks();
    ~CountingHooks();
    CountingHooks(const CountingHooks&) = delete;
    CountingHooks& operator=(const CountingHooks&) = delete;
    static int taken;
    static int given;
};

// A key handle (kind 6 or 7 with its key operations) over a PEM file.
class KeyHandle {
public:
    KeyHandle(const std::string& pemPath, bool privateKey);
    ~KeyHandle();
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    CryptHandle* get() const { return handle_; }
    operator CryptHandle*() const { return handle_; }

private:
    CryptHandle* handle_ = nullptr;
};


// A handle freed with the test.
struct HandleRelease {
    void operator()(CryptHandle* handle) const { QZXCryptFreeHandle(handle); }
};
using OwnedHandle = std::unique_ptr<CryptHandle, HandleRelease>;

// A certificate handle over a DER file; throws when it does not decode.
OwnedHandle certificateFile(const std::string& derPath);

// The bytes of a text as the toolkit's input pointer.
} // namespace orvane::test

#endif
