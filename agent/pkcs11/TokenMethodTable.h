#pragma once
// The token worker's methods: the ExecMethod name, whether the page must have
// passed the peer-authentication challenge, how each parameter is converted
// (and whether it is secret), the back-end operation whose result is the
// answer, and whether that answer is secret. A new method is one more row in
// tokenMethods(). The secret parameters of every row are masked in the log
// (SensitiveParameters.h).
#include <string>
#include <vector>

#include "MethodRow.h"

class LibObjectPKCS11;

using TokenAnswer = MethodAnswer;
using TokenMethod = MethodRow<LibObjectPKCS11>;

// Every method, in the order of the vocabulary; names are unique and
// compared exactly (case matters).
const std::vector<TokenMethod>& tokenMethods();

// The row of a method name, or null for an unknown name.
const TokenMethod* findTokenMethod(const std::string& name);

// Enters the secret parameters of every row in the log masking.
void registerTokenMethodSecrets();
