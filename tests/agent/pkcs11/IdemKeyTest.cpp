// IdemKey over the stand-in libIdemKeyAPI beside the test program, with a
// simulated key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdemKey.h"
#include "SimulatedIdemKey.h"

namespace {

using orvane::test::SimulatedIdemKey;

TEST(IdemKeyTest, WithoutAKeyNothingIsListedOrConnected)
{
    SimulatedIdemKey simulation;
    IdemKey key;
    EXPECT_EQ(key.ListDevices(), 0);
    // The 99 is a marker that shows a failed connection writes nothing to the handle.
    int handle = 99;
    EXPECT_EQ(key.ConnectDevice(0, &handle), -1);
    EXPECT_EQ(handle, 99);
    EXPECT_TRUE(simulation.calls().empty());
}

// The names in the library's order; the listing stops at the first empty
// name and never reads past its 2048 bytes, and asks for 50 names at most.
TEST(IdemKeyTest, ListDevicesReadsTheNamesTheLibraryWrote)
{
    // With its ending zero byte each name takes 128 bytes, so 16 names fill exactly 16 * 128 =
    // 2048 bytes and a seventeenth no longer fits.
    const std::string long127(127, 'k');
    struct Case {
        const char* what;
        std::vector<std::string> plugged;
        std::size_t listed;
    };
    const Case cases[] = {
        {"two keys", {"IdemKey-A", "IdemKey-B"}, 2},
        {"names filling all 2048 bytes", std::vector<std::string>(16, long127), 16},
        {"names beyond 2048 bytes", std::vector<std::string>(17, long127), 16},
        {"more than 50 keys", std::vector<std::string>(60, "K"), 50},
    };
    SimulatedIdemKey simulation;
    // One object serves every case, so each listing must replace the names of the one before:
    // after the 17 plugged names the short "K" names must stand alone.
    IdemKey key;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simulation.plugIn(c.plugged);
        EXPECT_EQ(key.ListDevices(), static_cast<int>(c.listed));
        const std::vector<std::string> expected(c.plugged.begin(), c.plugged.begin() + static_cast<long>(c.listed));
        EXPECT_EQ(key.devices(), expected);
    }

    // The last case left 50 names in the object. A failed listing must drop them, or a later
    // connection could pick a key from an outdated list.
    simulation.failListing();
    EXPECT_EQ(key.ListDevices(), 0);
    EXPECT_TRUE(key.devices().empty());
}

TEST(IdemKeyTest, ConnectTouchAndDisconnectTheListedKey)
{
    SimulatedIdemKey simulation;
    simulation.plugIn({"IdemKey-A", "IdemKey-B"});
    IdemKey key;
    ASSERT_EQ(key.ListDevices(), 2);

    int handle = 0;
    // Two listed keys give the indexes 0 and 1, so 2 and -1 lie just outside on either side.
    // Neither attempt shows up in the calls compared at the end.
    EXPECT_EQ(key.ConnectDevice(2, &handle), -1);
    EXPECT_EQ(key.ConnectDevice(-1, &handle), -1);
    ASSERT_EQ(key.ConnectDevice(1, &handle), 0);
    EXPECT_GT(handle, 0);

    // The key is connected but not yet touched, so this check must fail; it is the entry ending in
    // 1 below.
    EXPECT_NE(key.CheckUserTouch(handle), 0);
    simulation.touch("0");
    EXPECT_EQ(key.CheckUserTouch(handle), 0);
    EXPECT_EQ(key.DisconnectDevice(handle), 0);
    EXPECT_NE(key.CheckUserTouch(handle), 0) << "closed";

    const std::string h = std::to_string(handle);
    // Each entry holds the function, its arguments and its result, and for ConnectDev the handle
    // given out as well. Index 1 must arrive as the second name, IdemKey-B. The last entry shows
    // that a check on the closed handle still reaches the library, which answers -1.
    EXPECT_EQ(simulation.calls(), (std::vector<std::string>{"ConnectDev IdemKey-B 0 " + h, "CheckUserTouch " + h + " 1",
                                                            "CheckUserTouch " + h + " 0", "DisconnectDev " + h + " 0",
                                                            "CheckUserTouch " + h + " -1"}));
}

} // namespace
