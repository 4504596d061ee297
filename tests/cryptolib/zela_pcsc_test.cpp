// The PC/SC reader queries when no PC/SC service answers.
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

TEST(ZelaPcscTest, NoServiceGivesNoReaders)
{
    // pcsc-lite connects to the socket this names; nothing listens there.
    TempDir dir("zela-pcsc");
    ScopedEnv socket("PCSCLITE_CSOCK_NAME", dir.file("pcscd.comm"));
    EXPECT_EQ("", takeText(ZELA_GetReaderList()));
    EXPECT_EQ(0, ZELA_GetPCSCReaderStatus());
}

} // namespace
} // namespace orvane::test
