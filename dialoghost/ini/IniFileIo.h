// Whole-file reading and atomic replacement of ini files.
#ifndef DIALOGHOST_INI_INIFILEIO_H
#define DIALOGHOST_INI_INIFILEIO_H

#include "ini/IniText.h"

#include <string>

namespace dialoghost::ini {

enum class ReadStatus { Read, Missing, Failed };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    Lines lines;
};

// Missing: the path names nothing. Failed: it cannot be opened or read.
ReadResult readLines(const char* path);

// Reads an open file from its current position; the descriptor stays open.
ReadResult readLines(int fd);

// Writes content to a new, exclusively created file beside path (with the
// mode of the file it replaces), flushes it to disk and renames it over
// path. On any failure the new file is removed, path is untouched and the
// result is false.
[[nodiscard]] bool replaceFile(const char* path, const std::string& content);

} // namespace dialoghost::ini

#endif
