// The command line: "-action" with its options.
#pragma once

#include <string>
#include <vector>

struct LaunchParams;

// Results of parseCommandLine. Every code but 0 and 7 is reported by its name.
enum CommandLineResult {
    kCommandLineParsed = 0,
    kErrorUrl = 1,
    kErrorAction = 2,
    kErrorProfileId = 3,
    kErrorCurl = 5,
    kCredentialsMissing = 7,
    kErrorProxyHostInvalid = 12,
    kErrorLauncherProxyHostInvalid = 13,
    kErrorAutoregisterFullnameEmpty = 14,
    kErrorAutoregisterEmailEmpty = 15,
    kErrorVersionEmpty = 16,
};

struct CommandLineError {
    int result;
    const char* name;
};

inline constexpr CommandLineError kCommandLineErrors[] = {
    {kErrorUrl, "ERROR_URL"},
    {kErrorAction, "ERROR_ACTION"},
    {kErrorProfileId, "ERROR_PROFILEID"},
    {kErrorCurl, "ERROR_CURL"},
    {kErrorProxyHostInvalid, "ERROR_PROXYHOST_INVALID"},
    {kErrorLauncherProxyHostInvalid, "ERROR_LAUNCHERPROXYHOST_INVALID"},
    {kErrorAutoregisterFullnameEmpty, "ERROR_AUTOREGISTER_FULLNAME_EMPTY"},
    {kErrorAutoregisterEmailEmpty, "ERROR_AUTOREGISTER_EMAIL_EMPTY"},
    {kErrorVersionEmpty, "ERROR_VERSION_EMPTY"},
};

// The error name of a parse result; null for 0, 7 and codes the parse never gives.
const char* commandLineErrorName(int result);

// Before the self-update decision: rebuilds `joinedArguments` and, with "-action", records
// the early flags and the action code.
void prescanCommandLine(LaunchParams& params, int argc, char** argv);

// Fills the state record from the command line; a CommandLineResult.
int parseCommandLine(LaunchParams& params, int argc, char** argv);

// The arguments after the program name.
std::vector<std::string> argvToVector(int argc, char** argv);

// The argument after the first one equal to `option`; empty when it is missing or last.
const std::string& getArgumentValue(const std::vector<std::string>& arguments, const char* option);

// The contents of every "[...]" item of a header list, in order.
std::vector<std::string> splitBracketList(const std::string& text);

// `apiKey` takes the whole text; with several keys split at ",", `apiKeys` holds them
// last to first, so the end of the list is the first key.
void setApiKeys(LaunchParams& params, const std::string& keys);

// Asks at the terminal for the empty ones (the password without echo) and stores both.
void promptConsoleCredentials(LaunchParams& params, std::string& userName, std::string& password);
