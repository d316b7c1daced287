// Which folders of a runtime root a run may trust: only those that no other user can change.
// Another user's folder may change after any check, so a check could never make it safe.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/message.h"
#include "runtime/usergroup.h"

// Whether `owner` is `user` or root, the only owners whose files a run of `user` may trust.
bool isOwnOrRoot(uid_t owner, uid_t user);

// The result for a file that belongs to another user than the run's or root, the only owners
// whose manifests and packages a run reads: its owner can change its bytes at any time, and in a
// root others may write it can stand under the name of any runtime, whatever the site sent.
constexpr int kOtherUsersFile = -1;

// Judges the owner of the file open as `fd`, on that descriptor: 0 for the run's user or root,
// kOtherUsersFile for anyone else, or the errno of a failed fstat; `owner` receives the owner.
int judgeFileOwner(int fd, uid_t& owner);

enum class FolderVerdict { kUsable, kOtherOwner, kWritableByOthers, kRootWithoutStickyBit };

// What a folder is for: a runtime root holds the entries of every user of a shared root, so it
// may be writable by all when the sticky bit keeps each user's entries their own. Every folder on
// a root's path is judged as the root is. A config folder is reached as a root is but is one
// user's alone: what stands in it (the verbose markers, the client's working folders) is trusted
// for being there, so the sticky bit earns it nothing.
enum class FolderRole { kRoot, kEntry, kConfigFolder };

// The verdict on a folder owned by `info.st_uid`, for a run trusting `ids`.
FolderVerdict judgeFolder(const struct stat& info, const TrustedIds& ids, FolderRole role);

struct FolderCheck {
    // The errno of a failed open (ENOENT: nothing there), else 0.
    int error = 0;
    FolderVerdict verdict = FolderVerdict::kUsable;
    uid_t owner = 0;
    // The folder or link on a runtime root's path that was refused, when not the root itself:
    // whoever can change it can put anything in the root's place after any check.
    std::string holder;
};

// The ids a run of this process trusts for the folder at `path` (followed), examined as `info`.
TrustedIds trustedIdsFor(const struct stat& info, const std::string& path);

// The verdict on the folder at `path` (followed), already examined as `info`, for this run's
// effective ids.
FolderCheck checkExaminedFolder(const struct stat& info, FolderRole role, const std::string& path);

// Opens the folder at `path` once and judges it on that descriptor. An entry is never opened
// through a link. The path of a root or a config folder is walked component by component: every
// folder on it passes as a root does and every link on it is the user's or root's, so no other
// user can change what the path leads to after the check. Returns the open descriptor of a usable
// folder, else -1 with `check` saying why.
int openCheckedFolder(const std::string& path, FolderRole role, FolderCheck& check);

// Judges the folder open as `descriptor` on it: the descriptor when it is usable, else -1 (the
// descriptor closed) with `check` saying why.
int judgeOpenFolder(int descriptor, FolderRole role, FolderCheck& check);

// As openCheckedFolder, but a folder that is missing where every folder on its path passed is made (its last
// level only, with `mode`) in its parent, which is opened and judged as a root first: nothing is
// ever made in a folder that the run would refuse. What was made, or found made by someone else
// meanwhile, is opened there without following a link and judged on that descriptor.
int openOrMakeCheckedFolder(const std::string& path, FolderRole role, unsigned mode, FolderCheck& check);

// Called by openOrMakeCheckedFolder right after its mkdirat, before it opens what stands there;
// tests use it to put something else in its place.
using FolderMadeHook = void (*)(const std::string& path);
void setFolderMadeHook(FolderMadeHook hook);

// Opens the file `name` in `folder` to read it, never through a link, when the folder passes as a
// root does (every folder and link on its path judged) and the file is a regular file of the user's
// or root's that no other user may write: the descriptor, else -1 with `check` saying why (ENOENT:
// nothing there; `holder` the folder when that fails).
int openCheckedFile(const std::string& folder, const std::string& name, FolderCheck& check);

// Whether the folder at `path` passes the ownership rule (a missing one does); `check` says why not.
bool passesOwnershipRule(const std::string& path, FolderRole role, FolderCheck& check);

// "user <name> (uid <n>)", the number standing for a name that is unknown.
Message ownerText(uid_t owner);

// Why the folder is not used, to follow its name: "belongs to user x (uid n)", "can be changed by
// other users (owner ...)", "lies in <folder>, which belongs to ...".
Message folderRefusalReason(const FolderCheck& check);

// Whether the folder is refused only for its mode: the user's own, which the user can mend.
bool failsOnlyOnMode(const FolderCheck& check);

// Which setting placed a refused folder: the way out names the policy that moves it elsewhere.
enum class FolderOrigin { kRuntimeRoot, kConfigFolder };

// Empty unless the policy that places a folder of `origin` names %USER% or %HOME% and that variable
// is not set: then the text that says so, the way out in place of advising that very policy.
Message unsetVariableText(FolderOrigin origin);

// The refusal, with the way out, as a message that ends a run.
Message folderRefusalMessage(const std::string& path, const FolderCheck& check,
                             FolderOrigin origin = FolderOrigin::kRuntimeRoot);
