/*
 * Checks that secret buffers and strings keep their content when grown or moved, and that wipe
 * clears a plain string's memory.
 */
#include "orvane/Secret.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SecretBytes, KeepsItsBytesAcrossGrowth)
{
    orvane::SecretBytes bytes(8, 0xAB);
    const unsigned char* old = bytes.data();
    bytes.reserve(4096);
    ASSERT_NE(old, bytes.data());
    EXPECT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[7], 0xAB);
}

TEST(SecretString, KeepsTextAndViews)
{
    orvane::SecretString pin("123456");
    EXPECT_EQ(pin.view(), "123456");
    orvane::SecretString moved(std::move(pin));
    EXPECT_EQ(moved.view(), "123456");
    orvane::SecretString longer(std::string(100, 'x'));
    EXPECT_EQ(longer.size(), 100u);
}

TEST(Wipe, PlainStringIsZeroedAndEmptied)
{
    std::string text(64, 's');
    // The pointer is taken before the wipe, because the emptied string has size 0 and no longer
    // counts these 64 bytes as its own.
    char* bytes = text.data();
    orvane::wipe(text);
    EXPECT_TRUE(text.empty());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(bytes[i], '\0') << i;
}

} // namespace
