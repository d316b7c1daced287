#include "desktop/browser.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    // The browser's error output goes to a pipe that nobody reads once the start is decided.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return 0;
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ProgramStart how;
    how.detached = true;
    how.ignoreBrokenPipe = true;
    how.input = devNull;
    how.output = devNull;
    how.errorOutput = errorPipe[1];
    how.searchPath = true;
    int error = 0;
    const pid_t started = startProgram(command, how, error);
    if (devNull >= 0)
        close(devNull);
    close(errorPipe[0]);
    close(errorPipe[1]);
    if (error > 0)
        logDebug("%s could not be started: %s\n", command[0].c_str(), strerror(error));
    return started >= 0 && error == 0 ? 1 : 0;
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
