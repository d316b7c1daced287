#include "runtime/folderowner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "core/texthelpers.h"

namespace {

bool isOwnOrRoot(uid_t owner, uid_t user)
{
    return owner == user || owner == 0;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A root reached through a link is the link owner's choice: only the user's or root's is followed.
int openFolderDescriptor(const std::string& path, FolderRole role, FolderCheck& check)
{
    const std::string name = withoutTrailingSlashes(path);
    int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    struct stat link {};
    if (role == FolderRole::kRoot && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (!isOwnOrRoot(link.st_uid, geteuid())) {
            check.verdict = FolderVerdict::kOtherOwner;
            check.owner = link.st_uid;
            return -1;
        }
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
