#include "runtime/folderowner.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "core/files.h"
#include "core/launchparams.h"
#include "core/policies.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"

bool isOwnOrRoot(uid_t owner, uid_t user)
{
    return owner == user || owner == 0;
}

int judgeFileOwner(int fd, uid_t& owner)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return errno;
    owner = info.st_uid;
    return isOwnOrRoot(info.st_uid, geteuid()) ? 0 : kOtherUsersFile;
}

namespace {

// As the kernel bounds a path's links.
constexpr int kMostLinksOnAPath = 40;

FolderMadeHook folderMadeHook = nullptr;

// Puts the components of `path` in front of those still to walk ("." and empty ones dropped).
void putInFront(std::deque<std::string>& rest, const std::string& path)
{
    std::vector<std::string> components;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (const std::string component = path.substr(start, end - start); !component.empty() && component != ".")
            components.push_back(component);
        start = end + 1;
    }
    rest.insert(rest.begin(), components.begin(), components.end());
}

std::string parentOf(const std::string& folder)
{
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Judges the folder at `where`, examined as `info`, as a root is judged, the last on the path in its
// own `role`; false with `check` saying why, naming the folder unless it is the last on the path.
bool folderPasses(const struct stat& info, const std::string& where, bool last, FolderRole role, FolderCheck& check)
{
    FolderCheck judged = checkExaminedFolder(info, last ? role : FolderRole::kRoot, where);
    if (judged.verdict == FolderVerdict::kUsable)
        return true;
    check = std::move(judged);
    check.holder = last ? std::string() : where;
    return false;
}

// Walks `path` as the kernel resolves it, one component and one link at a time, judging every
// folder on the way as a root (the last in `role`) and every link's owner; `resolved` becomes the path with no link
// in it. False, `check` naming the folder or link (its holder unless it is the last folder), when
// one fails; true otherwise, `check.error` set when the path leads nowhere.
bool walkJudgingEachFolder(const std::string& path, FolderRole role, FolderCheck& check, std::string& resolved)
{
    std::deque<std::string> rest;
    putInFront(rest, path);
    if (path.empty() || path.front() != '/') {
        // Without the current folder a relative path would be taken from "/", another place.
        const std::string current = currentFolder();
        if (current.empty()) {
            check.error = errno;
            return true;
        }
        putInFront(rest, current);
    }
    resolved = "/";
    struct stat info {};
    if (lstat("/", &info) == 0 && !folderPasses(info, resolved, rest.empty(), role, check))
        return false;
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == "..") {
            resolved = parentOf(resolved);
            continue;
        }
        const std::string next = joined(resolved, name);
        if (lstat(next.c_str(), &info) != 0) {
            check.error = errno;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            if (!isOwnOrRoot(info.st_uid, geteuid())) {
                check = FolderCheck{0, FolderVerdict::kOtherOwner, info.st_uid, next};
                return false;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length = readlink(next.c_str(), target.data(), target.size());
            if (++links > kMostLinksOnAPath || length < 0) {
                check.error = length < 0 ? errno : ELOOP;
                return true;
            }
            target.resize(static_cast<size_t>(length));
            if (!target.empty() && target.front() == '/')
                resolved = "/";
            putInFront(rest, target);
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            check.error = ENOTDIR;
            return true;
        }
        if (!folderPasses(info, next, rest.empty(), role, check))
            return false;
        resolved = next;
    }
    return true;
}

// A root or config folder is opened at the end of its judged path; an entry only where it stands,
// never through a link.
int openFolderDescriptor(const std::string& path, FolderRole role, FolderCheck& check)
{
    const std::string named = withoutTrailingSlashes(path);
    std::string name = named;
    if (role != FolderRole::kEntry && (!walkJudgingEachFolder(named, role, check, name) || check.error != 0))
        return -1;
    const int descriptor = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        check.error = errno;
    return descriptor;
}

}  // namespace

FolderVerdict judgeFolder(const struct stat& info, const TrustedIds& ids, FolderRole role)
{
    if (!isOwnOrRoot(info.st_uid, ids.user))
        return FolderVerdict::kOtherOwner;
    // A group that others are in, or may be put in, is no one's own: its write bit is another user's.
    const bool groupIsUsers = ids.groupIsPrivate && info.st_gid == ids.group;
    const bool othersWrite = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !groupIsUsers);
    if (!othersWrite)
        return FolderVerdict::kUsable;
    if (role != FolderRole::kRoot)
        return FolderVerdict::kWritableByOthers;
    return (info.st_mode & S_ISVTX) != 0 ? FolderVerdict::kUsable : FolderVerdict::kRootWithoutStickyBit;
}

TrustedIds trustedIdsFor(const struct stat& info, const std::string& path)
{
    // The user and group databases are read only for a folder that the run's group may write.
    const bool groupMayWrite = (info.st_mode & S_IWGRP) != 0 && info.st_gid == getegid();
    if (!groupMayWrite)
        return TrustedIds{geteuid(), getegid(), false};
    TrustedIds ids = runIds();
    // Under an access ACL the group bits are its mask: a user or group it names may write.
    ids.groupIsPrivate = ids.groupIsPrivate && getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) < 0;
    return ids;
}

FolderCheck checkExaminedFolder(const struct stat& info, FolderRole role, const std::string& path)
{
    FolderCheck check;
    check.owner = info.st_uid;
    check.verdict = judgeFolder(info, trustedIdsFor(info, path), role);
    return check;
}

int openCheckedFolder(const std::string& path, FolderRole role, FolderCheck& check)
{
    check = FolderCheck();
    const int descriptor = openFolderDescriptor(path, role, check);
    return descriptor < 0 ? -1 : judgeOpenFolder(descriptor, role, check);
}

int judgeOpenFolder(int descriptor, FolderRole role, FolderCheck& check)
{
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        check.error = errno;
        close(descriptor);
        return -1;
    }
    check = checkExaminedFolder(info, role, "/proc/self/fd/" + std::to_string(descriptor));
    if (check.verdict == FolderVerdict::kUsable)
        return descriptor;
    close(descriptor);
    return -1;
}

int openOrMakeCheckedFolder(const std::string& path, FolderRole role, unsigned mode, FolderCheck& check)
{
    const int found = openCheckedFolder(path, role, check);
    if (found >= 0 || check.verdict != FolderVerdict::kUsable || check.error != ENOENT)
        return found;
    const std::string named = withoutTrailingSlashes(path);
    const size_t slash = named.rfind('/');
    const std::string name = slash == std::string::npos ? named : named.substr(slash + 1);
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : named.substr(0, slash);
    if (name.empty() || name == "." || name == "..")
        return -1;
    const int parent = openCheckedFolder(parentPath, FolderRole::kRoot, check);
    if (parent < 0) {
        if (check.verdict != FolderVerdict::kUsable && check.holder.empty())
            check.holder = parentPath;
        return -1;
    }
    int made = -1;
    if (mkdirat(parent, name.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) {
        if (folderMadeHook != nullptr)
            folderMadeHook(named);
        made = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    check.error = made < 0 ? errno : 0;
    close(parent);
    return made < 0 ? -1 : judgeOpenFolder(made, role, check);
}

void setFolderMadeHook(FolderMadeHook hook)
{
    folderMadeHook = hook;
}

int openCheckedFile(const std::string& folder, const std::string& name, FolderCheck& check)
{
    const int parent = openCheckedFolder(folder, FolderRole::kRoot, check);
    if (parent < 0 && check.verdict != FolderVerdict::kUsable) {
        // Where nothing stands there is nothing to refuse, whoever can change the folder.
        struct stat info {};
        if (lstat(joined(withoutTrailingSlashes(folder), name).c_str(), &info) != 0 && errno == ENOENT)
            check = FolderCheck{ENOENT, FolderVerdict::kUsable, 0, {}};
        else if (check.holder.empty())
            check.holder = withoutTrailingSlashes(folder);
    }
    if (parent < 0)
        return -1;
    // Not blocking: a FIFO in the file's place is refused, never waited on.
    const int descriptor = openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    check.error = descriptor < 0 ? errno : 0;
    close(parent);
    if (descriptor < 0)
        return -1;
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && !S_ISREG(info.st_mode)) {
        check.error = EINVAL;
        close(descriptor);
        return -1;
    }
    // A file is judged as an entry is: the sticky bit means nothing on it.
    return judgeOpenFolder(descriptor, FolderRole::kEntry, check);
}

bool passesOwnershipRule(const std::string& path, FolderRole role, FolderCheck& check)
{
    const int descriptor = openCheckedFolder(path, role, check);
    if (descriptor >= 0)
        close(descriptor);
    return check.verdict == FolderVerdict::kUsable;
}

Message ownerText(uid_t owner)
{
    const struct passwd* entry = getpwuid(owner);
    // A name from a user directory may hold any bytes: it is shown on one line, with nothing in it
    // that could steer a terminal.
    std::string name = entry != nullptr ? terminalSafeText(entry->pw_name) : std::to_string(owner);
    std::replace(name.begin(), name.end(), '\n', '?');
    return formatMessage("user %s (uid %u)", name.c_str(), static_cast<unsigned>(owner));
}

Message folderRefusalReason(const FolderCheck& check)
{
    if (!check.holder.empty()) {
        FolderCheck held = check;
        held.holder.clear();
        return formatMessage("lies in %s, which ", check.holder.c_str()) + folderRefusalReason(held);
    }
    const Message owner = ownerText(check.owner);
    switch (check.verdict) {
    case FolderVerdict::kOtherOwner:
        return "belongs to " + owner;
    case FolderVerdict::kWritableByOthers:
        return "can be changed by other users (owner " + owner + ")";
    case FolderVerdict::kRootWithoutStickyBit:
        return "can be changed by other users and lacks the sticky bit (owner " + owner + ")";
    case FolderVerdict::kUsable:
        break;
    }
    return formatMessage("cannot be opened: %s", strerror(check.error));
}

bool failsOnlyOnMode(const FolderCheck& check)
{
    return check.owner == geteuid() &&
           (check.verdict == FolderVerdict::kWritableByOthers || check.verdict == FolderVerdict::kRootWithoutStickyBit);
}

namespace {

struct PolicyVariable {
    const char* name;
    const char* unsetText;
};

// The variables that the way out below advises. Without its variable a reference stands for the
// bare word: every run without it shares that one folder, and the policy that would give each
// user a folder of their own is the one in place.
constexpr PolicyVariable kPolicyVariables[] = {
    {"USER",
     "The policy that places it names %USER%, but USER is not set, so every run without USER shares this folder: "
     "start the launcher with USER set, as a login session sets it.\n"},
    {"HOME",
     "The policy that places it names %HOME%, but HOME is not set, so every run without HOME shares this folder: "
     "start the launcher with HOME set, as a login session sets it.\n"},
};

}  // namespace

Message unsetVariableText(FolderOrigin origin)
{
    // A secure launch's root is the install folder, which no such policy places.
    if (origin == FolderOrigin::kRuntimeRoot && isSecureLaunch(getLaunchParams()))
        return Message();
    std::string policy;
    getPolicyString(origin == FolderOrigin::kConfigFolder ? "ConfigStorageFolder" : "BinaryStorageFolder", policy);
    for (const PolicyVariable& variable : kPolicyVariables) {
        const std::string reference = std::string("%") + variable.name + "%";
        if (policy.find(reference) != std::string::npos && getEnvironmentString(variable.name).empty())
            return ownWords(variable.unsetText);
    }
    return Message();
}

Message folderRefusalMessage(const std::string& path, const FolderCheck& check, FolderOrigin origin)
{
    const std::string refused = check.holder.empty() ? withoutTrailingSlashes(path) : check.holder;
    // A folder that holds the root may be the home folder: removing it is no way out.
    const Message elsewhere =
        origin == FolderOrigin::kConfigFolder
            ? Message("Use a config folder of your own (a ConfigStorageFolder policy with %HOME% or %USER% in it).\n")
            : Message("Use a runtime root of your own (a BinaryStorageFolder policy with %HOME% or %USER% in it), or "
                      "one that an administrator fills as root.\n");
    Message wayOut = unsetVariableText(origin);
    if (failsOnlyOnMode(check))
        wayOut = formatMessage("Make it writable by you alone (chmod g-w,o-w %s)", refused.c_str()) +
                 ownWords(check.holder.empty() ? " or remove it.\n" : ".\n");
    else if (messageIsEmpty(wayOut))
        wayOut = elsewhere;
    return formatMessage("The folder %s ", path.c_str()) + folderRefusalReason(check) +
           ", so the launcher does not use it. " + wayOut;
}
