/*
 * Writes a shortcut that starts the launcher, either as a bash script or as a desktop file.
 * writeShortcut resolves the destination into an absolute path, builds the launcher target and its
 * arguments, and refuses control characters before anything is written. The file is put in place
 * with mode 0700; a desktop file then goes through the trust step. Each refusal is logged, shown
 * in a message box through refuse, and its status returned.
 */
#include "desktop/shortcutfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/environment.h"
#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/texthelpers.h"
#include "desktop/privatefile.h"
#include "desktop/shortcutformat.h"
#include "desktop/shortcuttrust.h"

namespace {

constexpr int kNoFileStatus = 87;
const char kFolderRefusal[] = "Path provided is a folder not a file.  Cannot create a shortcut.\n";

// Every failure goes through here, so the user both sees it and finds it in the log, and the
// caller gets the status unchanged.
int refuse(int status, const Message& text)
{
    logMessage(text);
    interaction().showMessageBox(nullptr, 1, 0, 1, text);
    return status;
}

// Called only when the location starts with '~'. With HOME=/home/u, "~/a.desktop" becomes
// "/home/u/a.desktop", and "~a" becomes "/home/u/" + "a".
int expandHome(std::string& location)
{
    const char* home = getenv("HOME");
    if (home == nullptr)
        return refuse(2, formatMessage("Error %d: Unable to convert ~ to path for %s.\r\n ", 2, location.c_str()));
    std::string folder(home);
    if (location.rfind("~/", 0) != 0)
        addTrailingSlash(folder);
    location = folder + location.substr(1);
    return 0;
}

// A relative location lies in the run's folder, which a launcher handed the run names: it starts
// in a working folder of its own.
int prefixWorkingFolder(std::string& location, const std::string& runFolder)
{
    char folder[4096];
    // The current folder is asked for only when no run folder was given; a run folder is taken as
    // it stands.
    if (runFolder.empty() && getcwd(folder, sizeof folder) == nullptr) {
        const int error = errno;
        return refuse(error, formatMessage("Cannot get current directory because %d: %s\n", error, strerror(error)));
    }
    std::string prefix = runFolder.empty() ? std::string(folder) : runFolder;
    addTrailingSlash(prefix);
    location = prefix + location;
    return 0;
}

// The full path of the file to write, in `location`; 0 or the status of the refusal.
int resolveLocation(std::string& location, const std::string& runFolder)
{
    // A bare "~" or "." names a folder and is refused before any expansion.
    if (location == "~" || location == ".")
        return refuse(kNoFileStatus, kFolderRefusal);
    int status = location.rfind('~', 0) == 0 ? expandHome(location) : 0;
    if (status == 0 && location.rfind('/', 0) != 0)
        status = prefixWorkingFolder(location, runFolder);
    if (status != 0)
        return status;
    // A slash is always present by now, since the location is absolute or was given a prefix that
    // ends in one.
    const size_t slash = location.rfind('/');
    std::string folder = location.substr(0, slash);
    const std::string fileName = location.substr(slash + 1);
    // A location ending in '/' names a folder and is refused.
    if (fileName.empty())
        return refuse(kNoFileStatus, kFolderRefusal);
    // Only folders holding ".." go through realpath, which needs the folder to exist; all others
    // are kept as typed.
    if (folder.find("..") != std::string::npos) {
        char* resolved = realpath(folder.c_str(), nullptr);
        if (resolved == nullptr) {
            const int error = errno;
            return refuse(error, formatMessage("Failed to determine absolute path for %s (%d). Cannot create "
                                               "shortcut.\n",
                                               folder.c_str(), error));
        }
        folder = resolved;
        free(resolved);
    }
    addTrailingSlash(folder);
    location = folder + fileName;
    logPrintf("Location %s.\n", location.c_str());
    return 0;
}

// Puts the shortcut's text in place with mode 0700: 0, else the status of the reported failure
// (-1 when the mode cannot be set: the file is then not written either).
int writeShortcutFile(const std::string& location, const std::string& text, struct stat* written = nullptr)
{
    // replaceFile reports a positive errno on failure, and a negative status when the mode cannot
    // be set.
    const int status = replaceFile(location, text, 0700, written);
    if (status > 0)
        return refuse(status, formatMessage("Error %d: Unable to create file %s.\r\n ", status, location.c_str()));
    if (status < 0)
        return refuse(status, formatMessage("Unable to set the mode of file %s.\r\n ", location.c_str()));
    return 0;
}

int writeScript(std::string location, const std::string& target, const std::vector<std::string>& arguments)
{
    // The suffix test ignores case, so "run.SH" keeps its name; the location is a copy, so the
    // caller's path is unchanged.
    if (!hasExtension(location, ".sh"))
        location += ".sh";
    const int status = writeShortcutFile(location, shortcutScriptText(target, arguments));
    if (status == 0)
        logPrintf("Script file written (permisssions = %d)\n", status);
    return status;
}

int writeDesktopFile(const LaunchParams& params, std::string location, const std::string& target,
                     const std::vector<std::string>& arguments)
{
    if (!hasExtension(location, ".desktop"))
        location += ".desktop";
    const std::string targetFolder = shortcutTargetFolder(target);
    // The name is the file name with every ".desktop" removed, for example "/home/u/My.desktop" →
    // "My".
    std::string name = location.substr(static_cast<size_t>(findLastSlash(location) + 1));
    replaceAll(name, ".desktop", "");
    logDebug("Target %s.\n", target.c_str());
    logDebug("TargetFolder %s.\n", targetFolder.c_str());
    struct stat written {};
    if (const int status =
            writeShortcutFile(location, shortcutDesktopText(name, target, arguments, targetFolder), &written);
        status != 0)
        return status;
    logPrintf("Desktop file written\n");
    // The trust step gets the file status recorded by the write, and its outcome does not change
    // the 0 returned.
    trustDesktopFile(params, target, location, written);
    return 0;
}

}  // namespace

int writeShortcut(LaunchParams& params)
{
    logPrintf(params.storage.shortcutScript ? "Creating a launcher script file.\n" : "Creating a Desktop file.\n");
    std::string location = params.storage.shortcutDestination;
    if (const int status = resolveLocation(location, params.storage.runFolder); status != 0)
        return status;
    const std::string target = shortcutLauncherTarget(params);
    std::vector<std::string> arguments;
    const char* refusal = nullptr;
    // The target and the resolved path are checked first; arguments are built only when both pass.
    if (holdsControlCharacter(target) || holdsControlCharacter(location))
        refusal = "a path holds a control character";
    else
        shortcutArguments(params, arguments, refusal);
    if (refusal != nullptr)
        return refuse(kNoFileStatus, "Shortcut not created: " + ownWords(refusal) + ".\n");
    logDebug("Arguments %s.\n", maskArgumentsLine(arguments).c_str());
    if (params.storage.shortcutScript)
        return writeScript(location, target, arguments);
    return writeDesktopFile(params, location, target, arguments);
}
