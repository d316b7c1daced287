// The command line: "-action" with its options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LaunchParams;

// Results of parseCommandLine. Every code but 0 and 7 is reported by its name.
enum CommandLineResult {
    kCommandLineParsed = 0,
    kErrorUrl = 1,
    kErrorAction = 2,
    kErrorProfileId = 3,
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
    {kErrorProxyHostInvalid, "ERROR_PROXYHOST_INVALID"},
    {kErrorLauncherProxyHostInvalid, "ERROR_LAUNCHERPROXYHOST_INVALID"},
    {kErrorAutoregisterFullnameEmpty, "ERROR_AUTOREGISTER_FULLNAME_EMPTY"},
    {kErrorAutoregisterEmailEmpty, "ERROR_AUTOREGISTER_EMAIL_EMPTY"},
    {kErrorVersionEmpty, "ERROR_VERSION_EMPTY"},
};

// The action code of "-action" `word` for the prescan and the full parse alike; kActionUnknown
// for a word that is not an action. The full parse refuses the chooser words, which only
// launch URLs use.
int32_t actionCodeForWord(const std::vector<std::string>& arguments, const std::string& word);

// How the launcher proxy is settled once the command line is read.
enum class LauncherProxyStep {
    kNone,          // not reached: the parse ended before the server options
    kFromSettings,  // no "-launcherproxyurl": ZEMLAUNCHER_PROXY or the launch URL's choice
    kSystem,        // "system://": the desktop's proxy settings, then the environment's credentials
    kGiven,         // "direct://" or a proxy URL: only the environment's credentials
};

// What a command line asks of the run beyond the fields that the parse writes; the parse
// itself prints, prompts and changes nothing outside the state record.
struct CommandLineRequests {
    bool logHttpsSettings = false;
    LauncherProxyStep launcherProxy = LauncherProxyStep::kNone;
};

// The error name of a parse result; null for 0, 7 and codes the parse never gives.
const char* commandLineErrorName(int result);

// Before the self-update decision: rebuilds `joinedArguments` and, with "-action", records
// the early flags and the action code.
void prescanCommandLine(LaunchParams& params, int argc, char** argv);

// Fills the state record from the command line; a CommandLineResult. kCredentialsMissing
// leaves the asking to the caller. The run's HTTP handle and policies are the caller's too.
int parseCommandLine(LaunchParams& params, int argc, char** argv, CommandLineRequests& requests);

// The arguments after the program name.
std::vector<std::string> argvToVector(int argc, char** argv);

// The argument after the first one equal to `option`; empty when it is missing or last.
const std::string& getArgumentValue(const std::vector<std::string>& arguments, const char* option);

// The contents of every "[...]" item of a header list, in order.
std::vector<std::string> splitBracketList(const std::string& text);

// `apiKey` takes the whole text; with several keys split at ",", `apiKeys` holds them
// last to first, so the end of the list is the first key.
void setApiKeys(LaunchParams& params, const std::string& keys);
