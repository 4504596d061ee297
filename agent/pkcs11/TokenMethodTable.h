#pragma once
// The token worker's methods: the ExecMethod name, whether the page must have
// passed the peer-authentication challenge, how each parameter is converted
// (and whether it is secret), the back-end operation whose result is the
// answer, and whether that answer is secret. A new method is one more row in
// tokenMethods(). The secret parameters of every row are masked in the log
// (SensitiveParameters.h).
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "MethodArgs.h"

class LibObjectPKCS11;

// A number (framed "||0||%d||") or a text (framed "||0||%@||").
using TokenAnswer = std::variant<int, std::string>;
using TokenHandler = TokenAnswer (*)(LibObjectPKCS11& pkcs11, const MethodArgs& args);

enum class Gate {
    Open,               // answered for any page
    PeerAuthenticated,  // refused with the authentication state until the page passed the challenge
};

struct TokenMethod {
    const char* name;
    Gate gate;
    std::vector<ParamSpec> params;  // "Param1", "Param2", ... in order
    TokenHandler handler;
    // The text answer is secret (decrypted data): only its length is logged,
    // and it is never answered again.
    bool secretAnswer = false;

    // The numbers of the secret parameters ("Param<n>").
    std::set<int> secretParams() const;
};

// Every method, in the order of the vocabulary; names are unique and
// compared exactly (case matters).
const std::vector<TokenMethod>& tokenMethods();

// The row of a method name, or null for an unknown name.
const TokenMethod* findTokenMethod(const std::string& name);

// Enters the secret parameters of every row in the log masking.
void registerTokenMethodSecrets();
