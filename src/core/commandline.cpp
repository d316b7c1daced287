/*
 * Turns the launcher's command line into LaunchParams in two passes. prescanCommandLine runs first
 * and records what an early decision needs: the hand-over line, the verbose and on/off switches,
 * console mode, the action code and secure mode. parseCommandLine then parses fully in a fixed
 * order: the action word, the server URL with its proxy options, auto-registration, then
 * authentication. It stops at the first result other than kCommandLineParsed, and version queries
 * stop after the server options, filling CommandLineRequests along the way. Every option lookup
 * goes through findOption, so an option's value is never mistaken for an option.
 */
#include "core/commandline.h"

#include "core/actioncodes.h"
#include "core/arguments.h"
#include "core/files.h"
#include "core/launchparams.h"
#include "core/launchurl.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/proxyurl.h"
#include "core/texthelpers.h"

namespace {

// Returned by the action step when the parse goes on with the options.
constexpr int kParseGoesOn = -1;

// The first argument equal to `option` where an option may stand: an option's value is never
// taken for an option, whatever it looks like.
std::vector<std::string>::const_iterator findOption(const std::vector<std::string>& arguments, const char* option)
{
    // Steps over the value of each value-taking option. With
    // {"-password","-url","-action","launch"}, a search for "-url" skips "-url" as the password's
    // value and "launch" as the action's, and returns end().
    auto argument = arguments.begin();
    while (argument != arguments.end() && *argument != option) {
        const bool valueFollows = optionTakesValue(argument->c_str());
        ++argument;
        // The end check keeps a value-taking option in last place from stepping past end().
        if (valueFollows && argument != arguments.end())
            ++argument;
    }
    return argument;
}

bool hasArgument(const std::vector<std::string>& arguments, const char* option)
{
    return findOption(arguments, option) != arguments.end();
}

// "launcherversion", "cachedversion" and "serverlauncherdownloadurl" depend on the options:
// actionCodeForWord decides them.
struct ActionWord {
    const char* word;
    int32_t code;
};

// Word matching is exact and case-sensitive. Both passes use this table, but in the full parse the
// two chooser codes fall through to kErrorAction in applyQueryWord.
const ActionWord kActionWords[] = {
    {"launch", kActionLaunch},
    {"seclaunch", kActionPrescanSecureLaunch},
    {"resume", kActionResume},
    {"join", kActionJoin},
    {"cleanup", kActionCleanup},
    {"verify", kActionVerify},
    {"locallauncherversion", kActionCachedVersion},
    {"serverlauncherversion", kActionServerLauncherVersion},
    {"getlauncherpath", kActionLauncherPath},
    {"createshortcut", kActionCreateShortcut},
    {"secureextract", kActionSecureExtract},
    {"selectnode", kActionSelectNode},
    {"selectnodegroup", kActionSelectNodeGroup},
};

// Secure runs never hand over to a cached launcher: the decision before the full parse
// must already see them as secure.
bool isSecureActionWord(const std::string& word)
{
    return word == "seclaunch" || word == "secureextract";
}

// The arguments as one line for a cached launcher; arguments holding a blank are quoted.
std::string joinForHandOver(int argc, char** argv)
{
    std::string joined;
    // Starts at 1: the program name is not handed over. Only a space causes the double quotes, so
    // {"prog","-url","a b"} joins to: -url "a b".
    for (int i = 1; i < argc; ++i) {
        const std::string argument(argv[i]);
        if (!joined.empty())
            joined += " ";
        joined += argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"";
    }
    return joined;
}

void setIfNotEmpty(std::string& field, const std::string& value)
{
    // An absent or empty option keeps whatever the field already held.
    if (!value.empty())
        field = value;
}

int applyLaunchWord(LaunchParams& params, const std::vector<std::string>& arguments, bool secure)
{
    // Both "launch" and "seclaunch" store kActionLaunch; the secure one is told apart only by
    // secureMode 3.
    params.launch.action = kActionLaunch;
    params.flags.launchRequested = 1;
    if (secure)
        params.storage.secureMode = 3;
    const std::string& profileId = getArgumentValue(arguments, "-profileid");
    // The action, launch request and secure mode are already set when a missing -profileid returns
    // kErrorProfileId.
    if (profileId.empty())
        return kErrorProfileId;
    params.selections.profileId = profileId;
    setIfNotEmpty(params.selections.commandMacro, getArgumentValue(arguments, "-commandmacro"));
    setIfNotEmpty(params.selections.selectedNodeId, getArgumentValue(arguments, "-selectednodeid"));
    setIfNotEmpty(params.selections.selectedNodeGroupId, getArgumentValue(arguments, "-selectednodegroupid"));
    // -reuseid fills the same sessionId field that -sessionid fills for resume and join.
    setIfNotEmpty(params.selections.sessionId, getArgumentValue(arguments, "-reuseid"));
    return kParseGoesOn;
}

void applyCreateShortcutWord(LaunchParams& params, const std::vector<std::string>& arguments)
{
    params.launch.action = kActionCreateShortcut;
    setIfNotEmpty(params.selections.profileId, getArgumentValue(arguments, "-profileid"));
    setIfNotEmpty(params.storage.shortcutDestination, getArgumentValue(arguments, "-destination"));
    // Quoted as the shortcut writer splits this text, so each value stays one argument.
    for (const char* option : {"-commandmacro", "-selectednodegroupid", "-reuseid"}) {
        const std::string& value = getArgumentValue(arguments, option);
        // Appended, never reset here: -commandmacro "a b" adds " -commandmacro 'a b'", in the
        // order of this list rather than the command line's.
        if (!value.empty())
            params.storage.shortcutExtraArguments += std::string(" ") + option + " " + shellQuote(value);
    }
}

int applySecureExtractWord(LaunchParams& params, const std::vector<std::string>& arguments)
{
    params.launch.action = kActionSecureExtract;
    const std::string& runtime = getArgumentValue(arguments, "-runtime");
    // Secure extraction needs no -url: the kCommandLineParsed at the end stops the parse before
    // the server and authentication steps.
    if (runtime.empty())
        return kErrorVersionEmpty;
    params.launch.runtimeName = runtime;
    params.storage.secureMode = 3;
    std::string installDir = getArgumentValue(arguments, "-INSTALLDIR");
    trimLeft(installDir);
    trimRight(installDir);
    if (!installDir.empty()) {
        addTrailingSlash(installDir);
        // The extraction changes folder: the folder stays the one the user named.
        params.storage.installDir = absolutePath(installDir, params.storage.runFolder);
    }
    // The log shows the trimmed, slash-ended text as typed, not the absolute path stored above; an
    // empty one prints as empty.
    logPrintf("INSTALLDIR %s\n", installDir.c_str());
    setIfNotEmpty(params.launch.platform, getArgumentValue(arguments, "-plat"));
    logPrintf("DefaultPlatformStr %s\n", params.launch.platform.c_str());
    return kCommandLineParsed;
}

// The words that run a launch, a session or a site query, or make something; kParseGoesOn
// reads the options, another result ends the parse.
int applyRunWord(LaunchParams& params, CommandLineRequests& requests, const std::vector<std::string>& arguments,
                 int32_t code)
{
    // A code not handled here returns kErrorAction, which applyActionWord reads as the cue to try
    // applyQueryWord.
    switch (code) {
    case kActionLaunch:
    case kActionPrescanSecureLaunch:
        requests.logHttpsSettings = true;
        return applyLaunchWord(params, arguments, code == kActionPrescanSecureLaunch);
    case kActionResume:
    case kActionJoin:
        requests.logHttpsSettings = true;
        params.launch.action = code;
        params.flags.launchRequested = 1;
        setIfNotEmpty(params.selections.sessionId, getArgumentValue(arguments, "-sessionid"));
        return kParseGoesOn;
    case kActionVerify:
        requests.logHttpsSettings = true;
        params.launch.action = kActionVerify;
        return kParseGoesOn;
    case kActionCreateShortcut:
        applyCreateShortcutWord(params, arguments);
        return kParseGoesOn;
    case kActionSecureExtract:
        return applySecureExtractWord(params, arguments);
    default:
        return kErrorAction;
    }
}

// The words that need no launch: local queries end the parse, site queries read the options.
int applyQueryWord(LaunchParams& params, CommandLineRequests& requests, int32_t code)
{
    // Cleared for every code, including the unknown ones that end in kErrorAction.
    params.flags.launchRequested = 0;
    switch (code) {
    case kActionCleanup:
    case kActionCachedVersion:
    case kActionLauncherPath:
        params.launch.action = code;
        // Local queries end the parse: no -url or credentials are read for them.
        return kCommandLineParsed;
    case kActionServerLauncherVersion:
    case kActionLauncherDownloadUrl:
    case kActionLauncherDownload:
        requests.logHttpsSettings = true;
        params.launch.action = code;
        // Site queries go on to read -url; isVersionQuery makes them stop after the server
        // options.
        return kParseGoesOn;
    default:
        // The choosers are launch-URL paths only.
        params.launch.action = kActionUnknown;
        return kErrorAction;
    }
}

// Sets the action code; a result ends the parse, kParseGoesOn reads the options.
int applyActionWord(LaunchParams& params, CommandLineRequests& requests, const std::vector<std::string>& arguments,
                    const std::string& word)
{
    // An empty word, or "-action" in last place, lets the parse go on with the action left at
    // kActionUnknown, so it still needs -url and credentials.
    if (word.empty())
        return kParseGoesOn;
    const int32_t code = actionCodeForWord(arguments, word);
    const int result = applyRunWord(params, requests, arguments, code);
    return result == kErrorAction ? applyQueryWord(params, requests, code) : result;
}

void applyServerUrlOption(LaunchParams& params, const std::string& url)
{
    setServerUrl(params, url, "", "", "");
    applyDefaultServerPort(params);
}

int applyLauncherProxyOption(LaunchParams& params, CommandLineRequests& requests,
                             const std::vector<std::string>& arguments)
{
    const std::string& proxyUrl = getArgumentValue(arguments, "-launcherproxyurl");
    // No -launcherproxyurl: the proxy step is left to the settings.
    if (proxyUrl.empty()) {
        requests.launcherProxy = LauncherProxyStep::kFromSettings;
        return kCommandLineParsed;
    }
    const ProxyUrl proxy = interpretProxyUrl(proxyUrl, params.flags.httpsDefault);
    // Adopted before the host check, so params hold the proxy even when
    // kErrorLauncherProxyHostInvalid is returned.
    adoptProxyUrl(params, proxy);
    if (proxy.kind == ProxyUrlKind::kSystem) {
        requests.launcherProxy = LauncherProxyStep::kSystem;
        return kCommandLineParsed;
    }
    if (proxy.kind == ProxyUrlKind::kProxy && proxy.host.empty())
        return kErrorLauncherProxyHostInvalid;
    // Any other kind, including a proxy with a host, counts as given on the command line.
    requests.launcherProxy = LauncherProxyStep::kGiven;
    return kCommandLineParsed;
}

int applyClientProxyOption(LaunchParams& params, const std::vector<std::string>& arguments)
{
    std::string proxyUrl = getArgumentValue(arguments, "-proxyurl");
    if (proxyUrl.empty())
        return kCommandLineParsed;
    if (compareNoCase(proxyUrl.c_str(), "none") == 0)
        proxyUrl = "direct://";
    else if (compareNoCase(proxyUrl.c_str(), "http://") == 0 || compareNoCase(proxyUrl.c_str(), "https://") == 0)
        return kErrorProxyHostInvalid;
    params.launch.clientProxyOverride = proxyUrl;
    return kCommandLineParsed;
}

// Header lines carry credentials: the log shows their names only.
void takeHeaderLines(const std::string& text, const char* title, std::vector<std::string>& lines)
{
    // Cleared first, so the lines always match the latest text. The lines are kept unmasked; only
    // the log copy goes through maskHeaderLine.
    lines.clear();
    logMessage(ownWords(title));
    for (const std::string& line : splitBracketList(text)) {
        logMessage(quotedValue(maskHeaderLine(line)) + "\n");
        lines.push_back(line);
    }
}

void applyProxyHeaderOption(LaunchParams& params, const std::vector<std::string>& arguments)
{
    const std::string& headers = getArgumentValue(arguments, "-proxyheaderauth");
    if (headers.empty())
        return;
    params.proxy.proxyHeaderAuth = headers;
    takeHeaderLines(headers, "Proxy Header Auth List:\n", params.proxy.proxyHeaderLines);
}

int applyAutoRegisterOptions(LaunchParams& params, const std::vector<std::string>& arguments)
{
    // Runs only with -autoregister, which parseCommandLine sets, and never for a shortcut.
    if (!params.credentials.autoRegister || params.launch.action == kActionCreateShortcut)
        return kCommandLineParsed;
    const std::string& fullName = getArgumentValue(arguments, "-fullname");
    const std::string& email = getArgumentValue(arguments, "-email");
    setIfNotEmpty(params.credentials.fullName, fullName);
    setIfNotEmpty(params.credentials.email, email);
    // Name and e-mail go together: with -fullname "A" and no -email the result is
    // kErrorAutoregisterEmailEmpty, though fullName has already been stored.
    if (fullName.empty() && !email.empty())
        return kErrorAutoregisterFullnameEmpty;
    if (!fullName.empty() && email.empty())
        return kErrorAutoregisterEmailEmpty;
    return kCommandLineParsed;
}

// The server URL and the proxy options that follow it; a result other than 0 ends the parse.
int applyServerOptions(LaunchParams& params, CommandLineRequests& requests, const std::vector<std::string>& arguments)
{
    // "-url" with nothing behind it names no server: refused like a missing one.
    const std::string& url = getArgumentValue(arguments, "-url");
    if (url.empty())
        return kErrorUrl;
    applyServerUrlOption(params, url);
    // The steps run in order and the first result other than kCommandLineParsed ends them; proxy
    // headers are read only after both proxy URLs pass.
    int result = applyLauncherProxyOption(params, requests, arguments);
    if (result == kCommandLineParsed)
        result = applyClientProxyOption(params, arguments);
    if (result == kCommandLineParsed)
        applyProxyHeaderOption(params, arguments);
    return result;
}

// These site queries need no credentials: parseCommandLine returns right after the server options
// for them.
bool isVersionQuery(const LaunchParams& params)
{
    return params.launch.action == kActionServerLauncherVersion || params.launch.action == kActionLauncherDownloadUrl ||
           params.launch.action == kActionLauncherDownload;
}

int applyBasicCredentials(LaunchParams& params, const std::vector<std::string>& arguments)
{
    // Basic authentication is assumed and header authentication cleared before the values are
    // read.
    params.credentials.basicAuth = 1;
    params.credentials.headerAuth = 0;
    params.credentials.userName = getArgumentValue(arguments, "-username");
    params.credentials.password = getArgumentValue(arguments, "-password");
    // A shortcut may carry a user name without a password; with no user name it carries no basic
    // authentication.
    if (params.launch.action == kActionCreateShortcut) {
        if (params.credentials.userName.empty())
            params.credentials.basicAuth = 0;
        return kCommandLineParsed;
    }
    if (!params.credentials.userName.empty() && !params.credentials.password.empty())
        return kCommandLineParsed;
    // Any other action needs both values; an empty one gives kCredentialsMissing.
    return kCredentialsMissing;
}

int applyAuthentication(LaunchParams& params, const std::vector<std::string>& arguments)
{
    // Priority: API keys (from -keyauth or already held), then -headerauth, then the Kerberos
    // flag, then user name and password. A present but empty -keyauth or -headerauth still ends
    // here and changes no flag.
    if (hasArgument(arguments, "-keyauth") || !params.credentials.apiKey.empty()) {
        const std::string& keys = getArgumentValue(arguments, "-keyauth");
        if (!keys.empty()) {
            params.credentials.basicAuth = 0;
            params.credentials.headerAuth = 0;
            setApiKeys(params, keys);
        }
        return kCommandLineParsed;
    }
    if (hasArgument(arguments, "-headerauth")) {
        const std::string& headers = getArgumentValue(arguments, "-headerauth");
        if (!headers.empty()) {
            params.credentials.basicAuth = 0;
            params.credentials.headerAuth = 1;
            params.credentials.headerAuthText = headers;
            takeHeaderLines(headers, "Header Auth List:\n", params.credentials.headerAuthLines);
        }
        return kCommandLineParsed;
    }
    // kerberosAuth is not set by parseCommandLine; prescanCommandLine sets it from -k.
    if (params.credentials.kerberosAuth) {
        params.credentials.basicAuth = 0;
        params.credentials.headerAuth = 0;
        return kCommandLineParsed;
    }
    return applyBasicCredentials(params, arguments);
}

}  // namespace

const char* commandLineErrorName(int result)
{
    for (const CommandLineError& error : kCommandLineErrors) {
        if (error.result == result)
            return error.name;
    }
    // nullptr when no entry carries the result.
    return nullptr;
}

int32_t actionCodeForWord(const std::vector<std::string>& arguments, const std::string& word)
{
    // "cachedversion" with -url gives kActionServerLauncherVersion, "launcherversion" alone gives
    // kActionCachedVersion. "-get" takes no value, so it counts wherever an option may stand.
    if (word == "launcherversion" || word == "cachedversion")
        return hasArgument(arguments, "-url") ? kActionServerLauncherVersion : kActionCachedVersion;
    if (word == "serverlauncherdownloadurl")
        return hasArgument(arguments, "-get") ? kActionLauncherDownload : kActionLauncherDownloadUrl;
    for (const ActionWord& entry : kActionWords) {
        if (word == entry.word)
            return entry.code;
    }
    // Unknown or empty words give kActionUnknown.
    return kActionUnknown;
}

void prescanCommandLine(LaunchParams& params, int argc, char** argv)
{
    resetPlatformStrings(params);
    // The hand-over line is made before the -action check, so it exists even when the rest of the
    // prescan is skipped.
    if (argc >= 2)
        params.launch.joinedArguments = joinForHandOver(argc, argv);
    const std::vector<std::string> arguments = argvToVector(argc, argv);
    if (!hasArgument(arguments, "-action"))
        return;
    // The switches here are only ever set to 1, never cleared; -v and -dv count only where an
    // option may stand.
    if (hasArgument(arguments, "-v"))
        params.flags.verbose = 1;
    if (hasArgument(arguments, "-dv")) {
        params.flags.debugVerbose = 1;
        params.flags.verbose = 1;
    }
    // References into params let one loop set each flag its option names.
    const struct {
        const char* option;
        Flag& flag;
    } flagOptions[] = {
        {"-web", params.flags.preferWebClient},
        {"-script", params.storage.shortcutScript},
        {"-k", params.credentials.kerberosAuth},
        {"-na", params.credentials.noAuthFirst},
        {"-autoregister", params.credentials.autoRegister},
    };
    for (const auto& entry : flagOptions) {
        if (hasArgument(arguments, entry.option))
            entry.flag = 1;
    }
    params.flags.consoleMode = hasArgument(arguments, "-gui") ? 0 : 1;
    const std::string& word = getArgumentValue(arguments, "-action");
    // May store a chooser code or kActionUnknown; the full parse decides whether those are
    // refused.
    params.launch.action = actionCodeForWord(arguments, word);
    if (isSecureActionWord(word))
        params.storage.secureMode = 3;
}

int parseCommandLine(LaunchParams& params, int argc, char** argv, CommandLineRequests& requests)
{
    resetPlatformStrings(params);
    // Reset so a command line without -action leaves kActionUnknown, whatever the prescan stored.
    params.launch.action = kActionUnknown;
    const std::vector<std::string> arguments = argvToVector(argc, argv);
    if (!hasArgument(arguments, "-action"))
        return kErrorAction;
    params.flags.consoleMode = hasArgument(arguments, "-gui") ? 0 : 1;
    // Unlike the prescan, this sets autoRegister both ways.
    params.credentials.autoRegister = hasArgument(arguments, "-autoregister") ? 1 : 0;

    const int actionResult = applyActionWord(params, requests, arguments, getArgumentValue(arguments, "-action"));
    if (actionResult != kParseGoesOn)
        return actionResult;
    // A shortcut may be made without a server; every other action needs one.
    const bool hasUrl = hasArgument(arguments, "-url");
    if (!hasUrl && params.launch.action != kActionCreateShortcut)
        return kErrorUrl;
    if (hasUrl) {
        int result = applyServerOptions(params, requests, arguments);
        // Version queries return here, so they skip auto-registration and authentication.
        if (result != kCommandLineParsed || isVersionQuery(params))
            return result;
        result = applyAutoRegisterOptions(params, arguments);
        if (result != kCommandLineParsed)
            return result;
    }
    // Reached with or without -url; a shortcut without a server still reads its credentials.
    return applyAuthentication(params, arguments);
}

std::vector<std::string> argvToVector(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // argv[0], the program name, is left out, so index 0 of the vector is the first real argument.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

const std::string& getArgumentValue(const std::vector<std::string>& arguments, const char* option)
{
    // The reference stays valid only as long as `arguments`; the static empty string covers a
    // missing option and one in last place. Only the first occurrence counts.
    static const std::string kEmpty;
    const auto found = findOption(arguments, option);
    if (found == arguments.end() || found + 1 == arguments.end())
        return kEmpty;
    return *(found + 1);
}

// Scanned by hand: the library's regular expressions recurse once per character and
// overflow the stack on a long header value.
std::vector<std::string> splitBracketList(const std::string& text)
{
    std::vector<std::string> items;
    // Example: "x[a][]y[b[c]" gives {"a","c"}: text outside brackets is ignored, "[]" adds
    // nothing, "[b" gives way to "[c", and an unclosed last "[" is dropped.
    size_t open = text.find('[');
    while (open != std::string::npos) {
        const size_t close = text.find_first_of("[]", open + 1);
        if (close == std::string::npos)
            break;
        if (text[close] == '[') {
            open = close;  // an item never holds a bracket: the inner one may start the next
            continue;
        }
        if (close > open + 1)
            items.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('[', close + 1);
    }
    return items;
}

void setApiKeys(LaunchParams& params, const std::string& keys)
{
    // apiKey always holds the whole text; apiKeys is emptied and refilled only when there is a
    // comma.
    params.credentials.apiKeys.clear();
    params.credentials.apiKey = keys;
    if (keys.find(',') == std::string::npos)
        return;
    const std::vector<std::string> pieces = split(keys, ",");
    // Pieces go in back to front and empty ones are skipped: if split gives {"k1","","k2"},
    // apiKeys becomes {"k2","k1"}.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        if (!piece->empty())
            params.credentials.apiKeys.push_back(*piece);
    }
}
