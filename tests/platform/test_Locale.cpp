/*
 * Checks how platform::preferredLanguages turns the locale variables into an ordered list of
 * language tags. Each case sets or clears all four variables through a ScopedEnv, then compares
 * the whole list, so order and repeats count. The environment is shared by the whole process, so
 * the guard has to live until the call is done.
 */
#include "platform/Locale.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct LocaleCase {
    const char* name;
    // In the four variables, a null pointer means unset and an empty string means set but empty.
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> expected;
};

// GoogleTest finds this function through the argument's namespace and uses it to show a case by
// name.
void PrintTo(const LocaleCase& c, std::ostream* out)
{
    *out << c.name;
}

void setOrClear(orvane::test::ScopedEnv& env, const char* name, const char* value)
{
    value ? env.set(name, value) : env.unset(name);
}

class PreferredLanguagesTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(PreferredLanguagesTest, FollowsTheLocaleVariables)
{
    const LocaleCase& c = GetParam();
    orvane::test::ScopedEnv env;
    // All four are fixed, even those a case does not use, or values from the surrounding shell
    // would change the result.
    setOrClear(env, "LANGUAGE", c.language);
    setOrClear(env, "LC_ALL", c.lcAll);
    setOrClear(env, "LC_MESSAGES", c.lcMessages);
    setOrClear(env, "LANG", c.lang);

    EXPECT_EQ(platform::preferredLanguages(), c.expected);
}

// The names become part of the test names, so they have to be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Locales, PreferredLanguagesTest,
    ::testing::Values(LocaleCase{"TaiwanUtf8", nullptr, nullptr, nullptr, "zh_TW.UTF-8", {"zh-TW"}},
                      LocaleCase{"MainlandWithoutCodeset", nullptr, nullptr, nullptr, "zh_CN", {"zh-CN"}},
                      LocaleCase{"UnitedStates", nullptr, nullptr, nullptr, "en_US", {"en-US"}},
                      LocaleCase{
                          "LanguageListFirst", "zh_TW:en", nullptr, nullptr, "en_US.UTF-8", {"zh-TW", "en", "en-US"}},
                      LocaleCase{"EmptyListEntriesSkipped", "zh_TW::en:", nullptr, nullptr, nullptr, {"zh-TW", "en"}},
                      LocaleCase{"AllOfLcAllLcMessagesLang",
                                 nullptr,
                                 "ja_JP.eucJP",
                                 "zh_CN.GB18030",
                                 "en_US.UTF-8",
                                 {"ja-JP", "zh-CN", "en-US"}},
                      LocaleCase{"ModifierStripped", nullptr, nullptr, "sr_RS@latin", nullptr, {"sr-RS"}},
                      LocaleCase{"RepeatsDropped", "zh_TW", nullptr, nullptr, "zh_TW.UTF-8", {"zh-TW"}},
                      LocaleCase{"CLocalesIgnored", nullptr, "POSIX", "C.UTF-8", "zh_TW.UTF-8", {"zh-TW"}},
                      LocaleCase{"COnly", nullptr, nullptr, nullptr, "C", {"en"}},
                      LocaleCase{"AllEmpty", "", "", "", "", {"en"}},
                      LocaleCase{"NothingSet", nullptr, nullptr, nullptr, nullptr, {"en"}}),
    [](const ::testing::TestParamInfo<LocaleCase>& testCase) { return std::string(testCase.param.name); });

} // namespace
