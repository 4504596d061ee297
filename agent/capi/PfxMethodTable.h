#pragma once
// The PFX worker's methods, one row each: the ExecMethod name, the gate, the
// parameter conversions (secret ones masked in the log and wiped), the
// back-end operation and whether its answer is secret.
#include <string>
#include <vector>

#include "MethodRow.h"

class LibObjectCAPI;

using PfxMethod = MethodRow<LibObjectCAPI>;

// Every method of the table; names are unique and compared exactly.
const std::vector<PfxMethod>& pfxMethods();

// The row of a method name, or null for an unknown name.
const PfxMethod* findPfxMethod(const std::string& name);

// Enters the secret parameters of every row in the log masking.
void registerPfxMethodSecrets();

// "/C=TW/O=Bank/CN=Name" becomes "C=TW, O=Bank, CN=Name".
std::string pageFormName(const std::string& name);
