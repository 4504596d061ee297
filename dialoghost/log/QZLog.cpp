/*
 * Filters, formats and appends log lines, and sets up where they go. qzlog and qzlog_timeend
 * compare the level with log_level, build the text with formatText and pass it to writeLine, which
 * opens log_file anew for each line. Both initialisers end in finishInitialisation, which fills
 * the shared state and blocks later initialisations. The ini variant first reads its settings
 * through the ini reader, with stricter checks for bare file names.
 */
#include "log/QZLog.h"
#include "log/QZLogTesting.h"

#include "ini/IniFileIo.h"
#include "ini/IniProfile.h"
#include "ini/IniText.h"
#include "orvane/Hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// At 0, lines of the labelled levels 1 to 5 are dropped.
int log_level = 0;
std::string log_file;
int log_init = 0;
// Zero until initialisation; a time stamp made before that shows the full milliseconds since the
// epoch.
uint64_t iStartTick = 0;
// Holds the start time after qzlog_timestart and the elapsed time after qzlog_timeend has written.
uint64_t iTick = 0;

// Used when the ini file names no log file; a relative name here.
const char* const DefaultLogFile = "C:\\QZLog.log";

// Labels are padded to six characters so that the texts after them line up.
const char* levelLabel(int level)
{
    switch (level) {
    case QZLOG_FATAL: return "FATAL ";
    case QZLOG_ERROR: return "ERROR ";
    case QZLOG_WARN: return "WARN  ";
    case QZLOG_INFO: return "INFO  ";
    case QZLOG_DEBUG: return "DEBUG ";
    default: return "NONE  ";
    }
}

// The caller's format and arguments, as vprintf would print them.
__attribute__((format(printf, 1, 0))) std::string formatText(const char* format, va_list args)
{
    if (format == nullptr)
        return {};
    // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the real print.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    // One extra byte takes the NUL that vsnprintf writes; the resize below cuts it off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Appends one line (time stamp, label, text, tail, "\n") with one write.
// New log files are readable by their owner only.
int writeLine(int level, const std::string& text, const std::string& tail)
{
    // O_APPEND puts each write at the current end of the file, even when another process writes to
    // it as well.
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return QZLOG_FILE_ERROR;
    // Starts empty because getTime leaves the buffer alone when local time cannot be had.
    char stamp[QZLOG_TIME_SIZE] = "";
    getTime(stamp);
    const std::string line = std::string(stamp) + " " + levelLabel(level) + text + tail + "\n";
    std::size_t done = 0;
    // A short write continues with the remaining bytes and an interrupted one is repeated. Any
    // other failure ends the line early; the answer is still 0, as only a failed open is reported.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return 0;
}

// "_yyyymmdd" goes just before the last "." of the path, or at its end.
std::string withDate(const std::string& path)
{
    char date[QZLOG_DATE_SIZE] = "";
    getDate(date);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return path + "_" + date;
    return path.substr(0, dot) + "_" + date + path.substr(dot);
}

// The date is put into the name once, so a process running past midnight keeps writing to the file
// of the day it was initialised.
void finishInitialisation(const std::string& file, int level)
{
    log_file = withDate(file);
    log_level = level;
    log_init = 1;
    iStartTick = GetTickCount();
}

using dialoghost::ini::ReadResult;
using dialoghost::ini::ReadStatus;

// A file in the shared "/tmp/" is only trusted when it is a regular file of
// this user that nobody else may write; anyone could have placed it there.
ReadResult readSharedFolderIni(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link. The checks below use
    // the descriptor, not the path, so the file examined is the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // An empty ReadResult has the status Failed, which readIniValue turns into 101; the same goes
    // for a file that fails the checks.
    if (fd < 0)
        return {};
    struct stat info {};
    ReadResult result;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        result = dialoghost::ini::readLines(fd);
    ::close(fd);
    return result;
}

ReadResult readIni(const char* iniPath)
{
    if (iniPath == nullptr)
        return {};
    // A name holding either kind of slash is taken as a path and opened as given; without one it
    // goes to "/tmp/" and through the ownership checks.
    if (std::strpbrk(iniPath, "/\\") == nullptr)
        return readSharedFolderIni(std::string("/tmp/") + iniPath);
    return dialoghost::ini::readLines(iniPath);
}

int readIniValue(const ReadResult& ini, const char* section, const char* key, char* out, int size)
{
    if (ini.status != ReadStatus::Read)
        return INI_FILE_ERROR;
    return dialoghost::ini::readProfileString(ini.lines, section, key, out, size);
}

} // namespace

uint64_t GetTickCount(void)
{
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    // Widened to 64 bits before multiplying. 5 s and 250000 us give 5000 + 250 = 5250.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

void getDate(char* out)
{
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) == nullptr)
        return;
    char date[32];
    // tm_year counts from 1900 and tm_mon from 0. The roomy local buffer takes any int values; the
    // copy below then cuts to eight characters, which with the NUL fill QZLOG_DATE_SIZE.
    std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::snprintf(out, QZLOG_DATE_SIZE, "%.8s", date);
}

void getTime(char* out)
{
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) == nullptr)
        return;
    std::snprintf(out, QZLOG_TIME_SIZE, "%d-%02d-%02d %02d:%02d:%02d (%" PRIu64 ")", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  GetTickCount() - iStartTick);
}

int qzlog(int level, const char* format, ...)
{
    // Checked before any formatting, so a dropped line never touches its arguments.
    if (level > log_level)
        return QZLOG_LEVEL_OFF;
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    return writeLine(level, text, "");
}

int qzlog_timestart(void)
{
    iTick = GetTickCount();
    return 0;
}

int qzlog_timeend(int level, const char* format, ...)
{
    if (level > log_level)
        return QZLOG_LEVEL_OFF;
    // Taken before formatting and writing, so neither counts as measured time. iTick now holds a
    // duration, so the next measurement needs a new qzlog_timestart. A call dropped by its level
    // leaves the start time in place.
    iTick = GetTickCount() - iTick;
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    return writeLine(level, text, " TimeCost:" + std::to_string(iTick));
}

int qzlog_setlevel(int level)
{
    // Works before initialisation too, but log_file is then still empty and lines that pass the
    // level answer -3. A later initialisation overwrites this level.
    log_level = level;
    return 0;
}

int qzlog_initialize(const char* file, int level)
{
    if (log_init == 1)
        return QZLOG_ALREADY_INITIALISED;
    // A null file becomes an empty name, which withDate turns into "_yyyymmdd" in the working
    // directory.
    finishInitialisation(file != nullptr ? file : "", level);
    return 0;
}

int qzlog_init(const char* section, const char* iniPath)
{
    if (log_init == 1)
        return QZLOG_ALREADY_INITIALISED;
    // Read once, so both settings come from the same state of the file.
    const ReadResult ini = readIni(iniPath);
    char file[256];
    // A file name that does not fit in 255 bytes counts as not named, so a cut path is not used.
    const bool named = readIniValue(ini, section, "Log File", file, sizeof file) == INI_OK;
    char level[16];
    const int result = readIniValue(ini, section, "Log Level", level, sizeof level);
    // Runs even when the ini could not be read: the log then counts as initialised with the
    // default file and level 0, and a second call answers -1.
    finishInitialisation(named ? file : DefaultLogFile, result == INI_OK ? std::atoi(level) : 0);
    return result;
}

int qzlog_dump(int level, const char* name, const unsigned char* data, size_t length)
{
    const std::string hex = data != nullptr ? orvane::hexText(data, length) : std::string();
    // Null data and an empty hex text both print as "(null)". The result of qzlog is not passed
    // on.
    qzlog(level, "%s %d %s", name != nullptr ? name : "(null)", static_cast<int>(length),
          hex.empty() ? "(null)" : hex.c_str());
    return 0;
}

namespace dialoghost::log {

void resetForTest()
{
    log_level = 0;
    log_file.clear();
    log_init = 0;
    iStartTick = 0;
    iTick = 0;
}

} // namespace dialoghost::log
