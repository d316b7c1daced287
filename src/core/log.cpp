#include "core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/environment.h"
#include "core/files.h"
#include "core/launchparams.h"
#include "core/masking.h"
#include "core/texthelpers.h"
#include "core/valueformat.h"

namespace {

// The log holds user names and addresses: it is private to the user. Without a home folder it
// lies in a folder that others can write, where they may plant a link, a file of their own or a
// FIFO under its name: the text goes only into a regular file of ours with no other name, and
// is dropped otherwise. O_NONBLOCK keeps a FIFO from holding the run.
int openPrivateLog(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    if ((status.st_mode & 077) != 0)
        fchmod(fd, 0600);
    return fd;
}

long writeNormalised(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
long writeNormalised(const char* format, va_list args)
{
    // One masking for every line, whatever it quotes: libcurl's texts, URLs, replies. Past what the
    // search may hold, any text may be a secret: each value is then hidden alone, and the format,
    // the launcher's own words, still says what happened.
    const LaunchParams& params = getLaunchParams();
    const auto hide = [&](const std::string& value) { return maskSecrets(params, value); };
    const std::string text = normaliseLineEnds(secretsBeyondBounds(params) ? formatWithValuesHidden(format, args, hide)
                                                                           : hide(vformatText(format, args)));
    return launcherLog().write(text.c_str());
}

}  // namespace

std::string normaliseLineEnds(std::string text)
{
    replaceAll(text, "\n", "\r\n");
    replaceAll(text, "\r\r", "\r");
    return text;
}

std::string defaultLogPath()
{
    // HOME under that name only, unlike homeDir.
    const std::string home = homeFolderFrom(getEnvironmentString("HOME"));
    if (home.empty()) {
        std::string folder = getEnvironmentString("TMPDIR");
        if (folder.empty())
            folder = "/tmp";
        addTrailingSlash(folder);
        std::string path;
        formatString(path, "%szemlauncher-%u.log", folder.c_str(), static_cast<unsigned>(getuid()));
        return path;
    }
    return home + ".zemc-webcache/zemlauncher.log";
}

template <typename T>
LogWrite<T>::LogWrite() : path(defaultLogPath())
{
}

template <typename T>
long LogWrite<T>::write(const T* text)
{
    const int fd = openPrivateLog(path);
    if (fd < 0)
        return 0;
    std::string effectivePrefix = prefix;
    replaceAll(effectivePrefix, "%timestamp%", timestampText().c_str());
    const std::string whole = makeString(text);
    long written = 0;
    if (effectivePrefix.empty() || whole.find('\n') == std::string::npos) {
        if (writeAll(fd, whole))
            written = static_cast<long>(whole.size());
    } else {
        std::vector<std::string> pieces = split(whole, "\n");
        if (whole.back() == '\n')
            pieces.pop_back();
        // One write for all the lines: a call per line made a text of many short lines slow.
        std::string lines;
        for (const std::string& piece : pieces)
            lines.append(effectivePrefix).append(" ").append(piece).append("\n");
        if (writeAll(fd, lines))
            written = static_cast<long>(lines.size());
    }
    ::close(fd);
    return written;
}

template <typename T>
long LogWrite<T>::writeFormatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = normaliseLineEnds(vformatText(format, args));
    va_end(args);
    return level == 0 ? 0 : write(text.c_str());
}

template class LogWrite<char>;

LogWrite<char>& launcherLog()
{
    static LogWrite<char> log;
    return log;
}

void logPrintf(const char* format, ...)
{
    if (launcherLog().level == 0)
        return;
    va_list args;
    va_start(args, format);
    writeNormalised(format, args);
    va_end(args);
}

void logTextWithValues(const std::string& text, const std::vector<std::string>& values)
{
    const LaunchParams& params = getLaunchParams();
    if (!secretsBeyondBounds(params)) {
        logPrintf("%s", text.c_str());
        return;
    }
    if (launcherLog().level == 0)
        return;
    std::string shown = text;
    for (const std::string& value : values)
        replaceAll(shown, value.c_str(), maskSecrets(params, value).c_str());
    launcherLog().write(normaliseLineEnds(shown).c_str());
}

void logDebug(const char* format, ...)
{
    if (launcherLog().level < 10)
        return;
    va_list args;
    va_start(args, format);
    writeNormalised(format, args);
    va_end(args);
}

std::string timestampText()
{
    const time_t now = time(nullptr);
    struct tm local {};
    char buffer[512] = "";
    if (localtime_r(&now, &local) != nullptr)
        strftime(buffer, sizeof buffer, "%F_%T%z", &local);
    std::string text = buffer[0] != '\0' ? buffer : "Today";
    replaceAll(text, "\n", "");
    replaceAll(text, "\r", "");
    return text;
}

void writeLogFooter()
{
    launcherLog().writeFormatted("Complete\r\n");
    launcherLog().writeFormatted("===============================\r\n");
}

int setPersistentVerboseLogging(LaunchParams& params, int enable)
{
    const std::string marker = params.storage.configFolder + ".zemlauncher-verbose";
    if (enable == 0) {
        const int result = ::remove(marker.c_str()) == 0 ? 0 : -1;
        printf("Logging disabled\r\n");
        return result;
    }
    if (fileExists(marker.c_str())) {
        printf("Logging already enabled\r\n");
        return 1;
    }
    const int file = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kCacheFileMode);
    if (file < 0) {
        const int error = errno;
        printf("Logging enabled attempt failed (%d)\r\n", error);
        return error;
    }
    printf("Logging enabled\r\n");
    close(file);
    return 0;
}
