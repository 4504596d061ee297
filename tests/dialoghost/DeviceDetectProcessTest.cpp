// Device detection as a real dialoghost process: a card in the vpcd reader
// of a private pcscd pulled and put back with the card emulator, and a USB
// token in a fake device tree mounted over /sys/bus. The traces are read as
// they arrive.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DialoghostDriver.h"
#include "support/card_emulator.h"
#include "support/pcsc_sandbox.h"
#include "support/display.h"
#include "support/files.h"

namespace {

using orvane::test::Answer;
using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::Dialoghost;
using orvane::test::PcscDaemon;

std::string output(const Dialoghost& program)
{
    return orvane::test::readFile(program.folder().file("stdout"));
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Waits until the program has written line at least times times.
void waitForLine(const Dialoghost& program, const std::string& line, std::size_t times = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (count(output(program), line) < times) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no \"" << line << "\" in\n" << output(program);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

constexpr std::pair<int, int> kClose{282, 120};

class DeviceDetect : public ::testing::Test {
protected:
    void SetUp() override { ORVANE_REQUIRE_DISPLAY(orvane::test::displayAvailable(), "no display"); }
};

TEST_F(DeviceDetect, CardPulledAndPutBackAnswersZero)
{
    PcscDaemon daemon;
    CardEmulator card(CardProfile::foreign());
    card.insert(0);
    Dialoghost program({"wxTestDeviceDetect", "30", "2"});
    program.window("");
    waitForLine(program, "DetectCardStatus 0\n", 2); // the start and a tick
    card.remove();
    waitForLine(program, "DetectCardStatus 14\n");
    card.insert(0);
    const Answer answer = program.wait();
    EXPECT_EQ(answer.line(), "0");
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(program.runLog(), "[100][==wxTestDeviceDetect==]\n[124]Done\n");
}

TEST_F(DeviceDetect, CardAbsentAtStartIsAwaitedInOutIn)
{
    PcscDaemon daemon;
    CardEmulator card(CardProfile::foreign());
    Dialoghost program({"wxTestDeviceDetect", "60", "2"});
    program.window("");
    waitForLine(program, "DetectCardStatus 14\n", 2);
    card.insert(0);
    waitForLine(program, "DetectCardStatus 0\n");
    card.remove();
    waitForLine(program, "DetectCardStatus 14\n", count(output(program), "DetectCardStatus 14\n") + 1);
    card.insert(0);
    EXPECT_EQ(program.wait().line(), "0");
}

TEST_F(DeviceDetect, NoChangeRunsOutAndCloseEndsAtOnce)
{
    PcscDaemon daemon;
    Dialoghost timed({"wxTestDeviceDetect", "3", "2"});
    timed.window("");
    const auto opened = std::chrono::steady_clock::now();
    const Answer answer = timed.wait();
    const auto took = std::chrono::steady_clock::now() - opened;
    EXPECT_EQ(answer.line(), "5073");
    EXPECT_EQ(answer.status, 5073 & 0xFF);
    // Not before its 3 s; how much later depends on the machine's load.
    EXPECT_GT(took, std::chrono::milliseconds(3000));

    Dialoghost closed({"wxTestDeviceDetect", "30", "1"});
    closed.window("");
    waitForLine(closed, "DetectCardStatus 14\n", 2);
    closed.click(kClose.first, kClose.second);
    const Answer none = closed.wait();
    EXPECT_EQ(none.line(), "5070");
    EXPECT_EQ(none.status, 5070 & 0xFF);
}

// A tmpfs over /sys/bus for the test's mount namespace, with a device entry
// that a test can add and take away.
class FakeUsbBus {
public:
    FakeUsbBus()
    {
        if (mount("tmpfs", "/sys/bus", "tmpfs", 0, "mode=0755") != 0)
            throw std::runtime_error("cannot mount a tmpfs on /sys/bus");
        mkdir("/sys/bus/usb", 0755);
        mkdir(kDevices, 0755);
    }
    ~FakeUsbBus() { umount2("/sys/bus", MNT_DETACH); }

    void plug(const char* vendor, const char* product)
    {
        const std::string entry = std::string(kDevices) + "/1-1";
        mkdir(entry.c_str(), 0755);
        std::ofstream(entry + "/idVendor") << vendor << "\n";
        std::ofstream(entry + "/idProduct") << product << "\n";
    }
    void unplug()
    {
        const std::string entry = std::string(kDevices) + "/1-1";
        unlink((entry + "/idVendor").c_str());
        unlink((entry + "/idProduct").c_str());
        rmdir(entry.c_str());
    }

private:
    static constexpr const char* kDevices = "/sys/bus/usb/devices";
};

TEST_F(DeviceDetect, TokenPulledAndPutBackAnswersZero)
{
    FakeUsbBus bus;
    bus.plug("0529", "0600");
    Dialoghost program({"wxTestDeviceDetect", "30", "2"});
    program.window("");
    waitForLine(program, "Handled!!\nDetectUSBStatus 0\n", 2);
    bus.unplug();
    waitForLine(program, "DetectUSBStatus 5001\n");
    bus.plug("0529", "0600");
    const Answer answer = program.wait();
    EXPECT_EQ(answer.line(), "0");
    EXPECT_NE(answer.out.find("\033[1;33;32mNot-Yet-present!!\033[0m\n"), std::string::npos);
}

} // namespace
