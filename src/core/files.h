// File and folder helpers.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

struct stat;

int fileExists(const char* path);
bool fileCanBeOpened(const std::string& path);
// Removes a folder and everything in it: 0, or -1 (errno set; EPERM for a folder of another
// user) at the first failure, which leaves the rest.
// The walk goes by open folders (openat, fstatat, unlinkat): a link, also `path` itself, is
// unlinked, never followed, and a folder of another user is never entered, so no rename in a
// shared folder can lead it outside the tree.
int removeDirectoryRecursive(const char* path);
// The same for the entry `name` of the open folder `folder` (or AT_FDCWD); any other entry is
// unlinked.
int removeTreeAt(int folder, const char* name);

// The names in the open folder `folder` but "." and "..": 0, or the errno of a failed listing.
int folderEntryNames(int folder, std::vector<std::string>& names);

// Called by the removal walk between examining an entry and acting on it; tests use it to swap
// the entry in that gap.
using RemovalStepHook = void (*)(int folder, const char* name);
void setRemovalStepHook(RemovalStepHook hook);
// `path` without trailing "/" (but "/" itself): an open or lstat of a name ending in "/" follows a
// link the name itself is.
std::string withoutTrailingSlashes(std::string path);

// Whether two examined entries are one file (device and inode).
bool isSameFile(const struct stat& a, const struct stat& b);

// Removes whatever stands at `path`: a folder with its contents, or a file or link (never
// followed). 0 when nothing is left there (also when nothing was), else the errno.
int removeFromPlace(const std::string& path);
void readStreamChunk64(std::istream& stream, std::string& target);

// What the launcher makes in a runtime root, a config folder or a cached launcher folder: nothing
// there carries a write bit for the group or others, whatever the umask, so that no other user can
// change a file between its check and its use.
constexpr unsigned kCacheProgramMode = 0755;
constexpr unsigned kCacheFolderMode = 0755;
constexpr unsigned kCacheFileMode = 0644;

// `mode` less the process's umask and less any write bit for the group or others.
unsigned cacheMode(unsigned mode);

// Adds the group's and others' write bits to the umask while it lives: for writers that make
// folders with modes of their own choosing (the ZIP extraction's missing parents).
class CacheUmask {
public:
    CacheUmask();
    ~CacheUmask();
    CacheUmask(const CacheUmask&) = delete;
    CacheUmask& operator=(const CacheUmask&) = delete;

private:
    unsigned saved_;
};

// Creates the last level of a folder path. Returns 0 when it was made or already is a
// folder, else the errno of the failure (a file in the way counts as EEXIST).
int makeFolder(const std::string& path, unsigned mode);

// Gives the file at `path` exactly `mode` (07777 bits), unless it is a regular file that has it
// already: in a shared cache the file may belong to the user who extracted it, and only its owner
// can change its mode. 0, or the errno of the failure.
int giveFileMode(const std::string& path, unsigned mode);

// Writes the whole text to the descriptor, going on after interruptions; false on a failure.
bool writeAll(int fd, std::string_view text);

// Reads the file at `path` whole, from the descriptor that was checked to be a regular file, so a
// folder, FIFO or device there is neither waited on nor read: 0, EINVAL for such a file, else the
// errno of the failure (ENOENT when nothing is there).
int readRegularFile(const std::string& path, std::string& text);

// The process's current folder; empty, with errno set and a log line, when it cannot be read.
std::string currentFolder();

// `path` taken in `folder` when it is relative (and `folder` is known): it then names the same
// place after the run changes folder.
std::string absolutePath(const std::string& path, const std::string& folder);
