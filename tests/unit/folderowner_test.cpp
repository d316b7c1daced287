#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/folderowner.h"
#include "tempfolder.h"

namespace {

constexpr uid_t kUser = 1000;
constexpr gid_t kGroup = 1000;
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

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
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        FolderRole role;
        FolderVerdict expected;
    } cases[] = {
        {"own", kUser, kGroup, 0755, FolderRole::kEntry, FolderVerdict::kUsable},
        {"root's", 0, 0, 0755, FolderRole::kEntry, FolderVerdict::kUsable},
        {"another user's", kOtherUser, kOtherGroup, 0755, FolderRole::kEntry, FolderVerdict::kOtherOwner},
        {"another user's sticky root", kOtherUser, kOtherGroup, 01777, FolderRole::kRoot, FolderVerdict::kOtherOwner},
        {"own, writable by all", kUser, kGroup, 0757, FolderRole::kEntry, FolderVerdict::kWritableByOthers},
        {"own, writable by the user's group", kUser, kGroup, 0775, FolderRole::kEntry, FolderVerdict::kUsable},
        {"own, writable by another group", kUser, kOtherGroup, 0775, FolderRole::kEntry,
         FolderVerdict::kWritableByOthers},
        {"root's, writable by root's group", 0, 0, 0775, FolderRole::kEntry, FolderVerdict::kWritableByOthers},
        {"root's sticky root writable by all", 0, 0, 01777, FolderRole::kRoot, FolderVerdict::kUsable},
        {"root's root writable by all without the sticky bit", 0, 0, 0777, FolderRole::kRoot,
         FolderVerdict::kRootWithoutStickyBit},
        {"own sticky entry writable by all", kUser, kGroup, 01777, FolderRole::kEntry,
         FolderVerdict::kWritableByOthers},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeFolder(folderInfo(c.owner, c.group, c.mode), kUser, kGroup, c.role), c.expected) << c.what;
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
    const int descriptor = openCheckedFolder(own + "/", FolderRole::kEntry, check);
    EXPECT_GE(descriptor, 0);
    close(descriptor);

    EXPECT_EQ(openCheckedFolder(foreign, FolderRole::kEntry, check), -1);
    EXPECT_EQ(check.verdict, FolderVerdict::kOtherOwner);
    EXPECT_EQ(check.owner, kOtherUser);
    const std::string message = folderRefusalMessage(foreign, check);
    EXPECT_NE(message.find("The folder " + foreign + " belongs to " + ownerText(kOtherUser)), std::string::npos);
    EXPECT_NE(message.find("BinaryStorageFolder policy with %HOME% or %USER%"), std::string::npos);

    const int root = openCheckedFolder(temp / "own-link/", FolderRole::kRoot, check);
    EXPECT_GE(root, 0);
    close(root);
    EXPECT_EQ(openCheckedFolder(temp / "own-link", FolderRole::kEntry, check), -1);
    EXPECT_EQ(check.error, ENOTDIR);
    // The other user could point their link anywhere at any moment.
    EXPECT_EQ(openCheckedFolder(temp / "foreign-link", FolderRole::kRoot, check), -1);
    EXPECT_EQ(check.verdict, FolderVerdict::kOtherOwner);
}

TEST(FolderOwnership, OwnersAreNamedWithTheirNumber)
{
    EXPECT_EQ(ownerText(0), "user root (uid 0)");
    EXPECT_EQ(ownerText(4000000), "user 4000000 (uid 4000000)");
}
