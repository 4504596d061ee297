/*
 * Moves a secret with a null byte inside through construction and assignment, checking that it
 * arrives whole and each source ends up empty.
 */
#include <gtest/gtest.h>

#include <utility>

#include "SecureString.h"

namespace {

TEST(SecureString, MovesWithoutLeavingTheSecretBehind)
{
    // The length is given because a plain C string would end after "12".
    SecureString pin(std::string_view("12\0 4", 5));
    EXPECT_EQ(pin.size(), 5u);
    EXPECT_EQ(pin.view(), std::string_view("12\0 4", 5));

    SecureString moved(std::move(pin));
    EXPECT_TRUE(pin.empty());
    EXPECT_STREQ(pin.c_str(), "");
    EXPECT_EQ(moved.view(), std::string_view("12\0 4", 5));

    SecureString assigned("old");
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(assigned.view(), std::string_view("12\0 4", 5));
    EXPECT_EQ(assigned.c_str()[5], '\0');

    assigned.clear();
    EXPECT_TRUE(assigned.empty());
}

} // namespace
