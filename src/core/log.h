// The one launcher log: every write opens the file, appends prefixed lines and closes it,
// so nothing is lost when the process ends through _exit.
#pragma once

#include <string>
#include <string_view>

#include "core/message.h"

struct LaunchParams;

template <typename T>
class LogWrite {
public:
    LogWrite();
    virtual ~LogWrite() = default;

    virtual long write(const T* text);
    long writeFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

    long level = 5;
    std::string path;
    std::string prefix;
};

extern template class LogWrite<char>;

LogWrite<char>& launcherLog();

void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An ordinary line, as logPrintf writes it.
void logMessage(const Message& message);
// The message as the log, a terminal or a box may show it: the run's secrets and URL passwords
// hidden; past the masking budgets, every value whole and the launcher's own words kept.
std::string maskedMessageText(const LaunchParams& params, const Message& message);
std::string timestampText();
// Line ends become "\r\n" without doubling a "\r" that was already there.
std::string normaliseLineEnds(std::string_view text);
void writeLogFooter();
int setPersistentVerboseLogging(LaunchParams& params, int enable);

// The path the log takes before start-up: the home folder's ".zemc-webcache", or a per-user
// file in the temporary folder when there is no home folder at all.
std::string defaultLogPath();
