// What the JNI bridge adds to libZELACrypto's calls: SignPKCS1 and Hash of a
// 1 KiB Java string through the bridge (timed in the JVM by the test driver)
// against ZELA_SignPKCS1 and ZELA_Hash of the same 2 KiB of UTF-16LE called
// from C, on one SoftHSM2 token with an RSA 2048 key. Each figure is the
// median of single calls after a warm-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SigningToken.h"
#include "api/zela_api.h"
#include "support/process.h"

namespace {

constexpr double kSignAim = 1.1;

double medianNanos(const std::function<int()> &call, int warmUp, int samples)
{
    for (int i = 0; i < warmUp; ++i)
        call();
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (call() != 0)
            throw std::runtime_error(std::string("call failed: ") + ZELA_GetErrorMsg());
        times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The Java driver's key=value lines.
std::map<std::string, std::string> javaFigures(const std::string &module, const std::string &pin)
{
    const orvane::test::ProcessResult run = orvane::test::runProcess(
        {ZELA_JAVA, "-cp", ZELA_JNI_JAR, "orvane.test.JniDriver", ZELA_LIBRARY, "bench", module, pin});
    if (run.status != 0)
        throw std::runtime_error("the Java driver failed:\n" + run.output);
    std::map<std::string, std::string> values;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// aim 0: a figure without an aim.
void printRow(const char *what, double bridge, double direct, double aim)
{
    const double ratio = bridge / direct;
    std::printf("  %-34s %9.1f us / %9.1f us = %5.2f x", what, bridge / 1000, direct / 1000, ratio);
    if (aim > 0)
        std::printf("  (aim <= %.2f: %s)", aim, ratio <= aim ? "met" : "missed");
    std::printf("\n");
}

} // namespace

int main()
try {
    const std::string pin = "1234";
    const orvane::bench::SigningToken token(pin, "rsa:2048");

    // The UTF-16LE bytes of the driver's 1 KiB string.
    std::vector<unsigned char> data;
    while (data.size() < 2048)
        for (const char c : std::string("0123456789abcdef")) {
            data.push_back(static_cast<unsigned char>(c));
            data.push_back(0);
        }
    const int length = static_cast<int>(data.size());

    ZELA_SetTokenType(2, token.module().c_str());
    if (ZELA_GetCardStatus() != 0 || ZELA_Login(pin.c_str(), "") != 0 || ZELA_SelectCert(1) != 0)
        throw std::runtime_error(std::string("token not ready: ") + ZELA_GetErrorMsg());
    const double sign = medianNanos([&] { return ZELA_SignPKCS1(data.data(), length); }, 30, 200);
    const double hash = medianNanos([&] { return ZELA_Hash(data.data(), length, 2); }, 20000, 20000);
    ZELA_Logout();

    const auto java = javaFigures(token.module(), pin);
    std::printf("\n== JNI bridge against the same calls from C (1 KiB string, RSA 2048) ==\n");
    printRow("SignPKCS1 / ZELA_SignPKCS1", std::stod(java.at("sign_pkcs1_ns")), sign, kSignAim);
    printRow("Hash / ZELA_Hash", std::stod(java.at("hash_ns")), hash, 0);
    return 0;
} catch (const std::exception &error) {
    std::fprintf(stderr, "jni_bench: %s\n", error.what());
    return 1;
}
