/*
 * Finds the user's Firefox profiles by reading profiles.ini in up to two Firefox folders,
 * ~/.mozilla/firefox and the XDG config one, and skips the second when it resolves to the same
 * directory as the first. Each ini is loaded whole. The default profile's path is taken from its
 * Install sections, then sections Profile0, Profile1 and on become BrowserProfile entries until
 * one has no Path. All profiles go into the caller's one vector, so both folders add to a single
 * list. Whether a profile is in use is judged apart from this, by testing the lock on its
 * .parentlock file.
 */
#include "desktop/firefoxprofiles.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "core/environment.h"
#include "core/files.h"
#include "core/log.h"
#include "core/texthelpers.h"

namespace {

// An absent section or key gives the empty default, so callers test for an empty value rather than
// for presence.
std::string iniValue(const CSimpleIniA& ini, const char* section, const char* key)
{
    return makeString(ini.GetValue(section, key, ""));
}

// The Install sections name the default profile by its path; "1" is the old per-profile flag.
std::string defaultProfilePath(const CSimpleIniA& ini)
{
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    // GetAllSections gives no set order; sorting by load order makes the first Install section in
    // the file win when several name a default.
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    for (const CSimpleIniA::Entry& section : sections) {
        if (!startsWithNoCase(section.pItem, "Install"))
            continue;
        const std::string value = iniValue(ini, section.pItem, "Default");
        // For example Default=1 is skipped and the search goes on, while Default=abc.default is
        // returned at once.
        if (!value.empty() && value != "1")
            return value;
    }
    logPrintf("Install >> section with specific value name not found\n\n");
    // This text becomes the default path, so a profile is then marked default only if its Path
    // reads exactly the same.
    return "<unknown>";
}

BrowserProfile profileOfSection(const CSimpleIniA& ini, const std::string& section, const std::string& folder,
                                const std::string& defaultPath)
{
    BrowserProfile profile;
    const std::string path = iniValue(ini, section.c_str(), "Path");
    profile.profileName = iniValue(ini, section.c_str(), "Name");
    if (profile.profileName.empty())
        profile.profileName = section;
    logPrintf("Name = %s.\n", profile.profileName.c_str());
    // Compared with the Path as written in the ini, before any folder is put in front of it.
    profile.isDefault = path == defaultPath;
    profile.isRelative = iniValue(ini, section.c_str(), "IsRelative") == "1";
    // A relative Path is joined to the Firefox folder: folder /home/u/.mozilla/firefox and Path
    // abc.default give /home/u/.mozilla/firefox/abc.default.
    if (profile.isRelative) {
        profile.profileFolder = folder + "/" + path;
        logPrintf("Profile (relative) Path = %s.\n", profile.profileFolder.c_str());
    } else {
        profile.profileFolder = path;
        logPrintf("Profile Path = %s.\n", profile.profileFolder.c_str());
    }
    profile.mimeTypesPath = profile.profileFolder + "/mimeTypes.rdf";
    profile.handlersPath = profile.profileFolder + "/handlers.json";
    return profile;
}

std::string configFirefoxFolder()
{
    std::string config = getEnvironmentString("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored and ~/.config is used instead; with no home
    // either, the empty result makes the caller skip this folder.
    if (config.empty() || config[0] != '/') {
        config = homeDir();
        if (config.empty())
            return "";
        addTrailingSlash(config);
        config += ".config";
    }
    addTrailingSlash(config);
    return config + "mozilla/firefox";
}

std::string resolvedPath(const std::string& path)
{
    // With nullptr, realpath allocates the result, which is freed below; a path that cannot be
    // resolved, such as a missing one, is compared as given.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string text(resolved);
    free(resolved);
    return text;
}

}  // namespace

bool readBrowserProfiles(const std::string& firefoxFolder, std::vector<BrowserProfile>& profiles)
{
    CSimpleIniA ini(true);
    std::string text;
    // A missing or unreadable file, or text SimpleIni rejects, ends this folder with nothing
    // appended.
    if (readRegularFile(firefoxFolder + "/profiles.ini", text) != 0 || ini.LoadData(text) < 0) {
        logPrintf("Default >> file could not be opened\n\n");
        return false;
    }
    const std::string defaultPath = defaultProfilePath(ini);
    logPrintf("Firefox default profile %s.\n", defaultPath.c_str());
    // Numbering must run on from Profile0: the first section without a Path ends the scan, and no
    // section after it is read.
    for (int n = 0;; ++n) {
        std::string section;
        formatString(section, "Profile%d", n);
        logPrintf("Examining section %s.\n", section.c_str());
        if (iniValue(ini, section.c_str(), "Path").empty())
            return true;
        profiles.push_back(profileOfSection(ini, section, firefoxFolder, defaultPath));
    }
}

int getBrowserProfiles(std::vector<BrowserProfile>& profiles)
{
    profiles.clear();
    std::string home = homeDir();
    std::vector<std::string> folders;
    if (!home.empty()) {
        addTrailingSlash(home);
        folders.push_back(home + ".mozilla/firefox");
    }
    const std::string configFolder = configFirefoxFolder();
    // Both names may lead to one directory through a link; comparing resolved paths keeps its
    // profiles from being listed twice.
    if (!configFolder.empty() && (folders.empty() || resolvedPath(configFolder) != resolvedPath(folders[0])))
        folders.push_back(configFolder);
    for (const std::string& folder : folders)
        readBrowserProfiles(folder, profiles);
    return static_cast<int>(profiles.size());
}

bool browserProfileInUse(const BrowserProfile& profile)
{
    // Not blocking: a FIFO under the lock's name must not hold the registration.
    const int fd = open((profile.profileFolder + "/.parentlock").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // No lock file, or no access to it, counts as not in use.
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_GETLK only tests: it leaves l_type F_UNLCK when a write lock could be taken, and otherwise
    // describes the lock another process holds.
    const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}
