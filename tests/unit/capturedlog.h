// The launcher log sent to a private file for the life of one object, read back without "\r".
#pragma once

#include <string>

#include "core/log.h"
#include "tempfolder.h"

class CapturedLog {
public:
    explicit CapturedLog(long level = 10)
        : savedPath(launcherLog().path), savedLevel(launcherLog().level), savedPrefix(launcherLog().prefix)
    {
        launcherLog().path = folder / "log";
        launcherLog().level = level;
        launcherLog().prefix.clear();
    }
    ~CapturedLog()
    {
        launcherLog().path = savedPath;
        launcherLog().level = savedLevel;
        launcherLog().prefix = savedPrefix;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string bytes() const { return readTextFile(folder / "log"); }
    void clear() const { writeTextFile(folder / "log", ""); }
    std::string text() const
    {
        std::string lines;
        for (const char c : bytes()) {
            if (c != '\r')
                lines.push_back(c);
        }
        return lines;
    }

private:
    TempFolder folder;
    std::string savedPath;
    long savedLevel;
    std::string savedPrefix;
};

// The log level set for the life of one object and restored after it, so no test leaves the
// process-wide level to the tests that follow.
class LogLevelScope {
public:
    explicit LogLevelScope(long level) : savedLevel(launcherLog().level) { launcherLog().level = level; }
    ~LogLevelScope() { launcherLog().level = savedLevel; }
    LogLevelScope(const LogLevelScope&) = delete;
    LogLevelScope& operator=(const LogLevelScope&) = delete;

private:
    long savedLevel;
};
