/*
 * Finds the dialog table once and keeps it for the run. On the first loadedDialogs call, the
 * source set beforehand is called; when it gives nothing, a table whose initialise reports no
 * display and whose other entries are null takes its place. openDialogLibrary loads the library
 * from its bytes through a memory file and looks up its entry.
 */
#include "desktop/dialogloader.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/log.h"

namespace {

DialogSource dialogSource = nullptr;

int noDisplay(int, char**)
{
    return 0;
}

// The windows are asked for only once a display opened, which only the library does.
const DialogTable& withoutDialogs()
{
    static const DialogTable table = [] {
        DialogTable none{};
        none.initialise = noDisplay;
        return none;
    }();
    return table;
}

bool writeWhole(int fd, const unsigned char* bytes, size_t size)
{
    // A short write continues from where it stopped. An interrupted write is retried, and any
    // other error or a write of zero bytes fails.
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

void setDialogSource(DialogSource source)
{
    dialogSource = source;
}

const DialogTable& loadedDialogs()
{
    // The static is set on the first call only, so setDialogSource must come before it; a later
    // source has no effect.
    static const DialogTable* const loaded = dialogSource != nullptr ? dialogSource() : nullptr;
    return loaded != nullptr ? *loaded : withoutDialogs();
}

// The library is handed to the loader through an anonymous memory file: nothing is written where
// another process could change it between the write and the load.
const DialogTable* openDialogLibrary(const unsigned char* bytes, size_t size)
{
    const int fd = memfd_create("zemlauncher-dialogs", MFD_CLOEXEC);
    if (fd < 0) {
        logPrintf("Could not load the dialogs: %s\n", strerror(errno));
        return nullptr;
    }
    void* library = nullptr;
    if (writeWhole(fd, bytes, size))
        library = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    else
        logPrintf("Could not load the dialogs: %s\n", strerror(errno));
    close(fd);
    if (library == nullptr) {
        const char* reason = dlerror();
        if (reason != nullptr)
            logPrintf("Could not load the dialogs: %s\n", reason);
        return nullptr;
    }
    const auto entry = reinterpret_cast<const DialogTable* (*)()>(dlsym(library, "zemDialogTable"));
    if (entry == nullptr) {
        logPrintf("Could not load the dialogs: no entry\n");
        return nullptr;
    }
    return entry();
}

bool displayMayOpen(int argc, char** argv)
{
    const char* display = getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0')
        return true;
    for (int i = 1; i < argc; ++i) {
        // For example, --display=:0 counts, while a lone -- does not.
        if (strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0')
            return true;
    }
    return false;
}
