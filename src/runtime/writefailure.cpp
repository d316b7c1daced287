#include "runtime/writefailure.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/folderowner.h"

namespace {

bool isPermissionError(int systemError)
{
    return systemError == EPERM || systemError == EACCES;
}

// Root's folder that the user may not write: a shared root that no run of root's has filled yet.
bool isRootsFolderForOthers(const std::string& folder, int systemError)
{
    struct stat info {};
    return isPermissionError(systemError) && geteuid() != 0 && stat(folder.c_str(), &info) == 0 && info.st_uid == 0;
}

// Why a download could not replace its target, when another user owns the file there.
Message targetOfOtherUserText(const std::string& path, int systemError)
{
    struct stat info {};
    if (!isPermissionError(systemError) || lstat(path.c_str(), &info) != 0 || info.st_uid == geteuid())
        return Message();
    return otherUsersFileText(path, info.st_uid);
}

}  // namespace

bool isWriteFailure(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT || systemError == EROFS || systemError == EIO ||
           systemError == EFBIG || isPermissionError(systemError);
}

Message folderWriteFailureText(const std::string& folder, int systemError)
{
    Message text = formatMessage("Cannot write to folder %s: %s\n", folder.c_str(), strerror(systemError));
    if (isRootsFolderForOthers(folder, systemError)) {
        text += "It is a shared runtime root of root's, which only an administrator fills: running the launch "
                "once as root puts the runtime there for every user. ";
        const Message unset = unsetVariableText(FolderOrigin::kRuntimeRoot);
        text += messageIsEmpty(unset) ? Message("Otherwise each user needs a runtime root of their own (a "
                                                "BinaryStorageFolder policy with %HOME% or %USER% in it).\n")
                                      : unset;
    }
    return text;
}

Message otherUsersFileText(const std::string& path, uid_t owner)
{
    const Message text = formatMessage("The file %s belongs to ", path.c_str()) + ownerText(owner) +
                         ", so no launcher run of yours can replace it. Its owner or an administrator can remove it";
    // A root the policy would make the user's own but for an unset variable: that is the way out.
    const Message unset = unsetVariableText(FolderOrigin::kRuntimeRoot);
    if (!messageIsEmpty(unset))
        return text + ". " + unset;
    return text + ", or use a runtime root of your own (a BinaryStorageFolder policy with %HOME% or %USER% in it).\n";
}

Message downloadWriteFailureText(const std::string& root, const std::string& target, int systemError)
{
    // Another user's file in the target's place (in a sticky shared root) fails with EPERM or EACCES
    // as a folder the run may not write does: that file, the real cause, is named instead.
    const Message othersFile = targetOfOtherUserText(target, systemError);
    if (!messageIsEmpty(othersFile) || !isWriteFailure(systemError))
        return othersFile;
    return folderWriteFailureText(root, systemError);
}
