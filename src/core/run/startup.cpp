#include "core/run/startup.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/arguments.h"
#include "core/commandline.h"
#include "core/environment.h"
#include "core/files.h"
#include "core/launchparams.h"
#include "core/launchurl.h"
#include "core/launchurlscheme.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/policies.h"
#include "core/run/dispatcher.h"
#include "core/run/handover.h"
#include "core/run/outcomereport.h"
#include "core/run/selfupdate.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "core/transferpolicies.h"
#include "core/usage.h"
#include "core/version.h"
#include "desktop/desktopinteraction.h"
#include "desktop/dialogloader.h"
#include "desktop/guistate.h"
#include "runtime/storagefolders.h"
#include "server/transfer.h"

namespace {

const char kLogRule[] = "===============================\n";
constexpr int kStartFolderGoneStatus = 2;

int secureModeFromPolicy(const std::string& value)
{
    if (compareNoCase(value.c_str(), "Force") == 0)
        return 3;
    if (compareNoCase(value.c_str(), "DefaultSecure") == 0)
        return 2;
    return 1;
}

std::string trimmedPolicy(const char* key, bool& present)
{
    std::string value;
    present = getPolicyString(key, value) > 0;
    trimLeft(value);
    trimRight(value);
    return value;
}

// A folder policy's own text with its %NAME% references replaced. The home folder that stands in
// for a missing or blank policy is a path as it is: a home named with "%" would read as references.
std::string expandedPolicy(const std::string& value)
{
    const std::string expanded = expandEnvironmentVariables(value.c_str());
    return compareNoCase(expanded.c_str(), value.c_str()) != 0 ? expanded : value;
}

void readFolderPolicies(LaunchParams& params)
{
    bool present = false;
    std::string value;
    getPolicyString("SecureLaunchFolderOnly", value);
    params.storage.secureMode = secureModeFromPolicy(value);

    value = trimmedPolicy("INSTALLDIR", present);
    params.storage.installDir = present ? value : "/opt/zem/runtimes/";
    addTrailingSlash(params.storage.installDir);

    value = trimmedPolicy("BinaryStorageFolder", present);
    if (!present)
        params.storage.binaryStorageFolder = homeDir() + ".zemc-webcache";
    else
        params.storage.binaryStorageFolder = value.empty() ? homeDir() : expandedPolicy(value);
    addTrailingSlash(params.storage.binaryStorageFolder);

    // A home folder ends with "/" already; without one the folder lies where the run started.
    value = trimmedPolicy("ConfigStorageFolder", present);
    params.storage.configFolder = value.empty() ? homeDir() : expandedPolicy(value);
    if (!value.empty())
        addTrailingSlash(params.storage.configFolder);
    params.storage.configFolder += ".zemc-webcache/";
}

bool namesSameFile(const std::string& a, const char* b)
{
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b, &second) == 0 && isSameFile(first, second);
}

// The running launcher's own file: a bare name started through PATH does not lie in the
// current folder, so the kernel's link is the authority when the two disagree.
std::string findProgramPath(int argc, char** argv, const std::string& folder)
{
    std::string path;
    if (argc < 1 || argv[0] == nullptr)
        path = folder + "/zemlauncher";
    else if (strchr(argv[0], '/') != nullptr)
        path = argv[0];
    else
        path = folder + "/" + argv[0];
    if (namesSameFile(path, "/proc/self/exe"))
        return path;
    char link[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
    if (length <= 0)
        return path;
    return std::string(link, static_cast<size_t>(length));
}

// The arguments that stand where an option may. GTK takes its own options (a display, modules
// to load) from these alone, never from a value.
std::vector<char*> optionArguments(int argc, char** argv)
{
    std::vector<char*> options;
    for (int i = 0; i < argc; i = nextOptionIndex(argv, i))
        options.push_back(argv[i]);
    options.push_back(nullptr);
    return options;
}

void initialiseGui(int argc, char** argv)
{
    std::vector<char*> options = optionArguments(argc, argv);
    const int count = static_cast<int>(options.size()) - 1;
    for (int i = 0; i < count; ++i) {
        if (compareNoCase(options[static_cast<size_t>(i)], "-nogui") == 0) {
            guiAvailable = 0;
            return;
        }
    }
    if (displayMayOpen(count, options.data())) {
        guiAvailable = loadedDialogs().initialise(count, options.data()) ? 1 : 0;
    } else {
        // GTK would find no display; its start-up would still have taken the user's locale.
        setlocale(LC_ALL, "");
        guiAvailable = 0;
    }
    if (!guiAvailable)
        logPrintf("Could not initialize GTK resources.   Will attempt to continue in silent mode.\n");
}

// Relative paths mean what they meant where the user started the run. A launcher that a run
// handed over starts in another folder and is told the run's; what it starts in turn is not.
std::string findRunFolder(int argc, char** argv, const std::string& startFolder)
{
    const char* named = getenv(kRunFolderVariable);
    const std::string handedOver = named != nullptr ? named : "";
    unsetenv(kRunFolderVariable);
    if (argc >= 2 && strncmp(argv[1], "--", 2) == 0 && !handedOver.empty() && handedOver.front() == '/')
        return handedOver;
    return startFolder;
}

}  // namespace

Outcome anchorRelativeFolders(LaunchParams& params, int startFolderError)
{
    Storage& storage = params.storage;
    for (std::string* folder : {&storage.configFolder, &storage.binaryStorageFolder, &storage.installDir}) {
        *folder = absolutePath(*folder, storage.runFolder);
        if (folder->empty() || folder->front() != '/')
            return endsWithMessage(kStartFolderGoneStatus,
                                   formatMessage("The current folder is gone (%s), so the relative folder %s cannot "
                                                 "be found: start the launcher in a folder that exists.\n",
                                                 strerror(startFolderError), folder->c_str()),
                                   Severity::kError, BoxRule::kAlways);
    }
    launcherLog().path = absolutePath(launcherLog().path, storage.runFolder);
    return goesOn();
}

namespace {

void readVerboseMarkers(LaunchParams& params)
{
    if (params.flags.verbose)
        return;
    if (fileExists((params.storage.configFolder + ".zemlauncher-verbose").c_str()))
        params.flags.verbose = 1;
    if (fileExists((params.storage.configFolder + ".zemlauncher-debugverbose").c_str())) {
        params.flags.verbose = 1;
        params.flags.debugVerbose = 1;
    }
}

void writeStartHeader()
{
    std::string pid;
    formatString(pid, "%08d", static_cast<int>(getpid()));
    formatString(launcherLog().prefix, "[%s::%%timestamp%%]", pid.c_str());

    const time_t now = time(nullptr);
    struct tm local {};
    char buffer[64] = "";
    std::string when;
    if (localtime_r(&now, &local) != nullptr && asctime_r(&local, buffer) != nullptr)
        when = buffer;
    if (when.empty())
        when = "Today";
    replaceAll(when, "\n", "");
    replaceAll(when, "\r", "");
    std::string header;
    formatString(header, "%s Starting pid [%s] at %s\n%s", ZEM_PRODUCT_NAME, pid.c_str(), when.c_str(), kLogRule);
    launcherLog().write(header.c_str());
}

// A launch URL, also as a run hands it over: behind the forward marker.
bool isLaunchUrlArgument(const char* argument)
{
    return isLaunchUrl(strncmp(argument, "--", 2) == 0 ? argument + 2 : argument);
}

void takeForwardMarker(LaunchParams& params, int& argc, char** argv)
{
    if (argc < 2 || strncmp(argv[1], "--", 2) != 0)
        return;
    if (argv[1][2] == '\0')
        removeArgument(argc, argv, 1);
    else
        argv[1] += 2;
    params.flags.forwarded = 1;
}

void takeVerboseSwitch(LaunchParams& params, int& argc, char** argv)
{
    const int index = applyFirstVerboseSwitch(params, argc, argv);
    if (index < argc)
        removeArgument(argc, argv, index);
}

std::string joinArguments(int argc, char** argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '\0')
            continue;
        if (!joined.empty())
            joined += "%20";
        joined += argv[i];
    }
    replaceAll(joined, " ", "%20");
    return joined;
}

void clearServerFields(LaunchParams& params)
{
    params.site.zemuiPath = 0;
    params.site.serverUrl.clear();
    params.site.credentialOrigin.clear();
    params.site.serverScheme.clear();
    params.site.tlsMarker.clear();
    params.site.serverHost.clear();
    params.site.serverPort.clear();
    params.launch.joinedArguments.clear();
}

// The run's one launch URL, read before any line quotes it: what the run logs is masked with its
// secrets from the first line on. Arguments that are no launch URL are pre-scanned as a command line.
RunLaunchUrl readRunArguments(LaunchParams& params, int argc, char** argv)
{
    RunLaunchUrl launchUrl{joinArguments(argc, argv), {}};
    params.flags.launchRequested = 0;
    readTransferPolicies(params);
    resetPlatformStrings(params);
    launchUrl.reading = readLaunchUrl(params, launchUrl.text);
    if (launchUrl.reading.accepted) {
        params.flags.launchRequested = 1;
    } else {
        clearServerFields(params);
        prescanCommandLine(params, argc, argv);
    }
    return launchUrl;
}

// From the self-update decision to the end of the dispatch, with the run's transfer attached.
int startRun(LaunchParams& params, Transfer& transfer, const RunLaunchUrl& launchUrl, int argc, char** argv)
{
    // A command line makes no transfer before the dispatcher: the self-update decision
    // fetches only for a launch URL.
    if (!params.flags.launchRequested)
        params.transfer = nullptr;
    if (!params.flags.forwarded) {
        // The decision may take a cached version for the required one; a launch URL run that goes
        // on here keeps the version its URL requires.
        const VersionNumber required = params.versions.requiredVersion;
        int status = 0;
        if (!decideSelfUpdate(params, argc, argv, status))
            return status;
        if (isLaunchUrl(launchUrl.text))
            params.versions.requiredVersion = required;
        params.flags.forwarded = 1;
    }
    params.transfer = &transfer;
    return runLauncher(launchUrl, argc, argv, params);
}

// One handle serves every request of the run, so connections and TLS sessions are set up once.
int runWithTransfer(LaunchParams& params, const RunLaunchUrl& launchUrl, int argc, char** argv)
{
    Transfer transfer;
    if (transfer.handle == nullptr) {
        printMessage(stdout, "Error: Failed to Initialize libcurl.");
        return 87;
    }
    params.transfer = &transfer;
    const int status = startRun(params, transfer, launchUrl, argc, argv);
    params.transfer = nullptr;
    return status;
}

constexpr char kVersionLine[] = ZEM_PRODUCT_NAME " Version " ZEM_VERSION "\n";

}  // namespace

void showVersionAndUsage()
{
    getLaunchParams();
    Message text = kVersionLine;
    if (getPolicyInt("ZEMLauncherShowUsage", 1) != 0)
        text += ownWords(kUsageText);
    printMessage(stdout, text);
}

int launcherMain(int argc, char** argv)
{
    setInteraction(desktopInteraction());
    setLogFolderOpener(openLogFolder);
    LaunchParams& params = getLaunchParams();
    params.storage.programPath.clear();
    readFolderPolicies(params);
    const std::string folder = currentFolder();
    const int folderError = folder.empty() ? errno : 0;
    const std::string programPath = findProgramPath(argc, argv, folder);
    initialiseGui(argc, argv);

    if (argc < 2) {
        showVersionAndUsage();
        return 1;
    }
    // A launch URL is a launch URL first, whatever words its query holds.
    if (!isLaunchUrlArgument(argv[1]) && strstr(argv[1], "-version") != nullptr) {
        printMessage(stdout, kVersionLine);
        return endRun(params, endsWith(0));
    }
    params.storage.programPath = programPath;
    params.storage.runFolder = findRunFolder(argc, argv, folder);

    if (const Outcome anchored = anchorRelativeFolders(params, folderError); anchored.ends)
        return endRun(params, anchored);
    // The markers count only in a config folder that passed its judgement: whoever else could
    // write there could switch on the trace of the user's secrets.
    if (const Outcome folders = ensureStorageFolders(params, 0, ""); folders.ends)
        return endRun(params, folders);
    readVerboseMarkers(params);
    writeStartHeader();
    logMessage(Message(kVersionLine) + "\n");

    takeForwardMarker(params, argc, argv);
    takeVerboseSwitch(params, argc, argv);
    if (params.flags.verbose && launcherLog().level != 0)
        launcherLog().level = 10;
    const RunLaunchUrl launchUrl = readRunArguments(params, argc, argv);
    logPrintf("Arguments: %s\n", maskArgumentsLine(std::vector<std::string>(argv, argv + argc)).c_str());
    // A launcher the run was handed over to shows nothing the run that started it showed.
    if (!params.flags.forwarded)
        announceLaunchUrl(params, launchUrl.reading);
    return runWithTransfer(params, launchUrl, argc, argv);
}
