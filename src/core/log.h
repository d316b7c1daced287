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

// Opens the log's folder (an absolute path) when the run may keep its log there: the descriptor,
// or -1. Whoever else could change the folder, or a link on its path, could have the run write
// where they choose; which folders pass is the run's judgement, so the run installs it. Until then
// nothing is logged.
using LogFolderOpener = int (*)(const std::string& folder);
void setLogFolderOpener(LogFolderOpener opener);
