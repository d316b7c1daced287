// A hostile runtime package: opened and extracted into a private folder, which must hold
// nothing but regular files and folders afterwards.
#include <filesystem>

#include "fuzzsupport.h"
#include "runtime/zipreader.h"

namespace fs = std::filesystem;

namespace {

// Aborts on anything but regular files and folders below `folder`, then removes it. Each folder
// is opened to its owner before the walk enters it: the modes the entries carry may lock it.
void checkAndRemove(const fs::path& folder)
{
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_directory(status))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        else if (!fs::is_regular_file(status))
            abort();
    }
    fs::remove_all(folder, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    isSingleFileZip(data, size);
    const std::string path = writeScratchFile("package.zip", data, size);
    const fs::path folder = scratchFolder() + "/out";
    {
        ZipReader reader;
        if (openZipReader(reader, path) == kZipOk)
            extractAllEntries(reader, folder.string());
    }
    checkAndRemove(folder);
    return 0;
}
