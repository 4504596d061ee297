// The levelled debug log: time-stamped lines with a level label, appended to
// a file whose name carries the date of initialisation. Nothing is written
// until something configures a level and a file. Process-wide state without
// locks: call from one thread at a time.
#ifndef DIALOGHOST_LOG_QZLOG_H
#define DIALOGHOST_LOG_QZLOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QZLOG_FATAL = 1,
    QZLOG_ERROR = 2,
    QZLOG_WARN = 3,
    QZLOG_INFO = 4,
    QZLOG_DEBUG = 5,
};

enum {
    QZLOG_ALREADY_INITIALISED = -1,
    QZLOG_LEVEL_OFF = -2,  // the line's level is above the configured one
    QZLOG_FILE_ERROR = -3, // the log file cannot be opened; the line is lost
};

// Buffer sizes getDate and getTime need.
enum { QZLOG_DATE_SIZE = 9, QZLOG_TIME_SIZE = 64 };

// Milliseconds since the epoch, from the time of day.
uint64_t GetTickCount(void);

// Today's local date as eight digits "yyyymmdd"; out is left unchanged when
// the local time cannot be had.
void getDate(char* out);

// A log line's time stamp: "y-mm-dd hh:mm:ss (ms since initialisation)".
void getTime(char* out);

// Writes one line when level is at most the configured level: 0, -2 or -3.
int qzlog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Starts the clock that qzlog_timeend reads.
int qzlog_timestart(void);

// As qzlog, with " TimeCost:<ms since qzlog_timestart>" added to the line.
int qzlog_timeend(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

int qzlog_setlevel(int level);

// Sets the file (with "_yyyymmdd" put before its last ".") and the level.
// Only the first initialisation counts; later ones answer -1.
int qzlog_initialize(const char* file, int level);

// As qzlog_initialize, with "Log File" and "Log Level" read from section of
// an ini file; a bare file name is looked for in "/tmp/". Answers -1, or the
// ini result of reading "Log Level" (0, 101, 102, 103, 104).
int qzlog_init(const char* section, const char* iniPath);

// Writes "<name> <length> <upper-case hex of data>"; always answers 0.
int qzlog_dump(int level, const char* name, const unsigned char* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
