#pragma once
// What the PFX windows share: their texts by language, the password length
// rules and the check that a chosen file can be read.
#include <string>

#include <ui/Window.h>

#include "SecureString.h"

// A text in the three languages of the PFX windows.
struct PfxText {
    const char* english;     // language 437
    const char* simplified;  // language 936
    const char* traditional; // any other language
};

const char* pfxText(int language, const PfxText& text);

// "Cancel" in English, "取消" in both Chinese forms.
const char* pfxCancelText(int language);

// Whether the field holds at least minimum characters (UTF-16 code units).
bool reachesMinimum(const ui::Window& window, const std::string& id, int minimum);

// Cuts the field to its first maximum characters when it holds more.
void cutToMaximum(ui::Window& window, const std::string& id, int maximum);

// A regular file this user can read.
bool isReadableFile(const std::string& path);

// Shows a secret in a (secure) field; the temporary copy is wiped.
void showSecret(ui::Window& window, const std::string& id, const SecureString& secret);
