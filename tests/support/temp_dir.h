// A private temporary folder, removed with everything in it on destruction.
#ifndef ORVANE_TEST_SUPPORT_TEMP_DIR_H
#define ORVANE_TEST_SUPPORT_TEMP_DIR_H

#include <string>

namespace orvane::test {

class TempDir {
public:
    // Created under $TMPDIR (or /tmp) with the given name prefix. The path
    // never contains the words from which the token library derives a card
    // type from a module path ("PKCS11", "eToken", "GTTknP11").
    explicit TempDir(const std::string &prefix = "orvane");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;
    std::string operator/(const std::string &name) const { return file(name); }

private:
    std::string path_;
};

// True when the path holds one of the card-type words above.
bool namesCardType(const std::string &path);

} // namespace orvane::test

#endif
