// The codes of the state record's `action`: what a run was asked to do.
#pragma once

enum ActionCode {
    kActionUnknown = 0,
    kActionUrlLaunch = 1,
    kActionVerify = 2,
    kActionCleanup = 3,
    kActionLaunch = 4,
    kActionCachedVersion = 5,
    kActionServerLauncherVersion = 6,
    kActionLauncherPath = 7,
    kActionLauncherDownloadUrl = 8,
    kActionLauncherDownload = 9,
    kActionResume = 10,
    kActionSelectNode = 11,
    kActionQuietEnd12 = 12,
    kActionJoin = 13,
    kActionQuietEnd15 = 15,
    kActionQuietEnd17 = 17,
    kActionCreateShortcut = 18,
    kActionSelectNodeGroup = 19,
    kActionQuietEnd20 = 20,
    kActionSecureExtract = 21,
    kActionPrescanSecureLaunch = 22,
};
