// The user's Firefox profiles, read from the profiles.ini files of both profile folders.
#pragma once

#include <string>
#include <vector>

#include "core/launchparams.h"

struct BrowserProfile {
    std::string profileName;
    Flag isDefault = 0;
    Flag isRelative = 0;
    std::string profileFolder;
    std::string mimeTypesPath;
    std::string handlersPath;
};

// The profiles of "~/.mozilla/firefox" and of "$XDG_CONFIG_HOME/mozilla/firefox" (the list is
// emptied first); their number, 0 when neither folder has a readable profiles.ini.
int getBrowserProfiles(std::vector<BrowserProfile>& profiles);

// Appends the profiles of one Firefox folder's profiles.ini; false when it cannot be read.
bool readBrowserProfiles(const std::string& firefoxFolder, std::vector<BrowserProfile>& profiles);

// Whether a running Firefox holds the profile (its lock file is locked).
bool browserProfileInUse(const BrowserProfile& profile);
