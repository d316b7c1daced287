/*
 * Tests how RuntimeManifest turns manifest text into a chosen package, its hashes, its launch name
 * and its file list, and how it derives storage paths from the package's zip name. Most tests feed
 * in-memory text to parse(); others write files under the fixture's temp folder and go through
 * load(), which also checks ownership, links and size. Results are read back from the return
 * value, lastResult, isLoaded(), the public fields and the fixture's logText(). The fixture's
 * params supply the storage folders and flags, and parse also writes the chosen package name back
 * into params.launch.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>
#include <tinyxml2.h>
#include <vector>

#include "runtime/folderowner.h"
#include "runtime/manifest.h"
#include "runtimetesting.h"

namespace {

// Both spellings differ in case from what they match: the run's platform is the lower-case
// "linux-x64" the other manifests use, and "X64Package" must find the package named "x64package",
// so both matches are expected to ignore case.
const char kTwoPlatforms[] = R"(<?xml version="1.0"?>
<zemmanifest>
  <platformpackagemap>
    <plat platstring="linux-arm" package="arm"/>
    <plat platstring="LINUX-X64" package="X64Package"/>
  </platformpackagemap>
  <packagelist>
    <package name="arm" zippackage="arm.zip" filehash="00"/>
    <package name="x64package" zippackage="runtime-x64.zip" filehash="ABC" rsafilehash="c2ln">
      <LaunchInfo name="bin/zemc"/>
      <file id="1" file="bin/zemc" filehash="11"/>
      <file id="2" file="lib/libz.so" filehash="22"/>
    </package>
  </packagelist>
</zemmanifest>
)";

// A manifest whose chosen package holds `packageBody`; `rootAttributes` may select the signed format.
std::string manifestWith(const std::string& packageBody, const std::string& rootAttributes = "",
                         const std::string& afterPackageList = "")
{
    // rootAttributes is pasted straight after the element name, so it needs its own leading space;
    // for example manifestWith("", " version=\"2\"") starts with <zemmanifest version="2">.
    // afterPackageList lands between packagelist and the closing tag, which is where the tests put
    // a signature element.
    return "<zemmanifest" + rootAttributes +
           "><platformpackagemap><plat platstring=\"linux-x64\" package=\"p\"/></platformpackagemap>"
           "<packagelist><package name=\"p\" zippackage=\"p.zip\" filehash=\"aa\">" +
           packageBody + "</package></packagelist>" + afterPackageList + "</zemmanifest>";
}

// Keeps the order of manifest.files, so comparing against a vector also checks the entry order.
std::vector<std::string> fileNames(const RuntimeManifest& manifest)
{
    std::vector<std::string> names;
    for (const ManifestFileEntry& entry : manifest.files)
        names.push_back(entry.fullPath);
    return names;
}

using RuntimeManifestTest = RuntimeTest;

}  // namespace

TEST_F(RuntimeManifestTest, ChoosesThePackageOfTheRunsPlatform)
{
    RuntimeManifest manifest;
    ASSERT_EQ(manifest.parse(params, "/m.xml", kTwoPlatforms), 0);

    EXPECT_TRUE(manifest.isLoaded());
    // Null because the root element has no version attribute, which marks the old, unsigned
    // format.
    EXPECT_EQ(manifest.formatVersion, nullptr);
    // params keeps the plat element's spelling, while packageName at the next check has the
    // package element's own spelling.
    EXPECT_EQ(params.launch.runtimePackageName, "X64Package");
    EXPECT_EQ(manifest.packageName, "x64package");
    EXPECT_EQ(manifest.getZipPackageName(), "runtime-x64.zip");
    EXPECT_EQ(manifest.fileHash, "ABC");
    EXPECT_EQ(manifest.rsaFileHash, "c2ln");
    EXPECT_EQ(manifest.getLaunchName(), "bin/zemc");
    const std::string root = params.storage.binaryStorageFolder;
    // The package folder is the storage folder plus the zip name plus "-cache/": "runtime-x64.zip"
    // gives root + "runtime-x64.zip-cache/". The config folder is built the same way.
    EXPECT_EQ(manifest.getPackageDir(), root + "runtime-x64.zip-cache/");
    EXPECT_EQ(manifest.getConfigDir(), params.storage.configFolder + "runtime-x64.zip-cache/");
    EXPECT_EQ(manifest.getZipPath(params), root + "runtime-x64.zip");
    ASSERT_EQ(manifest.files.size(), 2u);
    // Each file's fullPath is the package folder joined with the entry's file attribute.
    EXPECT_EQ(manifest.files[0].fullPath, root + "runtime-x64.zip-cache/bin/zemc");
    EXPECT_EQ(manifest.files[0].fileHash, "11");
    // An entry without an rsafilehash attribute gets an empty string.
    EXPECT_EQ(manifest.files[0].rsaFileHash, "");
    EXPECT_EQ(manifest.files[1].id, "2");
    EXPECT_NE(logText().find("XML completed consistency check (0)."), std::string::npos);
}

TEST_F(RuntimeManifestTest, StructureFailures)
{
    // result is the expected return value. loaded is isLoaded() afterwards, which can be true even
    // when parse fails: the mixed-case PLAT case returns 1 yet stays loaded. The upper-case
    // ZEMMANIFEST case parses cleanly, so element names are matched without regard to case. logged
    // must appear verbatim in the log, including the double space in the zippackage message.
    const struct {
        std::string text;
        int result;
        bool loaded;
        const char* logged;
    } cases[] = {
        {"<!-- only a comment -->", 1, false, "Malformed - no zemmanifest section"},
        {"<?xml version=\"1.0\"?>", 1, false, "Malformed - no zemmanifest section"},
        {"<manifest/>", 1, false, "Malformed - no zemmanifest section"},
        {"<zemmanifest><packagelist/></zemmanifest>", 1, false, "Malformed - no platformpackagemap section"},
        {"<zemmanifest><platformpackagemap/><packagelist/></zemmanifest>", 1, false,
         "platformpackagemap section does not have plat elements"},
        {"<zemmanifest><platformpackagemap><plat/></platformpackagemap></zemmanifest>", 1, false,
         "Malformed - packagelist section missing"},
        {"<zemmanifest><PlatformPackageMap><PLAT platstring='linux-x64' package='p'/></PlatformPackageMap>"
         "<packagelist><package name='p'/></packagelist></zemmanifest>",
         1, true, "Package p - missing  zippackage attribute"},
        {"<ZEMMANIFEST><platformpackagemap><plat platstring='linux-x64' package='p'/></platformpackagemap>"
         "<packagelist/></ZEMMANIFEST>",
         0, true, "XML completed consistency check (0)."},
        {"", tinyxml2::XML_ERROR_EMPTY_DOCUMENT, false, "Load xml /m.xml.  Result 13"},
        {"<zemmanifest><platformpackagemap>", tinyxml2::XML_ERROR_PARSING, false, "XML failed consistency check"},
    };
    for (const auto& c : cases) {
        RuntimeManifest manifest;
        const int result = manifest.parse(params, "/m.xml", c.text);
        // Only ">1" is required for truncated XML because the exact tinyxml2 error code is not
        // pinned. That still keeps it apart from 1, the code for structural failures.
        if (c.result == tinyxml2::XML_ERROR_PARSING)
            EXPECT_GT(result, 1) << c.text;
        else
            EXPECT_EQ(result, c.result) << c.text;
        // lastResult mirrors the return value in every case, failures included.
        EXPECT_EQ(manifest.lastResult, result) << c.text;
        EXPECT_EQ(manifest.isLoaded(), c.loaded) << c.text;
        EXPECT_NE(logText().find(c.logged), std::string::npos) << c.text;
    }
}

// Only an XML error is shown, and only in a verbose run.
TEST_F(RuntimeManifestTest, OnlyVerboseXmlErrorsAreShown)
{
    RuntimeManifest manifest;
    ASSERT_EQ(manifest.parse(params, "/m.xml", ""), tinyxml2::XML_ERROR_EMPTY_DOCUMENT);
    EXPECT_EQ(manifest.documentError, tinyxml2::XML_ERROR_EMPTY_DOCUMENT);
    // documentError holds the tinyxml2 code, yet nothing is printed because the run is not
    // verbose.
    testing::internal::CaptureStdout();
    printManifestDocumentError(params, manifest);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    params.flags.verbose = 1;
    ASSERT_EQ(manifest.parse(params, "/m.xml", "<manifest/>"), 1);
    // A second parse that fails on structure rather than XML clears documentError to 0, so even a
    // verbose run prints nothing.
    EXPECT_EQ(manifest.documentError, 0);
    testing::internal::CaptureStdout();
    printManifestDocumentError(params, manifest);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(RuntimeManifestTest, OnlyALowerCaseVersionAttributeSelectsTheSignedFormat)
{
    RuntimeManifest manifest;
    // formatVersion points at the attribute's value text.
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith("", " version=\"2\"")), 0);
    ASSERT_NE(manifest.formatVersion, nullptr);
    EXPECT_STREQ(manifest.formatVersion, "2");
    // The attribute is looked up case-sensitively, so "Version" is ignored. Re-parsing also clears
    // the value the first parse set.
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith("", " Version=\"2\"")), 0);
    EXPECT_EQ(manifest.formatVersion, nullptr);
}

TEST_F(RuntimeManifestTest, NoMatchingPackageLeavesTheChosenPackageEmpty)
{
    RuntimeManifest manifest;
    const std::string text = "<zemmanifest><platformpackagemap><plat platstring='linux-x64' package='none'/>"
                             "</platformpackagemap><packagelist><package name='p' zippackage='p.zip'>"
                             "<file file='a' filehash='1'/></package></packagelist></zemmanifest>";
    // The plat names a package absent from packagelist. That is not an error: nothing is chosen,
    // the file entries of package p are not read, and getZipPath reduces to the bare storage
    // folder.
    ASSERT_EQ(manifest.parse(params, "/m.xml", text), 0);
    EXPECT_TRUE(manifest.isLoaded());
    EXPECT_EQ(manifest.getZipPackageName(), "");
    EXPECT_TRUE(manifest.files.empty());
    EXPECT_EQ(manifest.getZipPath(params), params.storage.binaryStorageFolder);
}

TEST_F(RuntimeManifestTest, PlatsWithoutPlatstringKeepTheEarlierPackageName)
{
    params.launch.runtimePackageName = "p";
    RuntimeManifest manifest;
    const std::string text = "<zemmanifest><platformpackagemap><plat package='other'/></platformpackagemap>"
                             "<packagelist><package name='P' zippackage='p.zip'/></packagelist></zemmanifest>";
    // A plat without platstring matches nothing, so the preset runtimePackageName "p" is what
    // selects package "P", matched without regard to case.
    ASSERT_EQ(manifest.parse(params, "/m.xml", text), 0);
    EXPECT_EQ(params.launch.runtimePackageName, "p");
    EXPECT_EQ(manifest.getZipPackageName(), "p.zip");
}

TEST_F(RuntimeManifestTest, LaunchNameDefaultsToTheClientOnlyWithoutLaunchinfo)
{
    RuntimeManifest manifest;
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith("")), 0);
    // With no launchinfo element, the launch name falls back to "zemc".
    EXPECT_EQ(manifest.getLaunchName(), "zemc");
    // A launchinfo with no name attribute yields an empty launch name and still parses. An
    // explicitly empty name='' is rejected as malformed in a later test.
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith("<launchinfo/>")), 0);
    EXPECT_EQ(manifest.getLaunchName(), "");
}

TEST_F(RuntimeManifestTest, FileEntriesWithoutTheirAttributesAreSkipped)
{
    // x has no file attribute, a has both hashes, b has neither, c has only filehash and d has
    // only rsafilehash.
    const std::string entries = "<file id='x' filehash='1'/><file file='a' filehash='1' rsafilehash='s'/>"
                                "<file file='b'/><file file='c' filehash='3'/><file file='d' rsafilehash='s'/>";
    const std::string dir = params.storage.binaryStorageFolder + "p.zip-cache/";
    RuntimeManifest manifest;

    // In the old format an entry needs filehash, so only a and c survive. Both kinds of skip are
    // logged but the parse still returns 0.
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith(entries)), 0);
    EXPECT_EQ(fileNames(manifest), (std::vector<std::string>{dir + "a", dir + "c"}));
    EXPECT_NE(logText().find("Xml /m.xml.  File entry missing file attribute (skipping)"), std::string::npos);
    EXPECT_NE(logText().find("Xml /m.xml.  File b missing filehash attribute (skipping)"), std::string::npos);

    // With a version and a signature element an entry needs rsafilehash instead, so a and d
    // survive.
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith(entries, " version='1'", "<signature>x</signature>")), 0);
    EXPECT_EQ(fileNames(manifest), (std::vector<std::string>{dir + "a", dir + "d"}));
    EXPECT_NE(logText().find("File c missing rsafilehash attribute (skipping)"), std::string::npos);

    // With a version but no signature element, no hash is required and every entry with a file
    // attribute is kept.
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith(entries, " version='1'")), 0);
    EXPECT_EQ(fileNames(manifest), (std::vector<std::string>{dir + "a", dir + "b", dir + "c", dir + "d"}));
}

TEST_F(RuntimeManifestTest, ASecondLoadReplacesTheFirstOnesFiles)
{
    RuntimeManifest manifest;
    ASSERT_EQ(manifest.parse(params, "/one.xml", manifestWith("<file file='one' filehash='1'/>")), 0);
    ASSERT_EQ(manifest.parse(params, "/two.xml", manifestWith("<file file='two' filehash='2'/>")), 0);
    // The second parse replaces the file list and xmlPath rather than adding to them.
    EXPECT_EQ(fileNames(manifest), (std::vector<std::string>{params.storage.binaryStorageFolder + "p.zip-cache/two"}));
    EXPECT_EQ(manifest.xmlPath, "/two.xml");
}

TEST_F(RuntimeManifestTest, NamesThatWouldLeaveTheirFolderMakeTheManifestMalformed)
{
    // A zippackage must be a single, non-empty name other than "..", so even "sub/p.zip" fails.
    // Launchinfo and file names must be non-empty and relative, with no ".." and no empty path
    // component ("bin//zemc").
    const struct {
        std::string zipPackage;
        std::string packageBody;
    } cases[] = {
        {"../p.zip", ""},
        {"sub/p.zip", ""},
        {"..", ""},
        {"", ""},
        {"p.zip", "<launchinfo name='../../bin/sh'/>"},
        {"p.zip", "<launchinfo name='/bin/sh'/>"},
        {"p.zip", "<launchinfo name=''/>"},
        {"p.zip", "<file file='../../.bashrc' filehash='1'/>"},
        {"p.zip", "<file file='ok' filehash='1'/><file file='/etc/passwd' filehash='1'/>"},
        {"p.zip", "<file file='bin//zemc' filehash='1'/>"},
    };
    for (const auto& c : cases) {
        const std::string text = "<zemmanifest><platformpackagemap><plat platstring='linux-x64' package='p'/>"
                                 "</platformpackagemap><packagelist><package name='p' zippackage='" +
                                 c.zipPackage + "'>" + c.packageBody + "</package></packagelist></zemmanifest>";
        RuntimeManifest manifest;
        // One bad entry fails the whole parse. In the "ok" plus "/etc/passwd" case the valid first
        // entry is dropped too, leaving files empty.
        EXPECT_EQ(manifest.parse(params, "/m.xml", text), 1) << text;
        EXPECT_FALSE(manifest.isLoaded()) << text;
        // A rejected manifest yields an empty zip path, unlike the no-matching-package case, which
        // yields the storage folder.
        EXPECT_EQ(manifest.getZipPath(params), "") << text;
        EXPECT_TRUE(manifest.files.empty()) << text;
    }
    EXPECT_NE(logText().find("Xml /m.xml.  Malformed - unsafe zippackage name ../p.zip"), std::string::npos);
    EXPECT_NE(logText().find("Malformed - unsafe launchinfo name /bin/sh"), std::string::npos);
    EXPECT_NE(logText().find("Malformed - unsafe file name /etc/passwd"), std::string::npos);
}

TEST_F(RuntimeManifestTest, LoadsFromAFileWithinTheSizeLimit)
{
    const std::string path = temp / "runtime.xml";
    writeTextFile(path, manifestWith("<file file='a' filehash='1'/>"));
    RuntimeManifest manifest;
    EXPECT_EQ(manifest.load(params, path), 0);
    EXPECT_EQ(manifest.xmlPath, path);
    EXPECT_EQ(manifest.files.size(), 1u);

    // Reloading an oversized file after a successful load returns 1 and leaves the manifest
    // unloaded, so a failed load does not keep the earlier result.
    writeTextFile(path, std::string(kManifestSizeLimit + 1, ' '));
    EXPECT_EQ(manifest.load(params, path), 1);
    EXPECT_FALSE(manifest.isLoaded());

    EXPECT_EQ(manifest.load(params, temp / "missing.xml"), tinyxml2::XML_ERROR_FILE_NOT_FOUND);
    // A folder passed as the path gives a read error rather than not-found.
    EXPECT_EQ(manifest.load(params, temp.path), tinyxml2::XML_ERROR_FILE_READ_ERROR);
    // The log line names the path and the numeric tinyxml2 code.
    EXPECT_NE(logText().find("XML failed consistency check (" + temp / "missing.xml" + " -> 3)"), std::string::npos);
}

TEST_F(RuntimeManifestTest, AManifestThatAnotherUserOwnsIsNotRead)
{
    ASSERT_EQ(geteuid(), 0u) << "giving a file to another user needs root";
    constexpr uid_t kOtherUser = 65534;
    const std::string theirs = temp / "theirs.xml";
    writeTextFile(theirs, manifestWith("<file file='a' filehash='1'/>"));
    // kOtherUser stands for any user other than the one running the test, which is root here.
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    RuntimeManifest manifest;
    // Parsing first makes the manifest loaded, so the refused load below must also unload it.
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith("")), 0);
    // The refusal happens before reading: text stays empty, and the owner found is kept in
    // otherUsersOwner for the caller.
    EXPECT_EQ(manifest.load(params, theirs), 1);
    EXPECT_EQ(manifest.otherUsersOwner, std::optional<uid_t>(kOtherUser));
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_TRUE(manifest.text.empty());
    EXPECT_NE(logText().find("Xml " + theirs + ".  Refused - it belongs to " + messageText(ownerText(kOtherUser))),
              std::string::npos);
    // Owned by root, which is also the running user here, the same file loads, and otherUsersOwner
    // is cleared again.
    ASSERT_EQ(chown(theirs.c_str(), 0, 0), 0);
    EXPECT_EQ(manifest.load(params, theirs), 0);
    EXPECT_EQ(manifest.otherUsersOwner, std::nullopt);
}

TEST_F(RuntimeManifestTest, AManifestIsNeverReadThroughALink)
{
    // Whoever can place a link under a manifest's name could name any file that passes the owner's
    // judge, a signed manifest of another runtime among them.
    const std::string manifestFile = temp / "zemc-12.5.4.xml";
    writeTextFile(manifestFile, manifestWith("<file file='a' filehash='1'/>"));
    const std::string link = temp / "zemc-12.5.5.xml";
    ASSERT_EQ(symlink(manifestFile.c_str(), link.c_str()), 0);
    RuntimeManifest manifest;
    // The link is refused before any owner check, since otherUsersOwner stays unset and no text is
    // read.
    EXPECT_NE(manifest.load(params, link), 0);
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_TRUE(manifest.text.empty());
    EXPECT_EQ(manifest.otherUsersOwner, std::nullopt);
}

TEST_F(RuntimeManifestTest, VerboseModePrintsTheLoadErrorInsteadOfLogging)
{
    params.flags.verbose = 1;
    RuntimeManifest manifest;
    testing::internal::CaptureStdout();
    const int result = manifest.load(params, temp / "missing.xml");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the loader prints nothing: its caller does
    testing::internal::CaptureStdout();
    printManifestDocumentError(params, manifest);
    // The caller's print uses the form "Error: <code>" followed by a newline. Here the code is the
    // file-not-found value that load returned.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: 3\n");
    EXPECT_EQ(result, 3);
    // In a verbose run the load error goes to the caller's print instead of the log.
    EXPECT_EQ(logText().find("Load xml"), std::string::npos);
}

TEST_F(RuntimeManifestTest, ResetUnloadsAndForgetsTheLauncherKind)
{
    RuntimeManifest manifest;
    // The kind is set before parsing so that the test can check reset() restores the runtime kind.
    manifest.kind = kLauncherXml;
    params.launch.launcherPackageName = "p";
    ASSERT_EQ(manifest.parse(params, "/m.xml", manifestWith("")), 0);
    EXPECT_EQ(manifest.getZipPackageName(), "p.zip");
    // reset() drops the chosen package, so the zip name and package folder become empty, and it
    // clears the signature element pointer.
    manifest.reset();
    EXPECT_EQ(manifest.kind, kRuntimeManifest);
    EXPECT_FALSE(manifest.isLoaded());
    EXPECT_EQ(manifest.getZipPackageName(), "");
    EXPECT_EQ(manifest.getPackageDir(), "");
    EXPECT_EQ(manifest.signatureElement, nullptr);
}

TEST_F(RuntimeManifestTest, TheManifestIsCheckedOverTheTextItParsedNotItsFileAgain)
{
    const std::string oldGenuine = manifestWith("<file file='a' filehash='1'/>");
    const std::string oldForged = manifestWith("<file file='lib/planted.so' filehash='2'/>");
    // The site signs the text with "<signature/>" in place of its signature element.
    const auto signedManifest = [](const std::string& packageBody, const std::string& signedBody) {
        // signText signs the manifest as it would read with an empty "<signature/>" element. Only
        // signedBody decides what is signed, so a forged body can carry a signature made for the
        // genuine one.
        const std::string signature = signText(manifestWith(signedBody, " version=\"2\"", "<signature/>"));
        return manifestWith(packageBody, " version=\"2\"", "<signature>" + signature + "</signature>");
    };
    const std::string signedGenuine = signedManifest("<file file='a' rsafilehash='c2ln'/>",
                                                     "<file file='a' rsafilehash='c2ln'/>");
    const std::string signedForged = signedManifest("<file file='lib/planted.so' rsafilehash='c2ln'/>",
                                                    "<file file='a' rsafilehash='c2ln'/>");
    // The old format is checked against this MD5 of the genuine text, so only text equal to
    // oldGenuine verifies.
    params.launch.expectedManifestMd5 = md5Hex(oldGenuine);
    const struct {
        const char* name;
        const std::string& parsed;
        const std::string& onDiskAtCheck;
        // valid is verify()'s expected return: 1 when the parsed text checks out and 0 when it
        // does not, whatever is on disk.
        int valid;
    } cases[] = {
        {"old format, file forged after the load", oldGenuine, oldForged, 1},
        {"old format, forged text parsed", oldForged, oldGenuine, 0},
        {"signed, file forged after the load", signedGenuine, signedForged, 1},
        {"signed, forged text parsed", signedForged, signedGenuine, 0},
    };
    const std::string path = temp / "runtime.xml";
    for (const auto& c : cases) {
        writeTextFile(path, c.parsed);
        RuntimeManifest manifest;
        ASSERT_EQ(manifest.load(params, path), 0) << c.name;
        // The file is overwritten after load, so verify() would give the other answer if it read
        // the file again.
        writeTextFile(path, c.onDiskAtCheck);
        EXPECT_EQ(manifest.verify(params), c.valid) << c.name;
        // The text stays with the manifest, whatever happens to its file.
        std::filesystem::remove(path);
        EXPECT_EQ(manifest.verify(params), c.valid) << c.name << ", file removed";
    }
}
