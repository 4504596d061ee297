/*
 * Checks that generated UUID strings have the upper-case version 4 form and do not repeat within a
 * hundred calls.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The 36-character form of a version 4 (random) UUID in upper case:
// XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX, Y one of 8, 9, A, B.
bool isUpperCaseRandomUuid(const std::string& text)
{
    const std::string form = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    // The length must match first, because the loop below uses the same index for both strings.
    if (text.size() != form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        // In the form, x and y stand for sets of characters and the rest for themselves: index 8
        // must be a dash and index 14 the digit 4.
        const bool fits = form[i] == 'x'   ? hex
                          : form[i] == 'y' ? std::string("89AB").find(c) != std::string::npos
                                           : c == form[i];
        if (!fits)
            return false;
    }
    return true;
}

TEST(UuidTest, IsARandomUpperCaseUuidAndNewEachTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = platform::newUuidString();
        EXPECT_TRUE(isUpperCaseRandomUuid(uuid)) << uuid;
        seen.insert(uuid);
    }
    // A set drops duplicates, so a size of 100 means that no two strings were equal.
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
