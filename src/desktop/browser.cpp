#include "desktop/browser.h"

#include <cstring>

#include "core/log.h"
#include "core/process.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

// A program's error output as one log line: its first line, cut short, control characters
// replaced, so that it can neither forge lines of its own nor steer the terminal that shows the log.
std::string firstLineForLog(const std::string& output)
{
    // find gives npos when there is no line end, and substr(0, npos) then keeps the whole output.
    // The line is cut to 200 characters before its control characters are replaced. For example,
    // "cannot open display\nmore" becomes "cannot open display".
    constexpr size_t kShownLength = 200;
    return terminalSafeText(output.substr(0, output.find('\n')).substr(0, kShownLength));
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
    // An address that isHttpAddress accepts is passed on unchanged.
    if (isHttpAddress(url)) {
        address = url;
        return 1;
    }
    if (url.find("http://") != std::string::npos || url.find("https://") != std::string::npos)
        return 0;
    address = "http://" + url;
    return 1;
}

int tryBrowser(const std::vector<std::string>& command, int waitMilliseconds)
{
    ProgramTrial trial;
    // The empty check comes first because command[0] is used in the log lines below.
    if (command.empty() || !tryProgram(command, waitMilliseconds, trial))
        return 0;
    if (trial.execError != 0) {
        logDebug("%s could not be started: %s\n", command[0].c_str(), strerror(trial.execError));
        return 0;
    }
    // Only a zero status together with silent error output counts as started.
    if (trial.exitStatus == 0 && trial.errorOutput.empty())
        return 1;
    // Its words say more than its status; it may also still run, with no status yet.
    const std::string words = firstLineForLog(trial.errorOutput);
    // The program's own words are preferred; its status is shown only when it wrote nothing.
    const Message reason = words.empty() ? formatMessage("status %d", trial.exitStatus) : quotedValue(words);
    logMessage(formatMessage("%s did not open the page: ", command[0].c_str()) + reason + "\n");
    return 0;
}

void openUrlInBrowser(const char* url)
{
    std::string address;
    // A null url is logged as an empty address.
    if (url == nullptr || !helpBrowserAddress(url, address)) {
        logPrintf("Not opening %s in a browser: only http and https addresses are opened.\n", url ? url : "");
        return;
    }
    // Tried in this order until one starts; kfmclient needs "exec" before the address.
    const std::vector<std::vector<std::string>> commands = {
        {"xdg-open", address}, {"firefox", address}, {"mozilla", address},
        {"netscape7", address}, {"netscape", address}, {"kfmclient", "exec", address},
    };
    for (const std::vector<std::string>& command : commands) {
        if (tryBrowser(command, kBrowserWaitMilliseconds))
            return;
    }
}

int openWebClientInBrowser(const std::string& url)
{
    // Stays 2 when the address is refused or when no command in the list starts.
    int status = 2;
    if (isHttpAddress(url)) {
        const std::vector<std::vector<std::string>> commands = {
            {"xdg-open", url}, {"chrome", url}, {"chromium", url}, {"firefox", url},
        };
        for (const std::vector<std::string>& command : commands) {
            logDebug("checking for browser %s.\n", joinCommand(command).c_str());
            if (tryBrowser(command, kBrowserWaitMilliseconds)) {
                status = 0;
                break;
            }
        }
    } else {
        logPrintf("Not opening %s in a browser: only http and https addresses are opened.\n", url.c_str());
    }
    return status;
}
