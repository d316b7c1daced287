#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "runtime/cachecleaning.h"
#include "runtimetesting.h"

namespace fs = std::filesystem;

namespace {

// A runtime root and a config folder apart, each with launcher and runtime entries; `outside`
// holds what links point to, which must survive every cleaning.
class CacheCleaningTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        root = params.storage.binaryStorageFolder;
        config = params.storage.configFolder;
        outside = temp / "outside";
        fs::create_directories(outside + "/folder");
        writeTextFile(outside + "/folder/keep", "keep");
        writeTextFile(outside + "/file.zip", "keep");
        for (const std::string& folder : {root, config}) {
            fs::create_directories(folder + "zemlauncher-12.6-linux-x64.zip-cache/bin");
            writeTextFile(folder + "zemlauncher-12.6-linux-x64.zip-cache/bin/zemlauncher", "x");
            writeTextFile(folder + "ZEMC-X.ZIP", "zip");
            writeTextFile(folder + "zemc-x.xml", "xml");
        }
        writeTextFile(root + "zemc-x.zip.downloaderror", "refusal");
    }

    void link(const std::string& target, const std::string& path) { fs::create_symlink(target, path); }

    std::string root;
    std::string config;
    std::string outside;
};

}  // namespace

TEST(CacheEntryKinds, PrefixesMatchInAnyCase)
{
    EXPECT_STREQ(cacheEntryKind("ZemLauncher-12.zip"), "launcher");
    EXPECT_STREQ(cacheEntryKind("ZEMC-X.ZIP"), "runtime");
    EXPECT_EQ(cacheEntryKind("zemlauncher.log"), nullptr);
    EXPECT_EQ(cacheEntryKind("zemcx"), nullptr);
}

TEST_F(CacheCleaningTest, EmptiedFoldersGoWithTheirCacheEntries)
{
    cleanupCache(&params, false);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(config));
    const std::string log = logText();
    EXPECT_NE(log.find("Deleting launcher cache directory: " + root + "zemlauncher-12.6-linux-x64.zip-cache (0)"),
              std::string::npos);
    EXPECT_NE(log.find("Deleting runtime file: " + root + "ZEMC-X.ZIP (0)"), std::string::npos);
    EXPECT_NE(log.find("Deleting root cache directory: " + root + " (0)"), std::string::npos);
}

TEST_F(CacheCleaningTest, AForeignFileKeepsItsFolderAndTheConfigFolder)
{
    writeTextFile(root + "notes.txt", "mine");
    cleanupCache(&params, false);
    EXPECT_TRUE(fs::exists(root + "notes.txt"));
    // Other files of the cache stay when their folder does.
    EXPECT_TRUE(fs::exists(root + "zemc-x.zip.downloaderror"));
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
    EXPECT_FALSE(fs::exists(root + "zemlauncher-12.6-linux-x64.zip-cache"));
    EXPECT_TRUE(fs::exists(config));
    EXPECT_FALSE(fs::exists(config + "zemc-x.xml"));
}

TEST_F(CacheCleaningTest, LinksAreRemovedAndTheirTargetsKept)
{
    link(outside + "/folder", root + "zemlauncher-13-linux-x64.zip-cache");
    link(outside + "/file.zip", root + "zemc-linked.zip");
    link(outside + "/folder", root + "zemlauncher-12.6-linux-x64.zip-cache/bin/escape");
    link(outside, config + "zemc-folder");
    cleanupCache(&params, true);
    EXPECT_TRUE(fs::exists(outside + "/folder/keep"));
    EXPECT_TRUE(fs::exists(outside + "/file.zip"));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(config));
    // Quiet: nothing logged.
    EXPECT_EQ(logText().find("Deleting"), std::string::npos);
}

TEST_F(CacheCleaningTest, ARootThatIsALinkIsUnlinkedAndItsTargetKept)
{
    fs::rename(root, temp / "real-root");
    link(temp / "real-root", temp / "runtimes");
    writeTextFile(temp / "real-root/zemc-x.zip.downloaderror", "refusal");
    cleanupCache(&params, true);
    EXPECT_FALSE(fs::exists(temp / "runtimes"));
    EXPECT_TRUE(fs::exists(temp / "real-root/zemc-x.zip.downloaderror"));
    EXPECT_FALSE(fs::exists(temp / "real-root/ZEMC-X.ZIP"));
}

TEST_F(CacheCleaningTest, SecureInstallationIsNotTouched)
{
    params.storage.secureMode = 3;
    params.storage.installDir = root;
    cleanupCache(&params, false);
    EXPECT_TRUE(fs::exists(root + "ZEMC-X.ZIP"));
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(CacheCleaningTest, TheHomeFolderAsRuntimeRootIsNeverRemovedWhole)
{
    setenv("HOME", root.c_str(), 1);
    cleanupCache(&params, false);
    EXPECT_TRUE(fs::exists(root));
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
}

TEST(FilesRemoval, ALinkAtTheTopIsUnlinkedNotFollowed)
{
    TempFolder temp;
    fs::create_directories(temp / "target");
    writeTextFile(temp / "target/keep", "keep");
    fs::create_directory_symlink(temp / "target", temp / "link");
    EXPECT_EQ(removeDirectoryRecursive((temp / "link/").c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(temp / "link"));
    EXPECT_TRUE(fs::exists(temp / "target/keep"));
    EXPECT_EQ(removeDirectoryRecursive((temp / "missing").c_str()), -1);
}
