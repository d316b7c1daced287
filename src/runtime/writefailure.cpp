#include "runtime/writefailure.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/texthelpers.h"
#include "runtime/folderowner.h"

namespace {

// Why a download could not replace its target, when another user owns the file there.
std::string targetOfOtherUserText(const std::string& path, int systemError)
{
    struct stat info {};
    if ((systemError != EPERM && systemError != EACCES) || lstat(path.c_str(), &info) != 0 ||
        info.st_uid == geteuid())
        return std::string();
    return otherUsersFileText(path, info.st_uid);
}

}  // namespace

bool isWriteFailure(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT || systemError == EROFS || systemError == EIO ||
           systemError == EFBIG;
}

std::string folderWriteFailureText(const std::string& folder, int systemError)
{
    std::string text;
    formatString(text, "Cannot write to folder %s: %s\n", folder.c_str(), strerror(systemError));
    return text;
}

std::string otherUsersFileText(const std::string& path, uid_t owner)
{
    std::string text;
    formatString(text,
                 "The file %s belongs to %s, so no launcher run of yours can replace it. Its owner or an "
                 "administrator can remove it, or use a runtime root of your own (a BinaryStorageFolder policy "
                 "with %%HOME%% or %%USER%% in it).\n",
                 path.c_str(), ownerText(owner).c_str());
    return text;
}

std::string downloadWriteFailureText(const std::string& root, const std::string& target, int systemError)
{
    return isWriteFailure(systemError) ? folderWriteFailureText(root, systemError)
                                       : targetOfOtherUserText(target, systemError);
}
