#pragma once
// The command line of dialoghost: the verb table, the answer line, the run
// log, and the verbs that need no dialog of their own.
#include <optional>
#include <string>

#include "dialogs/wxTinyDialog.h"

extern const char* const dialoghost_Ver;

// 1 to 4 give their language; any other number the default.
wxTinyDialog::wxLANGUAGE setLanguage(int language);

// Appends one line to "./Dlghost_Log.txt"; a line that cannot be written is
// dropped.
void WriteLog(const char* line);

int wxTestSelectFile(const char* message, std::optional<std::string>& outPath, int language);
int wxTestGenerateTAC(const char* text, int a, int b);
void wxTestSKBUI();

// The program: dispatches argv[1], prints the answer line, answers the code.
int DialoghostMain(int argc, char** argv);
