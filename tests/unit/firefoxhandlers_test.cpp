/*
 * Unit tests for registering the zem12 scheme in a browser profile's handlers.json and
 * mimeTypes.rdf, and for finding and inspecting profiles. Each file test writes a fixture into a
 * TempFolder and runs a registration function. It then parses the result back with cJSON or
 * tinyxml2, or counts substrings, to see what changed. These tests also cover the modes a
 * rewritten file keeps, the refusal of anything but a regular file, the replacement of a link
 * without touching its target, and a second run that adds nothing. The profile tests read
 * profiles.ini, search both configuration roots through HOME and XDG_CONFIG_HOME, and detect a
 * .parentlock held by a forked process.
 */
#include <gtest/gtest.h>

#include <cJSON.h>
#include <fcntl.h>
#include <string>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>
#include <vector>

#include "core/environment.h"
#include "desktop/firefoxhandlers.h"
#include "desktop/firefoxprofiles.h"
#include "capturedlog.h"
#include "tempfolder.h"

namespace {

// Put in front of the fixtures, and expected again at offset 0 after a rewrite.
const char* const kBom = "\xEF\xBB\xBF";

// As Firefox ESR writes it: both namespaces, a handler of its own, a byte-order mark.
const std::string kFirefoxRdf = std::string(kBom) +
                                "<?xml version=\"1.0\"?>\n"
                                "<RDF:RDF xmlns:NC=\"http://home.netscape.com/NC-rdf#\"\n"
                                "         xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                                "  <RDF:Seq RDF:about=\"urn:schemes:root\">\n"
                                "    <RDF:li RDF:resource=\"urn:scheme:mailto\"/>\n"
                                "  </RDF:Seq>\n"
                                "  <RDF:Description RDF:about=\"urn:scheme:mailto\" NC:value=\"mailto\"/>\n"
                                "</RDF:RDF>\n";

// Counts overlapping matches too, since each search restarts one past the previous hit. For
// example, countOf("aaa", "aa") is 2.
int countOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Parses text into *root, which the caller frees with cJSON_Delete, and returns schemes.zem12. If
// the text does not parse or has no schemes member, the nested lookup gives null.
cJSON* zem12Handler(const std::string& text, cJSON** root)
{
    *root = cJSON_Parse(text.c_str());
    return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(*root, "schemes"), "zem12");
}

}  // namespace

TEST(FirefoxHandlersJson, AddsTheSchemeAndStaysValidJson)
{
    // Three starting files: an empty schemes object, one with a handler and a sibling key, and one
    // spread over several lines with spaces around a colon.
    for (const char* start : {"{\"defaultHandlersVersion\":{\"en-US\":4},\"mimeTypes\":{},\"schemes\":{}}",
                              "{\"schemes\":{\"mailto\":{\"action\":2,\"handlers\":[null]}},\"x\":1}",
                              "{\n  \"schemes\" : {\n    \"irc\": {\"action\": 4}\n  }\n}"}) {
        TempFolder folder;
        writeTextFile(folder / "handlers.json", start);
        chmod((folder / "handlers.json").c_str(), 0640);
        // 1 is expected here, where the scheme is added, and also when it is already present (see
        // RegisteredOrUnusableFilesAreLeftAlone).
        EXPECT_EQ(registerSchemeInHandlersJson(folder / "handlers.json"), 1) << start;
        cJSON* root = nullptr;
        const cJSON* handler = zem12Handler(readTextFile(folder / "handlers.json"), &root);
        ASSERT_NE(handler, nullptr) << start;
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(handler, "action")->valueint, 4);
        // Each scheme in these fixtures has exactly one "action" key, so counting them gives the
        // number of schemes before the call. One more means zem12 was added and none lost; for the
        // second text, 1 + 1 = 2.
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "schemes")), countOf(start, "\"action\"") + 1);
        cJSON_Delete(root);
        struct stat info {};
        stat((folder / "handlers.json").c_str(), &info);
        // The rewritten file keeps the original 0640 mode.
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
}

TEST(FirefoxHandlerFiles, AReplacedFileKeepsOnlyItsReadAndWriteBits)
{
    TempFolder folder;
    writeTextFile(folder / "handlers.json", "{\"schemes\":{}}");
    writeTextFile(folder / "mimeTypes.rdf", kFirefoxRdf);
    for (const char* name : {"handlers.json", "mimeTypes.rdf"})
        ASSERT_EQ(chmod((folder / name).c_str(), 06755), 0);
    EXPECT_EQ(registerSchemeInHandlersJson(folder / "handlers.json"), 1);
    // The RDF registration reports success as 0, where the JSON one gives 1.
    EXPECT_EQ(registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, folder / "mimeTypes.rdf"), 0);
    for (const char* name : {"handlers.json", "mimeTypes.rdf"}) {
        struct stat info {};
        ASSERT_EQ(stat((folder / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    }
}

// A folder, a FIFO (which a blocking open would wait on for ever) and a device behind a link are
// neither read nor replaced.
TEST(FirefoxHandlerFiles, WhatIsNoRegularFileIsLeftAlone)
{
    // Each maker puts something other than a regular file at the path and returns 0 on success: a
    // folder, a FIFO, or a link to a device.
    const std::vector<std::function<int(const std::string&)>> makers = {
        [](const std::string& path) { return mkdir(path.c_str(), 0700); },
        [](const std::string& path) { return mkfifo(path.c_str(), 0600); },
        [](const std::string& path) { return symlink("/dev/null", path.c_str()); },
    };
    for (const auto& make : makers) {
        TempFolder folder;
        ASSERT_EQ(make(folder / "handlers.json"), 0);
        ASSERT_EQ(make(folder / "mimeTypes.rdf"), 0);
        EXPECT_EQ(registerSchemeInHandlersJson(folder / "handlers.json"), kNotRegularFile);
        EXPECT_EQ(registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, folder / "mimeTypes.rdf"), kNotRegularFile);
        struct stat info {};
        // lstat examines the entry itself, so a link that was left in place shows as a link, not
        // as its target.
        ASSERT_EQ(lstat((folder / "handlers.json").c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode));
        // Exactly the two entries made remain, so no temporary or backup file was left beside
        // them.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 2);  // nothing written beside
    }
}

TEST(FirefoxHandlersJson, ALinkIsReplacedByAPrivateFileAndItsTargetLeftAlone)
{
    const std::string handlers = "{\"schemes\":{}}";
    // The link points either at a real setuid file or at nothing.
    for (const bool dangling : {false, true}) {
        TempFolder folder;
        const std::string target = folder / "setuid-target";
        if (!dangling) {
            writeTextFile(target, handlers);
            ASSERT_EQ(chmod(target.c_str(), 04755), 0);
        }
        const std::string path = folder / "handlers.json";
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        // A dangling link gives 0, and nothing is written.
        EXPECT_EQ(registerSchemeInHandlersJson(path), dangling ? 0 : 1);
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        if (dangling) {
            EXPECT_TRUE(S_ISLNK(info.st_mode));  // nothing to read: nothing written
            continue;
        }
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // The new file is 0600, whatever mode the target has.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_NE(readTextFile(path).find("\"zem12\""), std::string::npos);
        // The target keeps both its contents and its 04755 mode.
        EXPECT_EQ(readTextFile(target), handlers);
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 04755u);
    }
}

TEST(FirefoxHandlersJson, TheLastOfSeveralSchemesMembersIsTheOneEdited)
{
    struct Case {
        const char* text;
        int zem12InFirst;  // Firefox reads the last member of a repeated key
    };
    // With a repeated key, the edit goes into the last schemes member. In the second case the
    // first member already holds zem12, yet another copy is added to the last member, so two
    // copies appear.
    const Case cases[] = {
        {"{\"schemes\":{\"irc\":{\"action\":4}},\"x\":1,\"schemes\":{\"mailto\":{\"action\":2}}}", 0},
        {"{\"schemes\":{\"zem12\":{\"action\":4}},\"schemes\":{}}", 1},
    };
    for (const Case& each : cases) {
        TempFolder folder;
        writeTextFile(folder / "handlers.json", each.text);
        EXPECT_EQ(registerSchemeInHandlersJson(folder / "handlers.json"), 1) << each.text;
        const std::string written = readTextFile(folder / "handlers.json");
        cJSON* root = cJSON_Parse(written.c_str());
        ASSERT_NE(root, nullptr) << written;
        std::vector<const cJSON*> schemes;
        const cJSON* member = nullptr;
        // cJSON_ArrayForEach visits every member of the object in order, duplicate keys included,
        // and member->string holds each key.
        cJSON_ArrayForEach(member, root)
        {
            if (std::string(member->string) == "schemes")
                schemes.push_back(member);
        }
        // Both schemes members survive the rewrite.
        ASSERT_EQ(schemes.size(), 2u) << written;
        EXPECT_EQ(countOf(written, "\"zem12\""), each.zem12InFirst + 1) << written;
        EXPECT_NE(cJSON_GetObjectItemCaseSensitive(schemes.back(), "zem12"), nullptr) << written;
        cJSON_Delete(root);
    }
}

TEST(FirefoxHandlersJson, RegisteredOrUnusableFilesAreLeftAlone)
{
    struct Case {
        const char* text;  // null: no file
        int answer;
        const char* logged;
    };
    // A file that already holds zem12 gives 1. A file whose schemes is missing or not an object,
    // or whose text is not a JSON object, is empty or absent, gives 0 and a log line.
    const Case cases[] = {
        {"{\"schemes\":{\"zem12\":{\"action\":2}}}", 1, "Found \"zem12:\" scheme"},
        {"{\"mimeTypes\":{}}", 0, "\"schemes\" node NOT found"},
        {"{\"schemes\":[]}", 0, "\"schemes\" node NOT found"},
        {"{\"schemes\":{", 0, "not a JSON object"},
        {"[]", 0, "not a JSON object"},
        {"", 0, "not a JSON object"},
        {nullptr, 0, "not a JSON object"},
    };
    for (const Case& each : cases) {
        TempFolder folder;
        CapturedLog log;
        if (each.text != nullptr)
            writeTextFile(folder / "handlers.json", each.text);
        EXPECT_EQ(registerSchemeInHandlersJson(folder / "handlers.json"), each.answer);
        EXPECT_NE(log.text().find(each.logged), std::string::npos) << log.text();
        if (each.text != nullptr) {
            // An existing file is left byte for byte as it was.
            EXPECT_EQ(readTextFile(folder / "handlers.json"), each.text);
        }
        // No file is created where none existed.
        EXPECT_EQ(access((folder / "handlers.json").c_str(), F_OK) == 0, each.text != nullptr);
    }
}

TEST(FirefoxMimeTypesRdf, MergesIntoTheOneRootAndKeepsTheBom)
{
    TempFolder folder;
    const std::string path = folder / "mimeTypes.rdf";
    writeTextFile(path, kFirefoxRdf);
    EXPECT_EQ(registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, path), 0);
    const std::string once = readTextFile(path);
    // rfind with start 0 equals 0 only when the text begins with the byte-order mark.
    EXPECT_EQ(once.rfind(kBom, 0), 0u);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(once.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    // The entry was merged into the one existing root, with no second root element and no second
    // RDF:Seq.
    EXPECT_EQ(root->NextSiblingElement(), nullptr);
    const tinyxml2::XMLElement* sequence = root->FirstChildElement("RDF:Seq");
    EXPECT_EQ(sequence->NextSiblingElement("RDF:Seq"), nullptr);
    // One RDF:li was in the fixture and one is added. The mailto URN already appeared twice, so a
    // count of 2 means it was not copied.
    EXPECT_EQ(countOf(once, "RDF:li "), 2);
    EXPECT_EQ(countOf(once, "urn:scheme:mailto"), 2);
    EXPECT_EQ(countOf(once, "NC:handlerProp"), 1);
    EXPECT_EQ(countOf(once, "NC:useSystemDefault=\"true\""), 1);

    EXPECT_EQ(registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, path), 0);
    // A second run leaves the file byte for byte the same.
    EXPECT_EQ(readTextFile(path), once);  // a second run adds nothing
}

TEST(FirefoxMimeTypesRdf, EmptyMissingMalformedAndForeignFiles)
{
    TempFolder folder;
    const std::string path = folder / "mimeTypes.rdf";
    // A file of whitespace only is treated as empty and gets a new document whose root is RDF:RDF
    // and which names the zem12 handler twice.
    writeTextFile(path, "  \n");
    EXPECT_EQ(registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, path), 0);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_STREQ(document.FirstChildElement()->Name(), "RDF:RDF");
    EXPECT_EQ(countOf(readTextFile(path), "urn:scheme:handler:zem12"), 2);

    // A malformed file, a foreign root, text outside the root, and two roots: each is still
    // answered with 0 and left exactly as it was.
    for (const char* untouched : {"<RDF:RDF><unclosed></RDF:RDF>", "<other/>", "<?xml version=\"1.0\"?>text<RDF:RDF/>",
                                  "<RDF:RDF/><RDF:RDF/>"}) {
        writeTextFile(path, untouched);
        EXPECT_EQ(registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, path), 0);
        EXPECT_EQ(readTextFile(path), untouched);
    }
    // A missing file also gives 0 and is not created.
    EXPECT_EQ(registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, folder / "missing.rdf"), 0);
    EXPECT_NE(access((folder / "missing.rdf").c_str(), F_OK), 0);
}


TEST(FirefoxProfiles, ProfilesIniAsFirefoxWritesIt)
{
    TempFolder folder;
    // Mixed-case sections and keys, a leading BOM, an install section and a General section; the
    // lower-case [profile0] is still read.
    const std::string ini = std::string(kBom) +
                            "[Install4F96D1932A9F858E]\nDefault=abcd.default-esr\nLocked=1\n\n"
                            "[Profile1]\nName=default\nIsRelative=1\nPath=efgh.default\nDefault=1\n\n"
                            "[profile0]\nname=default-esr\nisrelative=1\npath=abcd.default-esr\n\n"
                            "[Profile2]\nName=work\nIsRelative=0\nPath=/srv/work profile\n\n"
                            "[Profile4]\nName=gap\nPath=gap\n\n"
                            "[General]\nStartWithLastProfile=1\nVersion=2\n";
    writeTextFile(folder / "profiles.ini", ini);
    std::vector<BrowserProfile> profiles;
    ASSERT_TRUE(readBrowserProfiles(folder.path, profiles));
    // Profiles come back in section number order: profile0, Profile1, Profile2.
    ASSERT_EQ(profiles.size(), 3u);  // Profile4 stands behind a gap
    EXPECT_EQ(profiles[0].profileName, "default-esr");
    // Profile1 carries Default=1 yet is expected not to be the default, while profile0, which the
    // install section names, is: the install section decides.
    EXPECT_TRUE(profiles[0].isDefault);
    EXPECT_TRUE(profiles[0].isRelative);
    EXPECT_EQ(profiles[0].profileFolder, folder / "abcd.default-esr");
    EXPECT_EQ(profiles[0].handlersPath, folder / "abcd.default-esr/handlers.json");
    EXPECT_EQ(profiles[0].mimeTypesPath, folder / "abcd.default-esr/mimeTypes.rdf");
    EXPECT_FALSE(profiles[1].isDefault);
    // An absolute Path with IsRelative=0 is taken as written, spaces included.
    EXPECT_EQ(profiles[2].profileFolder, "/srv/work profile");
    EXPECT_FALSE(profiles[2].isRelative);
    // A folder with no profiles.ini gives false.
    EXPECT_FALSE(readBrowserProfiles(folder / "none", profiles));
}

TEST(FirefoxProfiles, BothFoldersAreSearched)
{
    TempFolder home;
    // HOME is pointed at the temporary folder so that both searched roots lie under it.
    setenv("HOME", home.path.c_str(), 1);
    std::vector<BrowserProfile> profiles;
    for (const char* config : {"", "/xdg"}) {
        // With XDG_CONFIG_HOME unset the config root is HOME/.config; otherwise it is the
        // variable's value.
        const std::string configRoot = config[0] == '\0' ? home / ".config" : home.path + config;
        if (config[0] == '\0')
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", configRoot.c_str(), 1);
        std::filesystem::create_directories(home / ".mozilla/firefox");
        std::filesystem::create_directories(configRoot + "/mozilla/firefox");
        writeTextFile(home / ".mozilla/firefox/profiles.ini", "[Profile0]\nName=old\nIsRelative=1\nPath=a\n");
        writeTextFile(configRoot + "/mozilla/firefox/profiles.ini", "[Profile0]\nName=new\nIsRelative=1\nPath=b\n");
        // Both profiles.ini files are read: two profiles, the second from the config root, with
        // its folder resolved against that ini's own folder.
        EXPECT_EQ(getBrowserProfiles(profiles), 2);
        EXPECT_EQ(profiles[1].profileFolder, configRoot + "/mozilla/firefox/b");
    }
}

TEST(FirefoxProfiles, AProfileInUseIsSeen)
{
    TempFolder folder;
    BrowserProfile profile;
    profile.profileFolder = folder.path;
    EXPECT_FALSE(browserProfileInUse(profile));
    writeTextFile(folder / ".parentlock", "");
    // A lock file that exists but is not locked does not mark the profile as in use.
    EXPECT_FALSE(browserProfileInUse(profile));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A separate process holds the lock because fcntl record locks never conflict with the
    // caller's own, so a lock taken by this process would not show the profile as in use.
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open((folder / ".parentlock").c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // A zeroed l_start and l_len make this a write lock over the whole file.
        fcntl(fd, F_SETLK, &lock);
        (void)!write(ready[1], "x", 1);
        // The child waits here, holding the lock, until it is killed.
        pause();
        _exit(0);
    }
    char byte;
    // Waiting for the byte ensures the lock is held before the check.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(browserProfileInUse(profile));
    // Killing the holder releases its lock, so the profile reads as free again.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(browserProfileInUse(profile));
    close(ready[0]);
    close(ready[1]);
}
