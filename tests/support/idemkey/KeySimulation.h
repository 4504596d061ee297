#pragma once
// What the stand-in pretends is plugged in. Without the environment variable
// ORVANE_IDEMKEY_SIMULATION no key is plugged in. With it, the file it names
// is read at every call, so a test can change the key between calls. One
// setting per line ("#" starts a comment):
//
//   key <name>         a key of that name is plugged in (one line per key,
//                      listed in the order of the lines)
//   touch never        the user never touches the key (the default)
//   touch <seconds>    the user touches a key that many seconds after it was
//                      connected (0: before the first question)
//   list fail          listing the keys fails
//   journal <file>     each connect, touch question and disconnect appends a
//                      line to the file: "ConnectDev <name> <result> <handle>",
//                      "CheckUserTouch <handle> <result>",
//                      "DisconnectDev <handle> <result>"
//
// The variable belongs to the user's own session: nothing a web page sends
// reaches it.
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

struct KeySimulation {
    std::vector<std::string> keys;
    // Seconds from the connection to the touch; none: never touched.
    std::optional<long> touchAfter;
    bool listFails = false;
    std::optional<std::string> journal;

    // The simulation in force now (an empty one without the variable or file).
    static KeySimulation current();
    // Appends one line to the journal, when there is one.
    void record(const std::string& line) const;
};

} // namespace orvane::test
