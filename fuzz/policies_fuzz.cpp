// A policies file of any bytes, read through the real lookup. The target writes the file where
// the launcher reads it, so it only runs where /etc/opt is a private tmpfs (scripts/fuzz makes
// one in a mount namespace of its own).
#include <filesystem>
#include <linux/magic.h>
#include <sys/vfs.h>

#include "core/policies.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    struct statfs info {};
    if (statfs("/etc/opt", &info) != 0 || info.f_type != TMPFS_MAGIC) {
        fprintf(stderr, "policies_fuzz: /etc/opt is not a private tmpfs; run it through scripts/fuzz\n");
        exit(2);
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(kPolicyFilePaths[0]).parent_path(), error);
    if (error) {
        fprintf(stderr, "policies_fuzz: %s\n", error.message().c_str());
        exit(2);
    }
    useQuietFullLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeWholeFile(kPolicyFilePaths[0], data, size);
    std::string value;
    for (const char* key : {"SecureLaunchFolderOnly", "INSTALLDIR", "BinaryStorageFolder", "ConfigStorageFolder",
                            "ZEMLAUNCHER_HTTPSDEFAULT", "ZEMAllowLegacyRenegotiation", "ZEMLauncherShowUsage"}) {
        getPolicyString(key, value);
        getPolicyInt(key, 7);
    }
    return 0;
}
