#ifndef ORVANE_TEST_FREED_SECRETS_H
#define ORVANE_TEST_FREED_SECRETS_H
// Reading the report of freed_secret_scanner.cpp, linked into a copy of a
// program under test: which secrets a freed block still held, and where it
// was freed.
#include <cstddef>
#include <string>
#include <vector>

namespace orvane::test {

struct FreedSecretHit {
    int secret = 0;   // index of the secret in the list given to the program
    std::string form; // "text", "percent-encoded", "UTF-16LE", ...
    std::string frames;
};

// The environment entries that make the scanner look for the secrets (texts
// without blanks) and write its report to the file.
std::vector<std::string> freedSecretScanEnvironment(const std::vector<std::string>& secrets,
                                                    const std::string& reportFile);

std::vector<FreedSecretHit> freedSecretHits(const std::string& reportFile);
std::size_t hitCount(const std::vector<FreedSecretHit>& hits, int secret);
// The first hits of the secret with their freeing stacks, as function and
// source line where addr2line can tell them.
std::string describeHits(const std::vector<FreedSecretHit>& hits, int secret);

} // namespace orvane::test

#endif
