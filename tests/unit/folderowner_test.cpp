/*
 * Unit tests for the rules that decide whether a folder may be used. They cover judgeFolder's
 * verdict from owner, group and mode for each role, the test for a user's private group, and the
 * checked openers that walk a path, judge each folder and link on it, and word a refusal. The rule
 * tests build stat records and GroupFacts by hand. The opener tests need root to make folders and
 * links owned by another user. Hooks set with setFolderMadeHook change a folder between its making
 * and its opening, and are cleared after the call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/folderowner.h"
#include "tempfolder.h"

namespace {

// Fixed ids for the user being judged and for some other user. The rule tests only compare them,
// so no such accounts need exist.
constexpr uid_t kUser = 1000;
constexpr gid_t kGroup = 1000;
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// Builds a stat record with only the owner, the group and a folder mode set, which is all the rule
// tests pass to judgeFolder.
struct stat folderInfo(uid_t owner, gid_t group, mode_t mode)
{
    struct stat info {};
    info.st_uid = owner;
    info.st_gid = group;
    info.st_mode = S_IFDIR | mode;
    return info;
}

}  // namespace

TEST(FolderOwnership, OnlyFoldersNoOtherUserCanChangeAreUsable)
{
    // The third field says whether the user's group counts as private; the cases show that group
    // write is allowed only when it does.
    const TrustedIds privateGroup{kUser, kGroup, true};
    const TrustedIds sharedGroup{kUser, kGroup, false};
    // The table pins down these rules. Ownership is checked first, and the owner must be the user
    // or root. Write by all is refused for entries and config folders even with the sticky bit,
    // while a root may be writable by all only with it. Group write passes only when the folder's
    // group is the user's group and that group is private; a root refused for group write is
    // reported as lacking the sticky bit.
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        FolderRole role;
        const TrustedIds& ids;
        FolderVerdict expected;
    } cases[] = {
        {"own", kUser, kGroup, 0755, FolderRole::kEntry, sharedGroup, FolderVerdict::kUsable},
        {"root's", 0, 0, 0755, FolderRole::kEntry, sharedGroup, FolderVerdict::kUsable},
        {"another user's", kOtherUser, kOtherGroup, 0755, FolderRole::kEntry, privateGroup,
         FolderVerdict::kOtherOwner},
        {"another user's sticky root", kOtherUser, kOtherGroup, 01777, FolderRole::kRoot, privateGroup,
         FolderVerdict::kOtherOwner},
        {"own, writable by all", kUser, kGroup, 0757, FolderRole::kEntry, privateGroup,
         FolderVerdict::kWritableByOthers},
        {"own, writable by the user's private group", kUser, kGroup, 0775, FolderRole::kEntry, privateGroup,
         FolderVerdict::kUsable},
        {"root's, writable by the user's private group", 0, kGroup, 0775, FolderRole::kEntry, privateGroup,
         FolderVerdict::kUsable},
        {"own, writable by the user's group that others share", kUser, kGroup, 0775, FolderRole::kEntry,
         sharedGroup, FolderVerdict::kWritableByOthers},
        {"own root, writable by the user's group that others share", kUser, kGroup, 0775, FolderRole::kRoot,
         sharedGroup, FolderVerdict::kRootWithoutStickyBit},
        {"own, writable by another group", kUser, kOtherGroup, 0775, FolderRole::kEntry, privateGroup,
         FolderVerdict::kWritableByOthers},
        {"root's, writable by root's group", 0, 0, 0775, FolderRole::kEntry, privateGroup,
         FolderVerdict::kWritableByOthers},
        {"root's sticky root writable by all", 0, 0, 01777, FolderRole::kRoot, sharedGroup, FolderVerdict::kUsable},
        {"root's root writable by all without the sticky bit", 0, 0, 0777, FolderRole::kRoot, privateGroup,
         FolderVerdict::kRootWithoutStickyBit},
        {"own sticky entry writable by all", kUser, kGroup, 01777, FolderRole::kEntry, privateGroup,
         FolderVerdict::kWritableByOthers},
        {"own config folder, writable by the user's private group", kUser, kGroup, 0775, FolderRole::kConfigFolder,
         privateGroup, FolderVerdict::kUsable},
        {"own sticky config folder writable by all", kUser, kGroup, 01777, FolderRole::kConfigFolder, privateGroup,
         FolderVerdict::kWritableByOthers},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeFolder(folderInfo(c.owner, c.group, c.mode), c.ids, c.role), c.expected) << c.what;
}

TEST(FolderOwnership, OnlyAGroupThatIsTheUsersAloneIsPrivate)
{
    // The base case: one group entry named like the user, with no listed members, where the group
    // is the user's primary group.
    const GroupFacts own{"alice", kGroup, kGroup, {{"alice", {}}}, false};
    GroupFacts listsOnlyTheUser = own;
    listsOnlyTheUser.entries[0].members = {"alice"};
    GroupFacts listsAnother = own;
    listsAnother.entries[0].members = {"alice", "bob"};
    // The group's id given to a second entry (groupadd -o): its members are in the group too.
    GroupFacts secondEntryListsAnother = own;
    secondEntryListsAnother.entries.push_back({"staff2", {"bob"}});
    GroupFacts secondEntryListsTheUser = own;
    secondEntryListsTheUser.entries.push_back({"alice2", {"alice"}});
    GroupFacts firstEntryNamedOtherwise = own;
    firstEntryNamedOtherwise.entries.insert(firstEntryNamedOtherwise.entries.begin(), {"users", {}});
    GroupFacts anotherUsersPrimary = own;
    anotherUsersPrimary.primaryOfAnotherUser = true;
    GroupFacts namedOtherwise = own;
    namedOtherwise.entries[0].name = "users";
    GroupFacts notPrimary = own;
    notPrimary.userPrimaryGroup = kOtherGroup;
    GroupFacts noUserEntry = own;
    noUserEntry.userName.clear();
    noUserEntry.entries[0].name.clear();
    GroupFacts noGroupEntry = own;
    noGroupEntry.entries.clear();
    // A group is private only if it has at least one entry, the user has a name, the first entry
    // has the user's name, no entry lists anyone but the user, the group is the user's primary
    // group, and it is no other user's primary group.
    const struct {
        const char* what;
        const GroupFacts& facts;
        bool expected;
    } cases[] = {
        {"the user's own", own, true},
        {"listing the user only", listsOnlyTheUser, true},
        {"listing another member", listsAnother, false},
        {"a second entry listing another member", secondEntryListsAnother, false},
        {"a second entry listing the user only", secondEntryListsTheUser, true},
        {"a first entry named otherwise", firstEntryNamedOtherwise, false},
        {"another user's primary group too", anotherUsersPrimary, false},
        {"named otherwise", namedOtherwise, false},
        {"not the user's primary group", notPrimary, false},
        {"a user with no entry", noUserEntry, false},
        {"a group with no entry", noGroupEntry, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUserPrivateGroup(c.facts), c.expected) << c.what;
}

TEST(FolderOwnership, TheOpenerJudgesWhatItOpenedAndFollowsOnlyARootLinkOfTheUsersOwn)
{
    ASSERT_EQ(geteuid(), 0u) << "making another user's folders needs root";
    TempFolder temp;
    const std::string own = temp / "own";
    const std::string foreign = temp / "foreign";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
    ASSERT_EQ(chown(foreign.c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(symlink(own.c_str(), (temp / "own-link").c_str()), 0);
    ASSERT_EQ(symlink(own.c_str(), (temp / "foreign-link").c_str()), 0);
    ASSERT_EQ(lchown((temp / "foreign-link").c_str(), kOtherUser, kOtherGroup), 0);

    FolderCheck check;
    // A trailing slash on a folder of the user's own is accepted.
    const int descriptor = openCheckedFolder(own + "/", FolderRole::kEntry, check);
    EXPECT_GE(descriptor, 0);
    close(descriptor);

    EXPECT_EQ(openCheckedFolder(foreign, FolderRole::kEntry, check), -1);
    EXPECT_EQ(check.verdict, FolderVerdict::kOtherOwner);
    EXPECT_EQ(check.owner, kOtherUser);
    // The refusal names the folder and its owner, and also points to the policy setting.
    const std::string message = messageText(folderRefusalMessage(foreign, check));
    EXPECT_NE(message.find("The folder " + foreign + " belongs to " + messageText(ownerText(kOtherUser))),
              std::string::npos);
    EXPECT_NE(message.find("BinaryStorageFolder policy with %HOME% or %USER%"), std::string::npos);

    // A link of the user's own is followed for a root. For an entry, the same link gives ENOTDIR.
    const int root = openCheckedFolder(temp / "own-link/", FolderRole::kRoot, check);
    EXPECT_GE(root, 0);
    close(root);
    EXPECT_EQ(openCheckedFolder(temp / "own-link", FolderRole::kEntry, check), -1);
    EXPECT_EQ(check.error, ENOTDIR);
    // The other user could point their link anywhere at any moment.
    EXPECT_EQ(openCheckedFolder(temp / "foreign-link", FolderRole::kRoot, check), -1);
    EXPECT_EQ(check.verdict, FolderVerdict::kOtherOwner);
}

TEST(FolderOwnership, EveryFolderAndLinkOnARootsPathIsJudged)
{
    ASSERT_EQ(geteuid(), 0u) << "making another user's folders needs root";
    TempFolder temp;
    const std::string theirs = temp / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((theirs + "/runtimes").c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(mkdir((temp / "mine").c_str(), 0755), 0);
    ASSERT_EQ(symlink(theirs.c_str(), (temp / "into-theirs").c_str()), 0);
    // A relative link owned by the other user, pointing at the user's own folder.
    ASSERT_EQ(symlink("mine", (temp / "their-link").c_str()), 0);
    ASSERT_EQ(lchown((temp / "their-link").c_str(), kOtherUser, kOtherGroup), 0);
    // A link of the user's own whose target is the other user's link, so the chain passes through
    // it.
    ASSERT_EQ(symlink("their-link", (temp / "chain").c_str()), 0);
    ASSERT_EQ(symlink("loop", (temp / "loop").c_str()), 0);
    // Points back into mine through ".." and ".", so every step through up lands in mine again.
    ASSERT_EQ(symlink("../mine/./", (temp / "mine/up").c_str()), 0);

    const struct {
        const char* what;
        std::string root;
        std::string refused;
    } cases[] = {
        {"a link of one's own to a root in their folder", temp / "into-theirs/runtimes", theirs},
        {"a folder on the path that is a link into their folder", temp / "into-theirs/runtimes/", theirs},
        {"a chain with their link in it", temp / "chain", temp / "their-link"},
    };
    for (const auto& c : cases) {
        for (const FolderRole role : {FolderRole::kRoot, FolderRole::kConfigFolder}) {
            FolderCheck check;
            EXPECT_EQ(openCheckedFolder(c.root, role, check), -1) << c.what;
            EXPECT_EQ(check.verdict, FolderVerdict::kOtherOwner) << c.what;
            // holder names the folder or link on the path that belongs to someone else, not the
            // root that was asked for.
            EXPECT_EQ(check.holder, c.refused) << c.what;
            const std::string refusal = messageText(folderRefusalMessage(c.root, check));
            EXPECT_NE(refusal.find("lies in " + c.refused + ", which belongs to"), std::string::npos) << c.what;
        }
    }

    FolderCheck check;
    // mine/up/up/ follows the user's own link twice and ends in mine each time, so relative
    // targets with ".." and "." are resolved and the open succeeds.
    const int resolved = openCheckedFolder(temp / "mine/up/up/", FolderRole::kRoot, check);
    EXPECT_GE(resolved, 0);
    close(resolved);
    EXPECT_EQ(openCheckedFolder(temp / "loop", FolderRole::kRoot, check), -1);
    EXPECT_EQ(check.error, ELOOP);
    // A path whose last part is missing still passes the ownership rule.
    EXPECT_TRUE(passesOwnershipRule(temp / "mine/missing", FolderRole::kRoot, check));
}

namespace {

std::string changedFolder;

// Another process changes the folder the opener has just made, before the opener opens it.
void putLinkInItsPlace(const std::string& path)
{
    // Recording the path lets the test confirm that the hook ran, and on the folder just made.
    changedFolder = path;
    // The link's target, made-elsewhere, was created by the test at 0700 beforehand.
    rmdir(path.c_str());
    symlink((path + "-elsewhere").c_str(), path.c_str());
}

void openItToAll(const std::string& path)
{
    changedFolder = path;
    chmod(path.c_str(), 0777);
}

}  // namespace

TEST(FolderOwnership, AFolderJustMadeIsJudgedAsItStandsWhenOpened)
{
    const struct {
        const char* what;
        FolderMadeHook change;
        FolderVerdict verdict;
    } cases[] = {
        // The link leads to a folder that would pass: only not following it refuses it.
        {"a link put in its place", putLinkInItsPlace, FolderVerdict::kUsable},
        {"opened to all", openItToAll, FolderVerdict::kWritableByOthers},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        const std::string made = temp / "made";
        ASSERT_EQ(mkdir((made + "-elsewhere").c_str(), 0700), 0);
        changedFolder.clear();
        setFolderMadeHook(c.change);
        FolderCheck check;
        // Both cases must end in -1, with the verdict describing what the opener found when it
        // opened the path.
        const int descriptor = openOrMakeCheckedFolder(made, FolderRole::kConfigFolder, 0700, check);
        setFolderMadeHook(nullptr);
        EXPECT_EQ(changedFolder, made) << c.what;
        EXPECT_EQ(descriptor, -1) << c.what;
        EXPECT_EQ(check.verdict, c.verdict) << c.what;
        if (descriptor >= 0)
            close(descriptor);
    }
}

TEST(FolderOwnership, ARelativePathIsNeverTakenFromTheTopWithoutACurrentFolder)
{
    TempFolder temp;
    const std::string gone = temp / "gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    // The current folder is removed, so a relative path has no folder to start from.
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    FolderCheck check;
    // "/tmp" exists, "tmp" here does not.
    EXPECT_EQ(openOrMakeCheckedFolder("tmp", FolderRole::kRoot, 0755, check), -1);
    EXPECT_EQ(check.error, ENOENT);
}

// The sticky bit earns a config folder nothing, so a refusal never names it as what is missing.
TEST(FolderOwnership, AConfigFolderOthersMayWriteIsRefusedForThatAloneWithOrWithoutTheStickyBit)
{
    for (const mode_t mode : {0777, 01777}) {
        TempFolder temp;
        const std::string config = temp / "config";
        ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
        ASSERT_EQ(chmod(config.c_str(), mode), 0);
        FolderCheck check;
        EXPECT_EQ(openCheckedFolder(config, FolderRole::kConfigFolder, check), -1) << mode;
        EXPECT_EQ(check.verdict, FolderVerdict::kWritableByOthers) << mode;
        const std::string refusal = messageText(folderRefusalMessage(config, check, FolderOrigin::kConfigFolder));
        EXPECT_EQ(refusal.find("sticky"), std::string::npos) << refusal;
        // The refusal suggests taking group and other write off the folder itself.
        EXPECT_NE(refusal.find("chmod g-w,o-w " + config), std::string::npos) << refusal;
    }
}

TEST(FolderOwnership, AFolderOfTheUsersOwnRefusedForItsModeSaysHowToMendIt)
{
    FolderCheck check;
    // A check built by hand: the user's own folder, refused only for its mode.
    check.owner = geteuid();
    check.verdict = FolderVerdict::kWritableByOthers;
    const auto refusal = [&check](const std::string& path) { return messageText(folderRefusalMessage(path, check)); };
    EXPECT_TRUE(failsOnlyOnMode(check));
    // With no holder, the hint names the path with its trailing slash dropped, and also offers
    // removal.
    EXPECT_NE(refusal("/r/").find("(chmod g-w,o-w /r) or remove it"), std::string::npos);
    // With a holder set, the hint names the holder instead, and removal is not offered.
    check.holder = "/home/u";
    EXPECT_NE(refusal("/home/u/r/").find("(chmod g-w,o-w /home/u).\n"), std::string::npos);
    EXPECT_EQ(refusal("/home/u/r/").find("remove"), std::string::npos);
    // For a folder owned by someone else, the failure is not just the mode, and no chmod hint is
    // given.
    check.owner = geteuid() + 1;
    EXPECT_FALSE(failsOnlyOnMode(check));
    EXPECT_EQ(refusal("/r/").find("chmod"), std::string::npos);
}

TEST(FolderOwnership, OwnersAreNamedWithTheirNumber)
{
    EXPECT_EQ(messageText(ownerText(0)), "user root (uid 0)");
    // An id that resolves to no name is shown by its number in both places.
    EXPECT_EQ(messageText(ownerText(4000000)), "user 4000000 (uid 4000000)");
}
