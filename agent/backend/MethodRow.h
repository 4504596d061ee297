#pragma once
// One row of a worker's method table: the ExecMethod name, whether the page
// must have passed the peer-authentication challenge, how each parameter is
// converted (and whether it is secret), the back-end operation whose result
// is the answer, and whether that answer is secret. The secret parameters
// of every row are masked in the log (SensitiveParameters.h).
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "MethodArgs.h"
#include "SensitiveParameters.h"

// A number (framed "||0||%d||") or a text (framed "||0||%@||").
using MethodAnswer = std::variant<int, std::string>;

enum class Gate {
    Open,              // answered for any page
    PeerAuthenticated, // refused with the authentication state until the page passed the challenge
};

template <class Backend>
struct MethodRow {
    using Handler = MethodAnswer (*)(Backend& backEnd, const MethodArgs& args);

    const char* name;
    Gate gate;
    std::vector<ParamSpec> params; // "Param1", "Param2", ... in order
    Handler handler;
    // The answer is secret (decrypted data, a challenge, the outcome of a
    // challenge's answer): a text is logged by its length only, and the
    // answer is never replayed to a "retry" that names no session.
    bool secretAnswer = false;

    // The numbers of the secret parameters ("Param<n>").
    std::set<int> secretParams() const
    {
        std::set<int> numbers;
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i].secret)
                numbers.insert(static_cast<int>(i) + 1);
        return numbers;
    }
};

// The row of a method name in a table, or null for an unknown name; names
// are compared exactly (case matters).
template <class Backend>
const MethodRow<Backend>* findMethodRow(const std::vector<MethodRow<Backend>>& table, const std::string& name)
{
    // Never destroyed: the server's threads may still read it while the
    // process exits.
    static const auto& byName = *new const std::map<std::string, const MethodRow<Backend>*>([&table] {
        std::map<std::string, const MethodRow<Backend>*> index;
        for (const MethodRow<Backend>& row : table)
            index.emplace(row.name, &row);
        return index;
    }());
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

// Enters the secret parameters of every row in the log masking.
template <class Backend>
void registerMethodSecrets(const std::vector<MethodRow<Backend>>& table)
{
    for (const MethodRow<Backend>& row : table)
        addSensitiveParameters(row.name, row.secretParams());
}
