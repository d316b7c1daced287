#include "core/run/dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/arguments.h"
#include "core/commandline.h"
#include "core/environment.h"
#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/launchurlscheme.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/run/executor.h"
#include "core/run/outcomereport.h"
#include "core/run/startup.h"
#include "core/terminalprompt.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "core/transferpolicies.h"
#include "desktop/browserregistration.h"
#include "server/launchrequest.h"
#include "server/proxy.h"

namespace {

void dropLeadingEmptyArgument(int& argc, char** argv)
{
    if (argc > 2 && argv[1][0] == '\0' && argv[2][0] != '\0')
        removeArgument(argc, argv, 1);
}

// Logs the arguments up to the first verbose switch, which takes effect; nothing is removed.
void logLaunchUrlArguments(LaunchParams& params, int argc, char** argv)
{
    const std::vector<std::string> masked = maskArguments(std::vector<std::string>(argv, argv + argc));
    const int last = std::min(applyFirstVerboseSwitch(params, argc, argv), argc - 1);
    for (int i = 0; i <= last; ++i)
        logMessage(quotedValue(masked[static_cast<size_t>(i)]) + "\n");
}

// Start-up read the URL, so that what the run shows, masks, hands over and carries out is the
// one URL. A path without an action passes start-up, never this step.
Outcome runLaunchUrl(LaunchParams& params, const RunLaunchUrl& launchUrl, int argc, char** argv)
{
    const std::string& url = launchUrl.text;
    if (isSecureLaunchUrl(url))
        params.storage.secureMode = 3;
    logLaunchUrlArguments(params, argc, argv);
    logPrintf("Launch this: %s\n", maskLaunchUrl(url).c_str());
    if (!launchUrl.reading.namesAction)
        return endsWithMessage(87,
                               formatMessage("Failed to initialize launch parameters.\n\nArguments incorrect: %s\n",
                                             maskLaunchUrl(url).c_str()),
                               Severity::kError, BoxRule::kAlways);
    return executeAction(&params);
}

// What the parse left to the run: the log lines and the launcher proxy's settling.
void applyCommandLineRequests(LaunchParams& params, const CommandLineRequests& requests)
{
    if (requests.logHttpsSettings)
        logHttpsSettings(params);
    switch (requests.launcherProxy) {
    case LauncherProxyStep::kFromSettings:
        configureLauncherProxy(&params, params.site.serverUrl);
        break;
    case LauncherProxyStep::kSystem:
        resolveSystemProxy(&params, params.site.serverUrl);
        applyProxyCredentialsFromEnv(&params);
        break;
    case LauncherProxyStep::kGiven:
        applyProxyCredentialsFromEnv(&params);
        break;
    case LauncherProxyStep::kNone:
        break;
    }
}

constexpr char kNoWayToAsk[] =
    "No user name or password was given, and there is neither a terminal nor a window to ask for them.\n"
    "Give them with -username and -password (or use -keyauth), or run the launcher at a terminal.\n";

// A console run asks at the terminal first; what is still missing then goes to the dialog,
// or to the terminal once more where no dialog can be shown. Input that has ended cannot
// answer: the run says so once instead of asking into nothing.
Outcome askMissingCredentials(LaunchParams& params)
{
    if (params.flags.consoleMode && consoleCanAnswer()) {
        std::string user = params.credentials.userName;
        std::string password = params.credentials.password;
        promptConsoleCredentials(params, user, password);
        if (!user.empty() && !password.empty())
            return goesOn();
    }
    if (!interaction().canShowDialogs(&params)) {
        if (!consoleCanAnswer())
            return endsWithMessage(2, kNoWayToAsk, Severity::kError, BoxRule::kAlways);
        std::string user;
        std::string password;
        promptConsoleCredentials(params, user, password);
        return params.credentials.userName.empty() || params.credentials.password.empty() ? endsWith(2) : goesOn();
    }
    return interaction().showAuthenticationDialog(params) == 1 ? goesOn() : endsWith(2);
}

Outcome runCommandLine(LaunchParams& params, int argc, char** argv)
{
    CommandLineRequests requests;
    const int result = parseCommandLine(params, argc, argv, requests);
    applyCommandLineRequests(params, requests);
    if (const char* name = commandLineErrorName(result)) {
        const Message text = "Failed to initialize launch parameters.\nArguments incorrect: " + ownWords(name) + "\n";
        logMessage(text);
        printMessage(stdout, text);
        showVersionAndUsage();
        return endsWith(87);
    }
    if (result == kCredentialsMissing) {
        if (Outcome outcome = askMissingCredentials(params); outcome.ends)
            return outcome;
    }
    if (params.flags.launchRequested) {
        if (Outcome outcome = requestLaunchParameters(&params); outcome.ends)
            return outcome;
    }
    return executeAction(&params);
}

Outcome dispatch(LaunchParams& params, const RunLaunchUrl& launchUrl, int& argc, char** argv)
{
    dropLeadingEmptyArgument(argc, argv);
    const bool isUrl = isLaunchUrl(launchUrl.text);
    // A launch URL is never taken for one of these switches, whatever words its query holds.
    if (!isUrl && argc > 1) {
        if (strstr(argv[1], "-register") != nullptr)
            return endsWith(registerBrowserSchemes());
        if (strstr(argv[1], "-startverboselogging") != nullptr)
            return endsWith(setPersistentVerboseLogging(params, 1));
        if (strstr(argv[1], "-stopverboselogging") != nullptr)
            return endsWith(setPersistentVerboseLogging(params, 0));
    }
    moveTransferVariablesAside();
    return isUrl ? runLaunchUrl(params, launchUrl, argc, argv) : runCommandLine(params, argc, argv);
}

}  // namespace

int runLauncher(const RunLaunchUrl& launchUrl, int argc, char** argv, LaunchParams& params)
{
    return endRun(params, dispatch(params, launchUrl, argc, argv));
}
