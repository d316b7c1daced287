/*
 * Finds the launcher executable a shortcut should start, and marks a freshly written desktop file
 * trusted by running a helper script on it. The helper's text comes from the file beside the
 * launcher when that file and its folders pass the ownership check, else from the built-in script.
 * That text is written to a new private file in the config folder, run with the desktop file's
 * path as its only argument, and then removed unless ZEMLAUNCHER_KEEPHELPERSCRIPT is set. Before
 * the run, the desktop file's folder must be one no other user can change, and the path must still
 * name the file this run wrote.
 */
#include "desktop/shortcuttrust.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/environment.h"
#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/process.h"
#include "core/texthelpers.h"
#include "desktop/shortcutformat.h"
#include "runtime/fileblocks.h"
#include "runtime/folderowner.h"

namespace {

std::string parentLauncher()
{
    // 32 bytes hold "/proc/", any int pid, "/exe" and the terminator.
    char link[32];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getppid()));
    char path[4096];
    // readlink writes no terminating null, so one byte is kept free for the terminator set below.
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) {
        logPrintf("Unable to determine base Launcher path to create desktop file - readlink fail.\n");
        return "";
    }
    path[length] = '\0';
    logDebug("Looking for Base launcher through parent pid->%d path->%s\n", static_cast<int>(getppid()), path);
    logDebug("DEBUG:Found parent (len %d parent %s)\n", static_cast<int>(length), path);
    const std::string candidate(path);
    const int slash = findLastSlash(candidate);
    if (slash < 0) {
        logPrintf("Unable to determine base Launcher path to create desktop file - parent relative path.\n");
        return "";
    }
    // Only a parent whose last path component is the launcher's file name, compared without case,
    // counts. A run started by any other program gets empty, and the caller falls back.
    if (compareNoCase(candidate.c_str() + slash + 1, "zemlauncher") != 0) {
        logPrintf("Unable to determine base Launcher path to create desktop file - parent not zemlauncher.\n");
        return "";
    }
    return candidate;
}

// Only letters, digits, ".", "_" and "-" of a profile id reach a file name.
std::string fileNameSafe(const std::string& text)
{
    std::string safe;
    for (const char c : text)
        safe += (isalnum(static_cast<unsigned char>(c)) || strchr("._-", c) != nullptr) ? c : '_';
    return safe;
}

const char kHelperName[] = "zemdesktophelper.sh";

std::string folderOf(const std::string& path)
{
    const int slash = findLastSlash(path);
    // "/usr" gives "/", and "/opt/x/tool" gives "/opt/x".
    return slash <= 0 ? std::string("/") : path.substr(0, static_cast<size_t>(slash));
}

// The helper beside the launcher, when it and every folder on its path are the user's or root's
// alone (its bytes read from the descriptor judged, so that a swap after the check changes
// nothing); else the built-in one, with the reason logged.
std::string helperText(const std::string& target)
{
    const int slash = findLastSlash(target);
    // A target without a slash has no folder to look in, so the built-in script is used.
    if (slash < 0)
        return kDesktopHelperScript;
    const std::string path = target.substr(0, static_cast<size_t>(slash) + 1) + kHelperName;
    FolderCheck check;
    const int fd = openCheckedFile(folderOf(target), kHelperName, check);
    // Only a helper that is absent falls back quietly; any other refusal is logged with its reason
    // below.
    if (fd < 0 && check.error == ENOENT) {
        logPrintf("No zemdesktophelper.sh found.\n");
        return kDesktopHelperScript;
    }
    if (fd >= 0) {
        std::string text;
        const BlockRead read = readDescriptorBlocks(fd, [&text](const char* block, size_t length) {
            text.append(block, length);
            return true;
        });
        close(fd);
        // A read that stops early leaves fd valid but not kDone, and is reported as "cannot be
        // read".
        if (read == BlockRead::kDone) {
            logPrintf("Desktop helper script %s is used.\n", path.c_str());
            return text;
        }
    }
    const Message reason = fd < 0 ? folderRefusalReason(check) : Message("cannot be read");
    logMessage(formatMessage("Not running %s: it ", path.c_str()) + reason + ". The built-in helper runs instead.\n");
    return kDesktopHelperScript;
}

// A fresh private copy of the helper; an existing file of that name is never used. Empty on failure.
std::string writeHelperCopy(const LaunchParams& params, const std::string& text)
{
    std::string path = params.storage.configFolder;
    if (!path.empty())
        addTrailingSlash(path);
    // The sanitized profile id and this process's id make the name, so runs at the same time
    // differ. An empty config folder leaves a bare name in the current folder.
    appendFormat(path, "zemdesktophelper-%s_%d.sh", fileNameSafe(params.selections.profileId).c_str(),
                 static_cast<int>(getpid()));
    // O_EXCL with O_NOFOLLOW makes the open fail on any existing entry, a link included, rather
    // than reuse it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        logPrintf("Failed to open script helper file %s. %d\n", path.c_str(), errno);
        return "";
    }
    // fchmod sets 0700 even where the umask cleared bits of the creation mode. On a failed write
    // or close, the partial file is removed.
    const bool written = fchmod(fd, 0700) == 0 && writeAll(fd, text);
    if (close(fd) != 0 || !written) {
        logPrintf("Failed to write script helper file %s. %d\n", path.c_str(), errno);
        unlink(path.c_str());
        return "";
    }
    return path;
}

// The helper changes the mode of whatever the path names: only a folder that no other user can
// change keeps it naming the file the run wrote.
bool inFolderOfTheUsers(const std::string& location)
{
    const std::string folder = folderOf(location);
    FolderCheck check;
    // Only the verdict matters here, so the descriptor is closed at once.
    const int fd = openCheckedFolder(folder, FolderRole::kConfigFolder, check);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    logMessage(formatMessage("Not marking %s trusted: its folder %s ", location.c_str(), folder.c_str()) +
               folderRefusalReason(check) + ".\n");
    return false;
}

bool stillTheWrittenFile(const std::string& location, const struct stat& written)
{
    struct stat now {};
    // lstat does not follow links, so a link now at the path fails S_ISREG. isSameFile compares
    // against the stat taken when the file was written.
    if (lstat(location.c_str(), &now) == 0 && S_ISREG(now.st_mode) && isSameFile(now, written))
        return true;
    logPrintf("Not marking %s trusted: it is no longer the file this run wrote.\n", location.c_str());
    return false;
}

}  // namespace

std::string shortcutLauncherTarget(const LaunchParams& params)
{
    std::string target;
    // Only a run that was handed over looks at its parent and then the environment variable.
    // Otherwise, or when both give nothing, this program's own path is used.
    if (params.flags.forwarded) {
        target = parentLauncher();
        if (target.empty()) {
            logPrintf("Looking for base Launcher in ZEMLAUNCHER_BASE variable.\n");
            target = getEnv("ZEMLAUNCHER_BASE");
        }
    }
    if (target.empty()) {
        target = params.storage.programPath;
        logPrintf("App Target switched to binary path %s)\n", target.c_str());
    }
    if (target.empty())
        return target;
    // When realpath fails, for instance because the path no longer exists, the unresolved target
    // is kept.
    if (char* resolved = realpath(target.c_str(), nullptr)) {
        target = resolved;
        free(resolved);
        logPrintf("Converting App Target to realpath %s)\n", target.c_str());
    }
    return target;
}

void trustDesktopFile(const LaunchParams& params, const std::string& target, const std::string& location,
                      const struct stat& written)
{
    if (!inFolderOfTheUsers(location))
        return;
    const std::string helper = writeHelperCopy(params, helperText(target));
    if (helper.empty())
        return;
    // The identity check comes after the helper copy is written, just before the run, so it sees
    // the path as the helper will get it.
    if (stillTheWrittenFile(location, written)) {
        logPrintf("Running desktop helper script %s \"%s\"\n", helper.c_str(), location.c_str());
        std::string output;
        const int status = runProgram({helper, location}, &output);
        logPrintf("Desktop helper script ended with status %d: %s\n", status, output.c_str());
    }
    // The copy is removed even when the identity check failed and it never ran, unless the
    // variable is set to any value.
    if (getenv("ZEMLAUNCHER_KEEPHELPERSCRIPT") == nullptr)
        unlink(helper.c_str());
}
