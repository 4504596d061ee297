#pragma once
// Reading and wiping the PIN fields of the token windows.
#include <string>

#include <ui/Window.h>

#include "SecureString.h"

// The field's text as a SecureString; the temporary copy is wiped.
SecureString takeSecureText(const ui::Window& window, const std::string& id);

// Overwrites, in place, the text the window keeps for the field, then
// empties the field. The copies made by the toolkit while the user typed
// are the toolkit's own.
void wipeField(ui::Window& window, const std::string& id);
