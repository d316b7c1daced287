/*
 * Tests that trusting a written desktop file runs the helper script only while the path still
 * names the file this run wrote, as recorded by replaceFile's stat. The helper written here sets
 * mode 700 on its argument and leaves a .ran marker beside it. From the marker and the user's file
 * mode, the test sees whether the helper ran and whether it reached another file through a link.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "capturedlog.h"
#include "core/launchparams.h"
#include "desktop/privatefile.h"
#include "desktop/shortcuttrust.h"
#include "tempfolder.h"

// The helper changes the mode of whatever the path names, so it runs only while the path still
// names the very file the run wrote.
TEST(ShortcutTrust, TheHelperRunsOnlyOnTheFileTheRunWrote)
{
    TempFolder temp;
    const std::string bin = temp / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // Placed in the same bin folder as the binary path handed to trustDesktopFile below.
    writeTextFile(bin + "/zemdesktophelper.sh", "#!/bin/sh\nchmod 700 -- \"$1\"\n: > \"$1.ran\"\n");
    ASSERT_EQ(chmod((bin + "/zemdesktophelper.sh").c_str(), 0755), 0);
    LaunchParams params;
    params.storage.configFolder = temp.path;
    params.selections.profileId = "p";
    const std::string location = temp / "s.desktop";
    const std::string mine = temp / "mine";
    writeTextFile(mine, "mine");
    // The user's file starts at 0644; a run of the helper through a link would turn it into 700.
    ASSERT_EQ(chmod(mine.c_str(), 0644), 0);

    enum class After { kNothing, kLinkToUsersFile, kOtherFile };
    const struct {
        const char* what;
        After after;
    } cases[] = {
        {"the file written", After::kNothing},
        {"a link to the user's file in its place", After::kLinkToUsersFile},
        {"another file in its place", After::kOtherFile},
    };
    for (const auto& c : cases) {
        struct stat written {};
        // The stat of the file just written is kept in `written`, the only record trustDesktopFile
        // gets of the file this run wrote.
        ASSERT_EQ(replaceFile(location, "[Desktop Entry]\n", 0700, &written), 0);
        // Removes the marker of the previous round, so only this round's run is seen.
        unlink((location + ".ran").c_str());
        if (c.after == After::kLinkToUsersFile) {
            ASSERT_EQ(unlink(location.c_str()), 0);
            ASSERT_EQ(symlink(mine.c_str(), location.c_str()), 0);
        } else if (c.after == After::kOtherFile) {
            // A fresh replaceFile puts a different file with the same content and mode at the
            // path, so only its identity differs from `written`.
            ASSERT_EQ(replaceFile(location, "[Desktop Entry]\n", 0700), 0);
        }
        const bool runs = c.after == After::kNothing;
        CapturedLog log;
        trustDesktopFile(params, bin + "/zemlauncher", location, written);
        EXPECT_EQ(access((location + ".ran").c_str(), F_OK) == 0, runs) << c.what;
        EXPECT_EQ(log.text().find("it is no longer the file this run wrote") == std::string::npos, runs) << c.what;
        struct stat info {};
        ASSERT_EQ(stat(mine.c_str(), &info), 0);
        // Whatever the case, the user's file keeps mode 0644.
        EXPECT_EQ(info.st_mode & 07777, 0644u) << c.what;
    }
}
