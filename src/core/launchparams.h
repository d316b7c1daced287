// The one launcher state record of the process, and the values derived from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <termios.h>
#include <vector>

#include "core/launchurlparams.h"
#include "core/records.h"
#include "core/versionnumber.h"

struct Transfer;

using Flag = uint16_t;

// Run flags (each starts 0, but for the HTTPS default of proxy schemes).
struct RunFlags {
    Flag verbose = 0;
    Flag debugVerbose = 0;
    Flag launchRequested = 0;
    Flag consoleMode = 0;
    Flag forwarded = 0;
    Flag launcherProxyResolved = 0;
    Flag autoRegisterTried = 0;
    Flag preferWebClient = 0;
    // Transfer policies: an unnamed proxy scheme counts as HTTPS; TLS legacy renegotiation.
    Flag httpsDefault = 1;
    Flag allowLegacyRenegotiation = 0;
};

// Where the site is.
struct SiteAddress {
    std::string serverScheme;
    Flag secureScheme = 0;
    Flag zemuiPath = 0;
    std::string serverHost;
    std::string serverPort;
    std::string serverUrl;
    // "scheme://host:port" of the site that the user named ("-url" or the launch URL): the only
    // place that the user's own credentials are sent to.
    std::string credentialOrigin;
    std::string tlsMarker;
    std::string siteUrl;
};

// What the run launches: the action, the runtime and its packages, the client's arguments and proxy.
struct LaunchValues {
    int32_t action = 0;
    std::string clientArguments;
    std::string joinedArguments;
    std::string expectedManifestMd5;
    std::string runtimeName;
    std::string clientProxy;
    // "-proxyurl": the client's proxy, chosen over ZEM_PROXY of the environment and the site's.
    std::string clientProxyOverride;
    std::string runtimePackageName;
    std::string platform = "linux-x64";
    std::string launcherPlatform = "linux-x64";
    std::string launcherPackageName;
};

// The launcher versions that the run compares, and the two gates.
struct Versions {
    VersionNumber requiredVersion;
    VersionNumber runningVersion;
    VersionNumber newestCachedVersion;
    VersionNumber encodingGateVersion = versionFrom("12.0.2");
    VersionNumber digestGateVersion = versionFrom("12.0.3.6798");
};

// The launcher's own proxy.
struct LauncherProxy {
    std::string proxyHost;
    std::string proxyPort;
    int64_t proxyType = 0;
    Flag launcherProxyFixed = 0;
    // The proxy in use came from a launch URL or a site reply, not from the user.
    Flag proxyNamedByLaunchUrl = 0;
    std::string proxyUser;
    std::string proxyPassword;
    std::string proxyHeaderAuth;
    std::vector<std::string> proxyHeaderLines;
    std::string urlLauncherProxy;
};

// What the user or the choosers selected.
struct Selections {
    std::string urlSelectProfileId;
    std::string urlSelectSessionId;
    NodeRecord chosenNode;
    SessionRecord chosenSharedSession;
    SessionRecord chosenSuspendedSession;
    NodeGroupRecord chosenNodeGroup;
    std::string profileId;
    std::string sessionId;
    std::string commandMacro;
    std::string selectedNodeId;
    std::string selectedNodeGroupId;
};

// The terminal attributes to restore after a password prompt.
struct TerminalState {
    Flag terminalSaved = 0;
    struct termios savedTerminal {};
};

// Who the user is to the site, and how that is told.
struct Credentials {
    Flag basicAuth = 0;
    Flag kerberosAuth = 0;
    Flag noAuthFirst = 0;
    Flag autoRegister = 0;
    Flag headerAuth = 0;
    std::string userName;
    std::string password;
    std::string credentialItem2;
    std::string credentialItem3;
    std::string credentialItem4;
    std::string apiKey;
    std::vector<std::string> apiKeys;
    std::string fullName;
    std::string email;
    std::string forbiddenReplyText;
    std::string headerAuthText;
    std::vector<std::string> headerAuthLines;
};

// Where things are: the program, the folders, the secure mode and the shortcut to write.
struct Storage {
    std::string programPath;
    // Where the run's relative paths are taken: its current folder at start, or for a run handed
    // over from another launcher, that one's (which changed folder to start it).
    std::string runFolder;
    std::string configFolder;
    std::string binaryStorageFolder;
    int32_t secureMode = 1;
    std::string installDir;
    std::string shortcutDestination;
    std::string shortcutExtraArguments;
    Flag shortcutScript = 0;
};

struct LaunchParams {
    // The run's HTTP transfer, owned by the start-up of the run; null where no transfer is made.
    Transfer* transfer = nullptr;
    RunFlags flags;
    LaunchUrlParams urlParams;
    SiteAddress site;
    LaunchValues launch;
    Versions versions;
    LauncherProxy proxy;
    Selections selections;
    TerminalState terminal;
    Credentials credentials;
    Storage storage;
};

LaunchParams& getLaunchParams();
void resetPlatformStrings(LaunchParams& params);
void cleanupLaunchParams(LaunchParams& params);
// A "zemsr12://" launch URL, or a secure mode from the policies or "seclaunch".
bool isSecureLaunch(const LaunchParams& params);
std::string getRuntimeRoot(const LaunchParams& params);
// How a server address shows its port: always (":0" when there is none), or only a port of 1
// or more.
enum class PortPart { kAlways, kWhenPositive };
// "scheme://host" and the port part, from `serverScheme`, `serverHost` and `serverPort`.
std::string getServerAddress(const LaunchParams& params, PortPart portPart);
// The site URL when the launch named one; else the server address, followed by "/zem" (or
// "/zemui" for a "D" launch URL) unless `bare` is set.
std::string getServerBaseUrl(const LaunchParams& params, Flag bare);
// `path` below the site's REST API: the site URL, when the launch named one, and "/api/"; else
// the server address and "/zem/api/".
std::string getServerApiUrl(const LaunchParams& params, const std::string& path,
                            PortPart portPart = PortPart::kAlways);
// The launch asks for no launcher version or for one at the encoding gate or later: its
// credential items are wrapped and its requests carry the user's authentication.
bool meetsEncodingGate(const LaunchParams& params);
std::string getReuseSessionId(const LaunchParams& params);
