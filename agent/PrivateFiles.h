#pragma once
// Folders and files for the owner's eyes only: the agent's log files record
// card and certificate data.
#include <string>

[[nodiscard]] bool isDirectory(const std::string& path);
// Creates the folder and its missing parents, each new one readable by its
// owner only (0700); true when the folder exists afterwards.
[[nodiscard]] bool makePrivateFolders(const std::string& path);
// Appends the text at the end of the file, creating a missing file readable
// by its owner only (0600); false when the text was not written whole.
[[nodiscard]] bool appendToPrivateFile(const std::string& path, const std::string& text);
