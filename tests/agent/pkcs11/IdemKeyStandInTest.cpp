// The stand-in libIdemKeyAPI that ships beside the agent knows no key, and
// no setting of the user's session makes it pretend one.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdint>

#include "SimulatedIdemKey.h"
#include "idemkey/IdemKeyAPI.h"

namespace {

TEST(IdemKeyStandInTest, KnowsNoKeyEvenWithASimulationSet)
{
    // The simulation is set up before the library is loaded, so a library that looked for one
    // would find a key already plugged in and touched.
    orvane::test::SimulatedIdemKey simulation;
    simulation.plugIn({"IdemKey-A"});
    simulation.touch("0");

    void* library = ::dlopen(ORVANE_IDEMKEY_STAND_IN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // Each function is looked up through this handle, so the calls below go to the library just
    // loaded and not to a function of the same name elsewhere in the program.
    const auto listDevs = reinterpret_cast<decltype(&::ListDevs)>(::dlsym(library, "ListDevs"));
    const auto connectDev = reinterpret_cast<decltype(&::ConnectDev)>(::dlsym(library, "ConnectDev"));
    const auto checkUserTouch = reinterpret_cast<decltype(&::CheckUserTouch)>(::dlsym(library, "CheckUserTouch"));
    const auto disconnectDev = reinterpret_cast<decltype(&::DisconnectDev)>(::dlsym(library, "DisconnectDev"));
    ASSERT_TRUE(listDevs && connectDev && checkUserTouch && disconnectDev);

    char names[64] = "x";
    // The length and count start above zero, so the zeros expected below show that the call wrote
    // them.
    std::uint64_t length = sizeof names;
    std::uint64_t count = 50;
    EXPECT_EQ(listDevs(names, &length, &count), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(listDevs(nullptr, &length, &count), -1);

    // The 7 is a marker: a refused connection must leave the caller's handle as it was.
    std::int32_t handle = 7;
    EXPECT_EQ(connectDev("IdemKey-A", &handle), -1);
    EXPECT_EQ(handle, 7);
    EXPECT_NE(checkUserTouch(1), 0);
    EXPECT_NE(disconnectDev(1), 0);
    EXPECT_TRUE(simulation.calls().empty());
    ::dlclose(library);
}

} // namespace
