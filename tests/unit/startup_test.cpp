/*
 * Tests that relative storage folders and the log path are joined onto the folder the run started
 * in, and what happens when that folder is unknown. anchorRelativeFolders rewrites params.storage
 * and the global launcherLog().path in place and returns an Outcome. The errno it is handed gives
 * the reason the start folder is missing and appears in the refusal text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/run/startup.h"

namespace {

// The four paths a case sets: config folder, runtime root (binaryStorageFolder), install folder
// and log.
struct Folders {
    const char* config;
    const char* root;
    const char* install;
    const char* log;
};

// Relative folders are taken where the run started; without that folder none can be placed, and
// taken from "/" they would name other folders.
TEST(StartFolder, RelativeFoldersAreTakenInTheStartFolderOrEndTheRun)
{
    // Joining adds a slash only when the start folder lacks one, and ../ is kept as written. With
    // no start folder, a relative log path is left as it is and the run goes on. A relative
    // config, root or install folder ends the run, and those cases leave the anchored paths unset.
    struct Case {
        const char* name;
        const char* runFolder;
        Folders given;
        Folders anchored;  // every field null: the run ends
        const char* refused;
    } cases[] = {
        {"taken in the start folder", "/start", {"cfg/.zemc-webcache/", "/abs/", "../inst/", "tmp/zemlauncher-7.log"},
         {"/start/cfg/.zemc-webcache/", "/abs/", "/start/../inst/", "/start/tmp/zemlauncher-7.log"}, nullptr},
        {"a handed-over start folder ending in a slash", "/start/", {"/c/.zemc-webcache/", "rt/", "/i/", "/l/log"},
         {"/c/.zemc-webcache/", "/start/rt/", "/i/", "/l/log"}, nullptr},
        {"no start folder, nothing relative", "", {"/c/.zemc-webcache/", "/rt/", "/i/", "/l/log"},
         {"/c/.zemc-webcache/", "/rt/", "/i/", "/l/log"}, nullptr},
        // The log alone keeps no place: the run goes on without it.
        {"no start folder, a relative log", "", {"/c/.zemc-webcache/", "/rt/", "/i/", "tmp/log"},
         {"/c/.zemc-webcache/", "/rt/", "/i/", "tmp/log"}, nullptr},
        {"no start folder, no home", "", {".zemc-webcache/", ".zemc-webcache/", "/i/", "/l/log"}, {},
         ".zemc-webcache/"},
        {"no start folder, a relative root", "", {"/c/.zemc-webcache/", "runtimes/", "/i/", "/l/log"}, {},
         "runtimes/"},
        {"no start folder, a relative install folder", "", {"/c/.zemc-webcache/", "/rt/", "inst/", "/l/log"}, {},
         "inst/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchParams params;
        params.storage.runFolder = c.runFolder;
        params.storage.configFolder = c.given.config;
        params.storage.binaryStorageFolder = c.given.root;
        params.storage.installDir = c.given.install;
        // The log path lives in global state, so each case sets it afresh before the call.
        launcherLog().path = c.given.log;

        // ENOENT is the reason handed over for the missing start folder; its system text appears
        // inside the refusal.
        const Outcome outcome = anchorRelativeFolders(params, ENOENT);

        EXPECT_EQ(outcome.ends, c.refused != nullptr);
        if (c.refused != nullptr) {
            // A refusal ends the run with status 2 and names the relative folder that could not be
            // placed.
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(messageText(outcome.message), std::string("The current folder is gone (No such file or "
                                                                "directory), so the relative folder ") +
                                                        c.refused + " cannot be found: start the launcher in a "
                                                                    "folder that exists.\n");
            // Paths are not checked after a refusal, since the run does not go on with them.
            continue;
        }
        EXPECT_EQ(params.storage.configFolder, c.anchored.config);
        EXPECT_EQ(params.storage.binaryStorageFolder, c.anchored.root);
        EXPECT_EQ(params.storage.installDir, c.anchored.install);
        EXPECT_EQ(launcherLog().path, c.anchored.log);
    }
}

}  // namespace
