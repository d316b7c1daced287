/*
 * Replaces a file whole by writing a temporary beside it and renaming that over the target, so the
 * path holds either the old file or the complete new one.
 */
#include "desktop/privatefile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"

int replaceFile(const std::string& path, const std::string& text, mode_t mode, struct stat* written)
{
    std::string temporary = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file exclusively; `temporary` then holds its
    // real name for the later unlink and rename.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The mode is set before any byte is written, so the text never exists under other
    // permissions.
    if (fchmod(fd, mode) != 0) {
        close(fd);
        unlink(temporary.c_str());
        return -1;
    }
    int error = writeAll(fd, text) ? 0 : errno;
    if (error == 0 && written != nullptr && fstat(fd, written) != 0)
        error = errno;
    // A failing close can mean lost data, so it counts as an error unless an earlier one is
    // already kept.
    if (close(fd) != 0 && error == 0)
        error = errno;
    // Within one directory, rename replaces the target in one step, and a link at path is
    // replaced, not followed.
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(temporary.c_str());
    return error;
}
