#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "runtime/launcherfiles.h"
#include "runtime/launcherpackages.h"
#include "runtime/packagelock.h"
#include "runtime/launcherversion.h"
#include "runtime/manifest.h"
#include "runtimetesting.h"
#include "tempfolder.h"

namespace fs = std::filesystem;

namespace {

// Content of the cached launcher; cases write it back before changing anything, so only their own
// change differs.
const char kLauncherProgram[] = "#!/bin/sh\nexit 0\n";
// The same package name as writeLauncherXml's default, passed where a later argument has to be
// given.
const char kNoPackage[] = "zemlauncher-12.6.0.1-linux-x64.zip";

// A cached launcher of version 12.6.0.1 as an extraction leaves it: the launcher XML and the
// files it lists in the version's cache folder.
class LauncherPackageTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // The cache folder name is built from the required version, so the version is set before
        // getLauncherCacheDir is called.
        parseVersionNumber(params.versions.requiredVersion, "12.6.0.1");
        cacheDir = getLauncherCacheDir(params);
        fs::create_directories(cacheDir + "/bin");
        writeTextFile(cacheDir + "/bin/zemlauncher", kLauncherProgram);
        writeTextFile(cacheDir + "/readme", "text");
        xmlPath = cacheDir + "/zemlauncher-12.6.0.1-linux-x64.xml";
    }
    // `zipPackage` names the package whose folder holds the files; `signedForm` false writes the
    // old MD5 form.
    void writeLauncherXml(const std::string& zipPackage = "zemlauncher-12.6.0.1-linux-x64.zip",
                          bool signedForm = true, const std::string& launchName = "bin/zemlauncher")
    {
        // The signed form gives each listed file an rsafilehash from signFile; the old form gives
        // a filehash holding the MD5 hex of the file's text.
        const std::string digest = signedForm ? "rsafilehash" : "filehash";
        const auto hashOf = [&](const std::string& file) {
            return signedForm ? signFile(cacheDir + "/" + file) : md5Hex(readTextFile(cacheDir + "/" + file));
        };
        const std::string head =
            std::string(signedForm ? "<zemmanifest version=\"1\">" : "<zemmanifest>") +
            "<platformpackagemap><plat platstring='linux-x64' package='launcher'/></platformpackagemap>"
            "<packagelist><package name='launcher' zippackage='" + zipPackage + "'><launchinfo name='" + launchName +
            "'/><file file='bin/zemlauncher' " + digest + "='" + hashOf("bin/zemlauncher") + "'/><file file='readme' " +
            digest + "='" + hashOf("readme") + "'/></package></packagelist>";
        const std::string tail = "</zemmanifest>\n";
        // The old form carries no signature; its MD5 goes into expectedManifestMd5, which the
        // refusal cases show is still not accepted.
        if (!signedForm) {
            writeTextFile(xmlPath, head + tail);
            params.launch.expectedManifestMd5 = md5Hex(head + tail);
            return;
        }
        // The signed text is the document with an empty <signature/> element where the signature
        // goes; the written file then carries the signature inside <signature>.
        writeTextFile(xmlPath, head + "<signature>" + signText(head + "<signature/>" + tail) + "</signature>" + tail);
    }

    int verify(std::string& reason)
    {
        Message why;
        // Returns what verifyLauncherPackage returns, 0 for a verified launcher and 1 otherwise in
        // these tests, and hands back the message text as the reason.
        const int result = verifyLauncherPackage(&params, check, &why);
        reason = messageText(why);
        return result;
    }

    // Kept across verify calls within a test, so a verification that passed is remembered between
    // them.
    LauncherCheck check;
    std::string cacheDir;
    std::string xmlPath;
};

}  // namespace

TEST(LauncherVersionReply, OnlyADottedNumberCountsAsAVersion)
{
    // Only one to four dot-separated numbers, each at most 4294967295, count: surrounding blanks
    // and CR LF are trimmed, while five parts, an empty part, a suffix, markup, an embedded NUL or
    // 4294967296 all give an empty version.
    const struct {
        std::string body;
        std::string version;
    } cases[] = {
        {"12.6.0.1", "12.6.0.1"},   {" 12.6\r\n", "12.6"},         {"13", "13"},
        {"", ""},                   {"fail", ""},                  {"12.6.0.1.5", ""},
        {"12..6", ""},              {"12.6-beta", ""},             {"<html>12.6</html>", ""},
        {"../../12", ""},           {std::string("12\0.6", 5), ""}, {"4294967295.1", "4294967295.1"},
        {"3000000000", "3000000000"}, {"4294967296.1", ""},          {"99999999999999999999999", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readVersionReply(c.body), c.version) << c.body;
}

TEST(LauncherVersionReply, UrlComesFromTheSiteUrlOrTheServerParts)
{
    LaunchParams params;
    params.site.serverScheme = "https";
    params.site.serverHost = "site.example";
    params.site.serverPort = "8443";
    EXPECT_EQ(launcherVersionUrl(params), "https://site.example:8443/zem/api/v2/site/compatibility/launcherversion/");
    params.site.serverPort.clear();
    // Without a site URL the address is scheme, host and port, and an empty port is written as 0.
    EXPECT_EQ(launcherVersionUrl(params), "https://site.example:0/zem/api/v2/site/compatibility/launcherversion/");
    params.site.siteUrl = "https://other.example/zem";
    // A site URL replaces scheme, host and port and keeps its own path before "/api/v2/...".
    EXPECT_EQ(launcherVersionUrl(params), "https://other.example/zem/api/v2/site/compatibility/launcherversion/");
}

TEST(LauncherPackageNames, VersionOfACacheFolderName)
{
    const struct {
        const char* name;
        const char* version;
    } cases[] = {
        {"zemlauncher-12.5.4.9877-linux-x64.zip-cache", "12.5.4.9877"},
        {"zemlauncher-12.6.zip-cache", "12.6.zip"},
        {"ZemLauncher-zemlauncher-13-x.zip-cache", "13"},
        {"ZEMLAUNCHER-13-linux-x64.zip-cache", ""},
        {"zemlauncher-13-linux-x64.zip", ""},
        {"zemlauncher-13-linux-x64.zip-extract-AbC123", ""},
        {"zemc-13.zip-cache", ""},
    };
    // The version follows "zemlauncher-", matched by case and not only at the start, and runs to
    // the next dash or to a final "-cache"; a name not ending in "-cache" gives nothing. So
    // "12.6.zip" is returned, and versionFrom then reads it as 12.6 by stopping at the first part
    // that is not a number.
    for (const auto& c : cases)
        EXPECT_EQ(cachedLauncherVersionText(c.name), c.version) << c.name;
    EXPECT_EQ(versionFrom("12.6.zip").text, "12.6");
}

TEST_F(RuntimeTest, LauncherPackageNameMapsWindowsPlatformsButTheCacheFolderKeepsThem)
{
    parseVersionNumber(params.versions.requiredVersion, "12.6.0.1");
    EXPECT_EQ(getLauncherPackageName(params), "zemlauncher-12.6.0.1-linux-x64.zip");
    EXPECT_EQ(getLauncherCacheDir(params),
              params.storage.binaryStorageFolder + "zemlauncher-12.6.0.1-linux-x64.zip-cache");
    for (const char* platform : {"windows-x64", "windows-ia32"}) {
        params.launch.launcherPlatform = platform;
        // Both Windows platforms share one windows-all package, while each keeps its own platform
        // in its cache folder name.
        EXPECT_EQ(getLauncherPackageName(params), "zemlauncher-12.6.0.1-windows-all.zip");
        EXPECT_EQ(getLauncherCacheDir(params),
                  params.storage.binaryStorageFolder + "zemlauncher-12.6.0.1-" + platform + ".zip-cache");
    }
}

TEST_F(RuntimeTest, NewestCachedLauncherCountsFoldersOnlyAndNeverDrops)
{
    const std::string root = params.storage.binaryStorageFolder;
    fs::create_directories(root + "zemlauncher-12.5.4.9877-linux-x64.zip-cache");
    fs::create_directories(root + "zemlauncher-12.6.zip-cache");
    // Another run's private extraction folder.
    fs::create_directories(root + "zemlauncher-13.1-linux-x64.zip-cache.part-AbC123");
    writeTextFile(root + "zemlauncher-14.0-linux-x64.zip-cache", "a file, not a folder");
    findNewestCachedLauncher(params);
    // The "12.6.zip" folder reads as 12.6 and is newer than 12.5.4.9877; the ".part-" folder does
    // not end in "-cache" and the 14.0 entry is a file, so neither counts.
    EXPECT_EQ(params.versions.newestCachedVersion.text, "12.6");

    // A newest version already above every cached folder stays as it is instead of dropping to
    // 12.6.
    parseVersionNumber(params.versions.newestCachedVersion, "20.1");
    findNewestCachedLauncher(params);
    EXPECT_EQ(params.versions.newestCachedVersion.text, "20.1");
}

TEST_F(LauncherPackageTest, SignedLauncherIsValidAndVerifiedOnceUntilForgotten)
{
    // Fails instead of skipping, so a build without the key is not reported as passing.
    if (!haveTestPrivateKey())
        GTEST_FAIL() << "the build made no test key";
    writeLauncherXml();
    std::string reason;
    ASSERT_EQ(verify(reason), 0) << reason;
    EXPECT_EQ(check.launcherXml.getPackageDir() + check.launcherXml.getLaunchName(),
              cacheDir + "/bin/zemlauncher");

    // A second call for the same version does not look at the files again...
    writeTextFile(cacheDir + "/readme", "changed");
    EXPECT_EQ(verify(reason), 0);
    // ...but another caller's check owes nothing to this one.
    LauncherCheck otherCheck;
    EXPECT_EQ(verifyLauncherPackage(&params, otherCheck, nullptr), 1);
    // A failed verification records no verified version in that check.
    EXPECT_TRUE(otherCheck.verifiedVersion.text.empty());
    EXPECT_EQ(verify(reason), 0);
    // ...until the verified version is forgotten, as before a hand-over.
    forgetVerifiedLauncher(check);
    EXPECT_EQ(verify(reason), 1);
    // After forgetting, the changed readme is read again and the XML is reported as not valid.
    EXPECT_EQ(reason, xmlPath + " is not valid. Cannot perform action.\n");
    writeTextFile(cacheDir + "/readme", "text");
    EXPECT_EQ(verify(reason), 0);
}

TEST_F(LauncherPackageTest, UntrustedLauncherXmlsAreRefused)
{
    if (!haveTestPrivateKey())
        GTEST_FAIL() << "the build made no test key";
    // "Modified" is the reason when the XML's form, package or signature is refused, "not valid"
    // when the listed files do not match, and "not a valid XML" when there is no XML.
    const std::string modified = xmlPath + " has been modified or is no longer. Cannot perform action.\n";
    const std::string invalid = xmlPath + " is not valid. Cannot perform action.\n";
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string reason;
    } cases[] = {
        {"old MD5 form, even with the launch URL's MD5", [&] { writeLauncherXml(kNoPackage, false); }, modified},
        {"names another package", [&] { writeLauncherXml("zemlauncher-99-linux-x64.zip"); }, modified},
        {"signature over other text",
         [&] {
             writeLauncherXml();
             std::string text = readTextFile(xmlPath);
             // Renaming one listed file after signing makes the signature cover other text.
             text.replace(text.find("readme"), 6, "README");
             writeTextFile(xmlPath, text);
         },
         modified},
        {"launcher not listed", [&] { writeLauncherXml(kNoPackage, true, "zemlauncher"); }, invalid},
        {"launcher changed",
         [&] {
             writeLauncherXml();
             writeTextFile(cacheDir + "/bin/zemlauncher", "evil");
         },
         invalid},
        {"no XML", [&] { fs::remove(xmlPath); }, xmlPath + " is not a valid XML. Cannot perform action.\n"},
    };
    for (const auto& c : cases) {
        // The launcher is written back each round because one case overwrites it.
        writeTextFile(cacheDir + "/bin/zemlauncher", kLauncherProgram);
        c.prepare();
        // Forgetting first stops an earlier success from being reused without reading the files.
        forgetVerifiedLauncher(check);
        std::string reason;
        EXPECT_EQ(verify(reason), 1) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

TEST_F(LauncherPackageTest, AnEmptyOrZeroVersionIsNeverTakenAsVerified)
{
    std::string reason;
    // An empty required version is refused instead of being taken as already verified.
    params.versions.requiredVersion = VersionNumber();
    EXPECT_EQ(verify(reason), 1);
    // A null params pointer also gives 1.
    EXPECT_EQ(verifyLauncherPackage(nullptr, check, nullptr), 1);
}

TEST_F(LauncherPackageTest, OnlyAVerifiedLauncherBecomesExecutable)
{
    if (!haveTestPrivateKey())
        GTEST_FAIL() << "the build made no test key";
    const std::string launcher = cacheDir + "/bin/zemlauncher";
    // The launcher starts without execute bits, so any change of mode shows.
    chmod(launcher.c_str(), 0644);
    writeLauncherXml();
    writeTextFile(cacheDir + "/readme", "tampered");
    // The run goes on, so ends is false, but a launcher whose readme fails verification keeps mode
    // 0644.
    EXPECT_FALSE(ensureExecutablePermissions(params, check).ends);
    struct stat info {};
    ASSERT_EQ(stat(launcher.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // A launcher XML that loaded but failed is no licence either.
    EXPECT_FALSE(ensureExecutablePermissions(params, check).ends);
    ASSERT_EQ(stat(launcher.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    writeTextFile(cacheDir + "/readme", "text");
    // With the readme put back, verification passes, the launcher becomes 0755 and the change is
    // logged.
    EXPECT_FALSE(ensureExecutablePermissions(params, check).ends);
    ASSERT_EQ(stat(launcher.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_NE(logText().find("Ensure executable permission set for: " + launcher), std::string::npos);
}

TEST(LauncherFiles, OnlyListedFilesStayAndOnlyTheLauncherIsExecutable)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string folder = temp / "extracted";
    fs::create_directories(folder + "/bin/tools");
    fs::create_directories(folder + "/planted/deeper");
    fs::create_directories(folder + "/empty");
    for (const char* file : {"bin/zemlauncher", "bin/helper", "bin/tools/listed.so", "zemdesktophelper.sh",
                             "planted/deeper/run.sh", "launcher.xml"}) {
        writeTextFile(folder + "/" + file, "x");
        // Every file starts at 0777, so the modes checked below are the ones keepListedFiles sets.
        chmod((folder + "/" + file).c_str(), 0777);
    }

    // Unlisted files go, along with folders left with no listed file; only the launch file gets
    // 0755, other listed files 0644, and kept folders 0755. The result is 0 here.
    ASSERT_EQ(keepListedFiles(folder, {"launcher.xml", "bin/zemlauncher", "bin/tools/listed.so"}, "bin/zemlauncher"),
              0);

    struct Case {
        const char* path;
        int mode;  // -1: not there
    };
    const Case cases[] = {
        {"bin/zemlauncher", 0755}, {"bin/tools/listed.so", 0644}, {"launcher.xml", 0644}, {"bin", 0755},
        {"bin/tools", 0755},       {"bin/helper", -1},            {"zemdesktophelper.sh", -1},
        {"planted", -1},           {"empty", -1},
    };
    for (const Case& c : cases) {
        struct stat info {};
        // lstat reports the entry itself without following a link.
        const bool present = lstat((folder + "/" + c.path).c_str(), &info) == 0;
        // Masking with 07777 keeps the setuid, setgid and sticky bits, so those must be clear as
        // well.
        EXPECT_EQ(present ? static_cast<int>(info.st_mode & 07777) : -1, c.mode) << c.path;
    }
}

TEST_F(LauncherPackageTest, AVersionIsLockedByOneRunAndAnotherGivesUpInTime)
{
    FileLock first;
    const Outcome locked = lockLauncherPackage(params, first, 0);
    ASSERT_FALSE(locked.ends);
    EXPECT_TRUE(first.held());
    // The lock file sits in the storage folder, named after the package with ".lock" added.
    EXPECT_TRUE(fs::exists(params.storage.binaryStorageFolder + "zemlauncher-12.6.0.1-linux-x64.zip.lock"));

    FileLock second;
    // While the first lock is held, a second call with 0 as its last argument returns at once,
    // ends the run with status 2 and names the lock file.
    const Outcome waited = lockLauncherPackage(params, second, 0);
    EXPECT_TRUE(waited.ends);
    EXPECT_EQ(waited.status, 2);
    EXPECT_FALSE(second.held());
    EXPECT_NE(messageText(waited.message)
                  .find("The lock file " + params.storage.binaryStorageFolder +
                        "zemlauncher-12.6.0.1-linux-x64.zip.lock has been held by another process"),
              std::string::npos)
        << messageText(waited.message);

    first.release();
    // Once the first lock is released, the same FileLock can take it.
    EXPECT_FALSE(lockLauncherPackage(params, second, 0).ends);
    EXPECT_TRUE(second.held());
}
