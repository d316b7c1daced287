#include "runtime/folderowner.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/texthelpers.h"

bool isOwnOrRoot(uid_t owner, uid_t user)
{
    return owner == user || owner == 0;
}

namespace {

// 1 for a link of the user's or root's, 0 for no link, -1 (`check` saying why) for another user's.
int judgeLink(const std::string& name, FolderCheck& check)
{
    struct stat link {};
    if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return 0;
    if (isOwnOrRoot(link.st_uid, geteuid()))
        return 1;
    check.verdict = FolderVerdict::kOtherOwner;
    check.owner = link.st_uid;
    return -1;
}

// Judges every folder above the absolute `name` ("/a/b/c": "/", "/a", "/a/b") and every link
// among them; false with `check` saying why at the first that fails.
bool foldersAbovePass(const std::string& name, FolderCheck& check)
{
    for (size_t slash = 0; slash != std::string::npos; slash = name.find('/', slash + 1)) {
        const std::string folder = slash == 0 ? std::string("/") : name.substr(0, slash);
        struct stat info {};
        if (judgeLink(folder, check) < 0) {
            check.holder = folder;
            return false;
        }
        if (stat(folder.c_str(), &info) != 0)
            continue;
        if (const FolderCheck above = checkExaminedFolder(info, FolderRole::kRoot);
            above.verdict != FolderVerdict::kUsable) {
            check = above;
            check.holder = folder;
            return false;
        }
    }
    return true;
}

// The folders that hold a root, as its path names them and as they resolve.
bool holdersPass(const std::string& name, FolderCheck& check)
{
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
    char resolved[PATH_MAX];
    if (realpath(parent.c_str(), resolved) != nullptr && !foldersAbovePass(std::string(resolved) + "/", check))
        return false;
    return name.empty() || name.front() != '/' || foldersAbovePass(name, check);
}

// A root reached through a link is the link owner's choice: only the user's or root's is followed.
int openFolderDescriptor(const std::string& path, FolderRole role, FolderCheck& check)
{
    const std::string name = withoutTrailingSlashes(path);
    int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (role == FolderRole::kRoot) {
        const int link = holdersPass(name, check) ? judgeLink(name, check) : -1;
        if (link < 0)
            return -1;
        if (link > 0)
            flags &= ~O_NOFOLLOW;
    }
    const int descriptor = open(name.c_str(), flags);
    if (descriptor < 0)
        check.error = errno;
    return descriptor;
}

}  // namespace

FolderVerdict judgeFolder(const struct stat& info, uid_t user, gid_t group, FolderRole role)
{
    if (!isOwnOrRoot(info.st_uid, user))
        return FolderVerdict::kOtherOwner;
    const bool othersWrite = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != group);
    if (!othersWrite)
        return FolderVerdict::kUsable;
    if (role == FolderRole::kEntry)
        return FolderVerdict::kWritableByOthers;
    return (info.st_mode & S_ISVTX) != 0 ? FolderVerdict::kUsable : FolderVerdict::kRootWithoutStickyBit;
}

FolderCheck checkExaminedFolder(const struct stat& info, FolderRole role)
{
    FolderCheck check;
    check.owner = info.st_uid;
    check.verdict = judgeFolder(info, geteuid(), getegid(), role);
    return check;
}

int openCheckedFolder(const std::string& path, FolderRole role, FolderCheck& check)
{
    check = FolderCheck();
    const int descriptor = openFolderDescriptor(path, role, check);
    if (descriptor < 0)
        return -1;
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        check.error = errno;
        close(descriptor);
        return -1;
    }
    check = checkExaminedFolder(info, role);
    if (check.verdict == FolderVerdict::kUsable)
        return descriptor;
    close(descriptor);
    return -1;
}

bool passesOwnershipRule(const std::string& path, FolderRole role, FolderCheck& check)
{
    const int descriptor = openCheckedFolder(path, role, check);
    if (descriptor >= 0)
        close(descriptor);
    return check.verdict == FolderVerdict::kUsable;
}

std::string ownerText(uid_t owner)
{
    const struct passwd* entry = getpwuid(owner);
    std::string text;
    formatString(text, "user %s (uid %u)", entry != nullptr ? entry->pw_name : std::to_string(owner).c_str(),
                 static_cast<unsigned>(owner));
    return text;
}

std::string folderRefusalReason(const FolderCheck& check)
{
    if (!check.holder.empty()) {
        FolderCheck held = check;
        held.holder.clear();
        return "lies in " + check.holder + ", which " + folderRefusalReason(held);
    }
    const std::string owner = ownerText(check.owner);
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
    return std::string("cannot be opened: ") + strerror(check.error);
}

std::string folderRefusalMessage(const std::string& path, const FolderCheck& check)
{
    return "The folder " + path + " " + folderRefusalReason(check) +
           ", so the launcher does not use it. Use a runtime root of your own (a BinaryStorageFolder policy with "
           "%HOME% or %USER% in it), or one that an administrator fills as root.\n";
}
