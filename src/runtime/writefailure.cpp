#include "runtime/writefailure.h"

#include <cerrno>
#include <cstring>

#include "core/texthelpers.h"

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
