/*
 * Tests openPackageFile, which opens a package path and fills PackageFile's fd and owner. It
 * returns 0 for a regular file owned by the user or root, an errno value for links and non-regular
 * files, and kOtherUsersFile for another user's file. Each case places one kind of entry at a
 * fresh path. A watchdog thread makes an open that would wait on a pipe fail the test instead of
 * hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "runtime/packagefile.h"
#include "tempfolder.h"

namespace fs = std::filesystem;

namespace {

// Opens `path` with a watchdog: an open that waits (for a pipe's writer) is let go after a few
// seconds by a writer of the watchdog's own, and counts as blocked.
int openWithWatchdog(const std::string& path, PackageFile& package, bool& blocked)
{
    std::atomic<bool> done{false};
    std::atomic<bool> unblocked{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done)
            return;
        unblocked = true;
        // Opening the FIFO for writing without blocking releases a reader stuck in open. If no
        // reader is waiting, this open simply fails and nothing changes.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    });
    const int result = openPackageFile(path, package);
    // Set only after openPackageFile returns, so the watchdog stops at its next 5 ms poll instead
    // of waiting out the deadline.
    done = true;
    watchdog.join();
    // True only if the watchdog reached its deadline and had to release the open.
    blocked = unblocked;
    return result;
}

}  // namespace

TEST(PackageFileOpener, OnlyARegularFileAtThePathItselfOfTheUsersOrRootsOpens)
{
    ASSERT_EQ(geteuid(), 0u) << "giving a file to another user needs root";
    constexpr uid_t kOtherUser = 65534;
    TempFolder temp;
    const std::string regular = temp / "rt.zip";
    {
        FILE* file = fopen(regular.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("PK package", file);
        fclose(file);
    }
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        int expected;
    } cases[] = {
        {"regular file", [&](const std::string& path) { fs::copy_file(regular, path); }, 0},
        {"link to a regular file", [&](const std::string& path) { fs::create_symlink(regular, path); }, ELOOP},
        {"pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, EINVAL},
        {"folder", [](const std::string& path) { fs::create_directory(path); }, EINVAL},
        {"another user's regular file",
         [&](const std::string& path) {
             fs::copy_file(regular, path);
             ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
         },
         kOtherUsersFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's offset in the array gives each case its own path, so no entry is left over
        // from an earlier case.
        const std::string path = temp / (std::string("placed-") + std::to_string(&c - cases));
        c.make(path);
        PackageFile package;
        bool blocked = false;
        EXPECT_EQ(openWithWatchdog(path, package, blocked), c.expected);
        EXPECT_FALSE(blocked);
        // An fd is kept only on success. Another user's file leaves fd negative even though it was
        // examined.
        EXPECT_EQ(package.fd >= 0, c.expected == 0);
        if (c.expected == kOtherUsersFile) {
            // The refused file's owner is still recorded for the caller.
            EXPECT_EQ(package.owner, kOtherUser);
        }
        if (package.fd < 0)
            continue;
        // Reads block again, as for any file: the caller reads it whole.
        EXPECT_EQ(fcntl(package.fd, F_GETFL) & O_NONBLOCK, 0);
        char head[2] = {};
        // Reading two bytes at offset 0 confirms the fd refers to the copied file's contents.
        EXPECT_EQ(pread(package.fd, head, sizeof head, 0), 2);
        EXPECT_EQ(std::string(head, 2), "PK");
    }
}
