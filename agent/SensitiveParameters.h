#pragma once
// The request parameters that carry a PIN, a password or a symmetric key, as
// the workers' method tables mark them, and the masking that keeps their
// values out of every log line.
#include <set>
#include <string>
#include <string_view>

// Shown in a log line in place of a masked value, whatever its length.
inline constexpr const char* kMaskedValue = "******";

// A session token for the log: its first characters and "...", enough to
// tell sessions apart and far too few to stand for one. A text no longer
// than that is shown whole.
std::string loggedToken(std::string_view token);

// Enters the numbers of the parameters of a method that carry a PIN, a
// password or a key; each worker enters the secret parameters of its method
// table this way.
void addSensitiveParameters(const std::string& method, const std::set<int>& indexes);

// True when "Param<index>" of the method carries a PIN, a password or a key.
bool isSensitiveParameter(const std::string& method, int index);

// The methods with sensitive parameters that a request text names in an
// "ExecMethod" item, as sent or percent-decoded.
std::set<std::string> sensitiveMethodsNamedIn(const std::string& requestText);

// A whole request text for the log: in its head (up to the first CR LF CR LF)
// and in the rest, the values of the sensitive "Param<n>" items of the
// methods the text names are replaced by kMaskedValue, and "DLLToken" values
// are cut to loggedToken.
std::string maskRequestText(const std::string& requestText);
// The same with the methods given (those a whole request names, when only a
// part of it is masked).
std::string maskRequestText(const std::string& requestText, const std::set<std::string>& methods);

// The same for form text alone (a request body), with the methods given.
std::string maskFormText(std::string_view form, const std::set<std::string>& methods);
