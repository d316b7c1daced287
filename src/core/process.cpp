#include "core/process.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/texthelpers.h"

std::vector<std::string> splitArgv(const std::string& programPath, const std::string& commandLine)
{
    std::vector<std::string> entries{programPath};
    const std::string line(commandLine.c_str());
    std::string current;
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            inQuotes = !inQuotes;
        const bool endsPiece = !inQuotes && std::isspace(static_cast<unsigned char>(c)) && !current.empty() &&
                               !std::isspace(static_cast<unsigned char>(current.back()));
        if (!endsPiece) {
            current.push_back(c);
            continue;
        }
        entries.push_back(current);
        current.clear();
    }
    if (!current.empty() || entries.size() == 1)
        entries.push_back(current);
    return entries;
}

std::vector<char*> argvPointers(std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

namespace {

// How a waited-for child ended, as a shell would report it.
int exitStatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit status of the child as exitStatusOf tells it; -1 when it cannot be waited for.
int waitForChild(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return exitStatusOf(status);
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments, std::string* output)
{
    if (arguments.empty())
        return -1;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv = argvPointers(copy);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output != nullptr)
            output->append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    return waitForChild(child);
}

std::string portSuffix(int port)
{
    std::string text;
    if (port >= 1)
        formatString(text, ":%d", port);
    return text;
}

void closeOnExecAboveStandardStreams()
{
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11 lack the flag: mark each open descriptor instead.
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return;
    while (const struct dirent* entry = readdir(folder)) {
        const int fd = atoi(entry->d_name);
        if (fd > STDERR_FILENO)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(folder);
}

void reportExecFailure(int statusPipe, int exitStatus)
{
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(statusPipe, &error, sizeof error);
    _exit(exitStatus);
}

int waitForExec(int statusPipe)
{
    int error = 0;
    ssize_t length;
    do {
        length = read(statusPipe, &error, sizeof error);
    } while (length < 0 && errno == EINTR);
    close(statusPipe);
    if (length == 0)
        return 0;
    return length == static_cast<ssize_t>(sizeof error) ? error : -1;
}

namespace {

void takeStandardStream(int from, int to)
{
    if (from >= 0)
        dup2(from, to);
}

int64_t monotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A watched error output belongs to the program alone, so that the watch sees when it is let
// go (see ProgramStart).
void handOverWatchedErrors(const ProgramStart& how)
{
    if (how.watchedErrors >= 0 && how.errorOutput >= 0)
        close(how.errorOutput);
}

// Runs in a detached start's go-between: waits until the program ends, writes to its error
// output or the watch is over. A program that ends well may have handed the page to a process of
// its own that still complains: then the watch goes on until no process holds the error output.
// The program's exit status when it ended, else 0 (the parent reads the error pipe itself). Only
// calls that are safe after fork.
int watchProgram(pid_t program, const ProgramStart& how)
{
    // Short steps: an ended program is noticed at once, not at the end of the watch.
    constexpr int64_t kStepMilliseconds = 10;
    const int64_t deadline = monotonicMilliseconds() + how.watchMilliseconds;
    // The error pipe while some process can still write to it; a negative descriptor makes poll
    // a plain wait.
    int errors = how.watchedErrors;
    bool running = true;
    for (;;) {
        int status = 0;
        const pid_t ended = running ? waitpid(program, &status, WNOHANG) : 0;
        if (ended < 0 && errno != EINTR)
            return 0;
        if (ended == program) {
            if (exitStatusOf(status) != 0 || errors < 0)
                return exitStatusOf(status);
            running = false;
        }
        const int64_t left = deadline - monotonicMilliseconds();
        if (left <= 0)
            return 0;
        pollfd watched{errors, POLLIN, 0};
        const int64_t step = running && left > kStepMilliseconds ? kStepMilliseconds : left;
        if (poll(&watched, 1, static_cast<int>(step)) <= 0)
            continue;
        if ((watched.revents & POLLIN) != 0)
            return 0;
        // Every writer is gone: nothing more can be said there.
        errors = -1;
        if (!running)
            return 0;
    }
}

// Runs in the child: only calls that are safe between fork and exec.
[[noreturn]] void execProgram(char** argv, const ProgramStart& how, int statusPipe)
{
    if (how.detached) {
        const pid_t program = fork();
        if (program < 0)
            reportExecFailure(statusPipe, 1);
        if (program > 0) {
            handOverWatchedErrors(how);
            _exit(how.watchMilliseconds > 0 ? watchProgram(program, how) : 0);
        }
    }
    setsid();
    takeStandardStream(how.input, STDIN_FILENO);
    takeStandardStream(how.output, STDOUT_FILENO);
    takeStandardStream(how.errorOutput, STDERR_FILENO);
    if (how.ignoreBrokenPipe)
        signal(SIGPIPE, SIG_IGN);
    // The status pipe still closes only at exec.
    closeOnExecAboveStandardStreams();
    if (how.inheritedDescriptor >= 0)
        fcntl(how.inheritedDescriptor, F_SETFD, 0);
    if (how.searchPath)
        execvp(argv[0], argv);
    else
        execv(argv[0], argv);
    reportExecFailure(statusPipe, how.execFailureStatus);
}

// startProgram, with the exit status of a detached start's go-between.
pid_t startChild(const std::vector<std::string>& arguments, const ProgramStart& how, int& execError,
                 int& goBetweenStatus)
{
    execError = 0;
    goBetweenStatus = 0;
    // The status pipe closes on exec: end of file without an errno means the program runs.
    int statusPipe[2];
    if (arguments.empty() || pipe2(statusPipe, O_CLOEXEC) != 0) {
        handOverWatchedErrors(how);
        return -1;
    }
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = argvPointers(words);
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0)
        execProgram(argv.data(), how, statusPipe[1]);
    close(statusPipe[1]);
    handOverWatchedErrors(how);
    if (child < 0) {
        close(statusPipe[0]);
        return -1;
    }
    // The go-between of a detached start ends at once (or after its watch); the exec's answer
    // comes after it.
    if (how.detached)
        goBetweenStatus = waitForChild(child);
    execError = waitForExec(statusPipe[0]);
    return how.detached ? 0 : child;
}

std::string readWaitingBytes(int fd, size_t limit)
{
    std::string bytes(limit, '\0');
    const ssize_t length = read(fd, bytes.data(), limit);
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return bytes;
}

// A program that runs on after its watch may still write to its error output: a detached reader
// takes over the pipe and drops what comes, so that those writes neither fail nor block.
void drainLateErrors(int errors, int devNull)
{
    pollfd watched{errors, POLLIN, 0};
    // Every writer is gone already: nothing to take over.
    if (poll(&watched, 1, 0) > 0 && (watched.revents & POLLHUP) != 0)
        return;
    fcntl(errors, F_SETFL, 0);
    ProgramStart how;
    how.detached = true;
    how.input = errors;
    how.output = devNull;
    how.errorOutput = devNull;
    int execError = 0;
    startProgram({"/bin/cat"}, how, execError);
}

}  // namespace

pid_t startProgram(const std::vector<std::string>& arguments, const ProgramStart& how, int& execError)
{
    int goBetweenStatus = 0;
    return startChild(arguments, how, execError, goBetweenStatus);
}

bool tryProgram(const std::vector<std::string>& arguments, int waitMilliseconds, ProgramTrial& trial)
{
    trial = ProgramTrial();
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return false;
    // Only the launcher's end never waits: the program writes to a pipe as to any other.
    fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ProgramStart how;
    how.detached = true;
    // Should nothing read its error output after the watch, its writes fail instead of killing it.
    how.ignoreBrokenPipe = true;
    how.input = devNull;
    how.output = devNull;
    how.errorOutput = errorPipe[1];
    how.searchPath = true;
    how.watchMilliseconds = waitMilliseconds;
    how.watchedErrors = errorPipe[0];
    const pid_t started = startChild(arguments, how, trial.execError, trial.exitStatus);
    trial.errorOutput = readWaitingBytes(errorPipe[0], 4096);
    if (started >= 0)
        drainLateErrors(errorPipe[0], devNull);
    if (devNull >= 0)
        close(devNull);
    close(errorPipe[0]);
    return started >= 0;
}
