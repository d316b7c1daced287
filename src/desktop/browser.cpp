#include "desktop/browser.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "core/process.h"
#include "core/texthelpers.h"

namespace {

bool isHttpAddress(const std::string& url)
{
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

std::string joinCommand(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& word : command)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

// Runs in the forked child: only calls that are safe between fork and exec.
[[noreturn]] void execBrowser(char** argv, int statusPipe, int errorPipe)
{
    // A grandchild that init adopts, in a session of its own: the browser outlives the launcher
    // and leaves no zombie behind.
    const pid_t browser = fork();
    if (browser < 0)
        reportExecFailure(statusPipe, 1);
    if (browser > 0)
        _exit(0);
    setsid();
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(errorPipe, STDERR_FILENO);
    if (devNull > STDERR_FILENO)
        close(devNull);
    // Nobody reads the error output once the start is decided: a late write fails instead of
    // killing the browser.
    signal(SIGPIPE, SIG_IGN);
    // The browser gets none of the launcher's descriptors; the status pipe still closes only at exec.
    closeOnExecAboveStandardStreams();
    execvp(argv[0], argv);
    reportExecFailure(statusPipe, 127);
}

void closePipe(int ends[2])
{
    close(ends[0]);
    close(ends[1]);
}

}  // namespace

int helpBrowserAddress(const std::string& url, std::string& address)
{
    if (isHttpAddress(url)) {
        address = url;
        return 1;
    }
    if (url.find("http://") != std::string::npos || url.find("https://") != std::string::npos)
        return 0;
    address = "http://" + url;
    return 1;
}

int startBrowser(const std::vector<std::string>& command)
{
    if (command.empty())
        return 0;
    // The status pipe closes on exec: end of file without an errno means the program runs.
    int statusPipe[2];
    int errorPipe[2];
    if (pipe2(statusPipe, O_CLOEXEC) != 0)
        return 0;
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        closePipe(statusPipe);
        return 0;
    }
    std::vector<std::string> words = command;
    std::vector<char*> argv = argvPointers(words);
    const pid_t child = fork();
    if (child == 0)
        execBrowser(argv.data(), statusPipe[1], errorPipe[1]);
    close(statusPipe[1]);
    close(errorPipe[1]);
    int error = -1;
    if (child > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = waitForExec(statusPipe[0]);
    } else {
        close(statusPipe[0]);
    }
    close(errorPipe[0]);
    if (error > 0)
        logDebug("%s could not be started: %s\n", command[0].c_str(), strerror(error));
    return error == 0 ? 1 : 0;
}

void openUrlInBrowser(const char* url)
{
    std::string address;
    if (url == nullptr || !helpBrowserAddress(url, address)) {
        logPrintf("Not opening %s in a browser: only http and https addresses are opened.\n", url ? url : "");
        return;
    }
    const std::vector<std::vector<std::string>> commands = {
        {"xdg-open", address}, {"firefox", address}, {"mozilla", address},
        {"netscape7", address}, {"netscape", address}, {"kfmclient", "exec", address},
    };
    for (const std::vector<std::string>& command : commands) {
        if (startBrowser(command))
            return;
    }
}

int openWebClientInBrowser(const std::string& url)
{
    int status = 2;
    if (isHttpAddress(url)) {
        const std::vector<std::vector<std::string>> commands = {
            {"xdg-open", url}, {"chrome", url}, {"chromium", url}, {"firefox", url},
        };
        for (const std::vector<std::string>& command : commands) {
            logDebug("checking for browser %s.\n", joinCommand(command).c_str());
            if (startBrowser(command)) {
                status = 0;
                break;
            }
        }
    } else {
        logPrintf("Not opening %s in a browser: only http and https addresses are opened.\n", url.c_str());
    }
    if (status != 0)
        logPrintf("Unable to determine browser to open %s.\n", url.c_str());
    return status;
}
