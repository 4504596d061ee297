#pragma once
// Card presence in one named reader, for the transaction confirmation
// window: exported as plain C functions of the framework.
extern "C" {

// Establishes the PC/SC context of the checks (the one of an earlier call is
// released first): 0 or the PC/SC error.
int initcard();
// The reader to watch; a copy of the name is kept. A null name clears it.
void setReader(const char* reader);
// The kept name ("" when none).
const char* getReader();
// 3 when a card is in the reader, 2 when none, else the PC/SC error (an
// unknown or unset reader, no context, the service stopped).
int ZELA_ICCardInsertCheck();
}

namespace zelaatm {
// Releases the context of the checks (the window does when it ends).
void releaseCardCheck();
} // namespace zelaatm
