#pragma once
// The token worker's methods: the ExecMethod name, how each parameter is
// converted (and whether it is secret), and the back-end operation whose
// result is the answer. A new method is one more row in tokenMethods().
#include <string>
#include <variant>
#include <vector>

#include "MethodArgs.h"

class LibObjectPKCS11;

// A number (framed "||0||%d||") or a text (framed "||0||%@||").
using TokenAnswer = std::variant<int, std::string>;
using TokenHandler = TokenAnswer (*)(LibObjectPKCS11& pkcs11, const MethodArgs& args);

struct TokenMethod {
    const char* name;
    std::vector<ParamSpec> params;  // "Param1", "Param2", ... in order
    TokenHandler handler;
    // The text answer is secret (decrypted data): only its length is logged.
    bool secretAnswer = false;
};

// Every method, in the order of the vocabulary; names are unique and
// compared exactly (case matters).
const std::vector<TokenMethod>& tokenMethods();

// The row of a method name, or null for an unknown name.
const TokenMethod* findTokenMethod(const std::string& name);
