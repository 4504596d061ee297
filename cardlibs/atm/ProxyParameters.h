#pragma once
// How the card service proxy shows its parameters in its log lines: the
// values of the keys that carry a PIN, an account, an ID or a phone number
// are replaced by "*****".
#include <map>
#include <string>

namespace zelaatm {

using ProxyParameters = std::map<std::string, std::string>;

// The value as the log lines show it.
const std::string& shownValue(const std::string& key, const std::string& value);
// "{ key = value; key = ***** }" (or "{}"), for the system log line.
std::string describeParameters(const ProxyParameters& parameters);

} // namespace zelaatm
