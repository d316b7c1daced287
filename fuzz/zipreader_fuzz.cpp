// A hostile runtime package: opened and extracted into a private folder, which must hold
// nothing but regular files and folders afterwards.
#include <filesystem>

#include "fuzzsupport.h"
#include "runtime/zipreader.h"

namespace fs = std::filesystem;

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
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status();
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            abort();
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder, error);
    return 0;
}
