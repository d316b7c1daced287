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
#include "core/terminaltext.h"
#include "core/texthelpers.h"

namespace {

LogFolderOpener logFolderOpener = nullptr;
bool openingLogFolder = false;

// The folder the log was last written in, held open: the file is opened in it by name, so its
// path, judged once, is never walked again.
struct HeldFolder {
    std::string path;
    int descriptor = -1;
};

HeldFolder& heldLogFolder()
{
    static HeldFolder held;
    return held;
}

void releaseLogFolder()
{
    HeldFolder& held = heldLogFolder();
    if (held.descriptor >= 0)
        ::close(held.descriptor);
    held = HeldFolder();
}

bool isRemovedFolder(int descriptor)
{
    struct stat status {};
    return fstat(descriptor, &status) != 0 || status.st_nlink == 0;
}

// The open folder `folder`, or -1. A relative path would name another place once the run changes
// folder: start-up anchors it first. What the opener itself logs is dropped.
int logFolderDescriptor(const std::string& folder)
{
    HeldFolder& held = heldLogFolder();
    if (held.descriptor >= 0 && held.path == folder && !isRemovedFolder(held.descriptor))
        return held.descriptor;
    releaseLogFolder();
    if (logFolderOpener == nullptr || openingLogFolder || folder.empty() || folder.front() != '/')
        return -1;
    openingLogFolder = true;
    held.descriptor = logFolderOpener(folder);
    openingLogFolder = false;
    if (held.descriptor >= 0)
        held.path = folder;
    return held.descriptor;
}

// The log holds user names and addresses: it is private to the user. Without a home folder it
// lies in a folder that others can write, where they may plant a link, a file of their own or a
// FIFO under its name: the text goes only into a regular file of ours with no other name, and
// is dropped otherwise. O_NONBLOCK keeps a FIFO from holding the run.
int openPrivateLog(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return -1;
    const int folder = logFolderDescriptor(slash == 0 ? std::string("/") : path.substr(0, slash));
    if (folder < 0)
        return -1;
    const int fd = ::openat(folder, path.c_str() + slash + 1,
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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

// A long text reaches the file a piece at a time, each piece ending at a line end once it holds
// kWriteChunk, so memory stays bounded however long the text (a reply logged whole has one
// prefix per line, about twenty times its own size). Only a line longer than kLongLine is
// written in more than one piece.
constexpr size_t kWriteChunk = 64 << 10;
constexpr size_t kLongLine = 1 << 20;
constexpr size_t kNormaliseBlock = 64 << 10;

enum class LineEnds { AsGiven, Normalised };

// "\n" becomes "\r\n", then each "\r\r" becomes "\r" with the search going on behind it, a piece
// at a time: a "\r" that ends one piece may pair with one that begins the next.
struct LineEndNormaliser {
    bool carriageReturnHeld = false;
};

void addNormalisedCharacter(LineEndNormaliser& state, char c, std::string& out)
{
    if (c == '\r' && !state.carriageReturnHeld) {
        state.carriageReturnHeld = true;
        return;
    }
    if (state.carriageReturnHeld)
        out += '\r';
    state.carriageReturnHeld = false;
    if (c != '\r')
        out += c;
}

void normalisePiece(LineEndNormaliser& state, std::string_view piece, std::string& out)
{
    for (const char c : piece) {
        if (c == '\n')
            addNormalisedCharacter(state, '\r', out);
        addNormalisedCharacter(state, c, out);
    }
}

void finishNormalising(LineEndNormaliser& state, std::string& out)
{
    if (state.carriageReturnHeld)
        out += '\r';
    state.carriageReturnHeld = false;
}

// What one write of a text has gathered and not yet written.
struct LogOutput {
    int fd = -1;
    // The effective prefix and its blank, put before every line; empty when the text goes to
    // the file as it stands.
    std::string lineHead;
    bool atLineStart = true;
    std::string pending;
    long written = 0;
};

void flushOutput(LogOutput& output)
{
    if (writeAll(output.fd, output.pending))
        output.written += static_cast<long>(output.pending.size());
    output.pending.clear();
}

void addToOutput(LogOutput& output, std::string_view piece)
{
    while (!piece.empty()) {
        if (output.atLineStart)
            output.pending += output.lineHead;
        const size_t end = piece.find('\n');
        const size_t taken = end == std::string_view::npos ? piece.size() : end + 1;
        output.pending.append(piece.substr(0, taken));
        output.atLineStart = end != std::string_view::npos;
        piece.remove_prefix(taken);
        if (output.pending.size() >= (output.atLineStart ? kWriteChunk : kLongLine))
            flushOutput(output);
    }
}

void addNormalisedToOutput(LogOutput& output, std::string_view text)
{
    LineEndNormaliser state;
    std::string block;
    for (size_t start = 0; start < text.size(); start += kNormaliseBlock) {
        block.clear();
        normalisePiece(state, text.substr(start, kNormaliseBlock), block);
        addToOutput(output, block);
    }
    block.clear();
    finishNormalising(state, block);
    addToOutput(output, block);
}

long writeToLog(const LogWrite<char>& log, std::string_view text, LineEnds lineEnds)
{
    LogOutput output;
    output.fd = openPrivateLog(log.path);
    if (output.fd < 0)
        return 0;
    std::string effectivePrefix = log.prefix;
    replaceAll(effectivePrefix, "%timestamp%", timestampText().c_str());
    // Normalising keeps every "\n", so the text as given tells whether lines get the prefix.
    if (!effectivePrefix.empty() && text.find('\n') != std::string_view::npos)
        output.lineHead = effectivePrefix + " ";
    if (lineEnds == LineEnds::Normalised)
        addNormalisedToOutput(output, text);
    else
        addToOutput(output, text);
    // A last line without "\n" still ends with one once lines are prefixed.
    if (!output.lineHead.empty() && !output.atLineStart)
        output.pending += '\n';
    flushOutput(output);
    ::close(output.fd);
    return output.written;
}

// One masking for every line, whatever it quotes: libcurl's texts, URLs, replies. Within what the
// search may hold the whole text is masked at once, so a secret that runs from one value into the
// next is found too. Past it any text may be a secret: each value is hidden alone, and the
// launcher's own words and numbers still say what happened.
long writeNormalised(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
long writeNormalised(const char* format, va_list args)
{
    const LaunchParams& params = getLaunchParams();
    // A long reply quoted whole is formatted once and masked once within the bounds.
    return writeToLog(launcherLog(),
                      secretsBeyondBounds(params) ? maskedMessageText(params, vformatMessage(format, args))
                                                  : maskSecrets(params, vformatText(format, args)),
                      LineEnds::Normalised);
}

}  // namespace

std::string maskedMessageText(const LaunchParams& params, const Message& message)
{
    if (!secretsBeyondBounds(params))
        return maskSecrets(params, messageText(message));
    std::string text;
    for (const MessagePiece& piece : message.pieces)
        text += piece.isValue ? maskSecrets(params, piece.text) : piece.text;
    return text;
}

std::string normaliseLineEnds(std::string_view text)
{
    LineEndNormaliser state;
    std::string normalised;
    normalised.reserve(text.size());
    normalisePiece(state, text, normalised);
    finishNormalising(state, normalised);
    return normalised;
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

void setLogFolderOpener(LogFolderOpener opener)
{
    logFolderOpener = opener;
    releaseLogFolder();
}

template <typename T>
LogWrite<T>::LogWrite() : path(defaultLogPath())
{
}

template <typename T>
long LogWrite<T>::write(const T* text)
{
    return writeToLog(*this, text == nullptr ? "" : text, LineEnds::AsGiven);
}

template <typename T>
long LogWrite<T>::writeFormatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = vformatText(format, args);
    va_end(args);
    return level == 0 ? 0 : writeToLog(*this, text, LineEnds::Normalised);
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

void logMessage(const Message& message)
{
    if (launcherLog().level == 0 || messageIsEmpty(message))
        return;
    writeToLog(launcherLog(), maskedMessageText(getLaunchParams(), message), LineEnds::Normalised);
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
        printMessage(stdout, "Logging disabled\r\n");
        return result;
    }
    if (fileExists(marker.c_str())) {
        printMessage(stdout, "Logging already enabled\r\n");
        return 1;
    }
    const int file = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kCacheFileMode);
    if (file < 0) {
        const int error = errno;
        printMessage(stdout, formatMessage("Logging enabled attempt failed (%d)\r\n", error));
        return error;
    }
    printMessage(stdout, "Logging enabled\r\n");
    close(file);
    return 0;
}
