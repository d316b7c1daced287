// Who holds a lock that a run could not take: the system's table of locks names the process, and
// /proc/<pid> its user. Only a hint: the process may have ended and its id been reused since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "core/message.h"

// What is said of a holder that nothing can be learnt about.
extern const char kUnknownLockHolder[];

// A file as the table of locks writes it: "<major>:<minor>:<inode>", major and minor in hex.
struct LockedFile {
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    uintmax_t inode = 0;

    bool operator==(const LockedFile&) const = default;
};

LockedFile lockedFileOf(dev_t device, ino_t inode);

// The process that holds a lock on `file`, read from `locks`, the text of /proc/locks: the first
// holder other than `self` of a FLOCK, POSIX or OFDLCK lock (the "->" lines of processes waiting
// for one are no holders). 0 when none is named. Fields are read whole, as the kernel writes
// them: one with a sign, a prefix or text after its number names nothing.
pid_t lockHolderIn(const std::string& locks, const LockedFile& file, pid_t self);

// The files that `fdinfo`, the text of /proc/<pid>/fdinfo/<fd>, shows a lock held on ("lock:"
// lines, as the table writes them): the process has the file open with that lock, whichever
// process took it.
std::vector<LockedFile> fdinfoLockedFiles(const std::string& fdinfo);

// What one process's open files showed when they were read.
struct ExaminedProcess {
    // Its open files could not be listed, though it is there: its word (the table's) is taken.
    bool hidden = false;
    // Each descriptor that holds a lock, with the file it holds.
    std::vector<std::pair<int, LockedFile>> locks;
};

// The reads in /proc (one per process, one per open file) that one run makes at most while it
// looks for lock holders: about a second, however many files the processes keep open.
constexpr size_t kLockHolderReadLimit = 100000;

// What a run has read of the processes' open files while it looked for lock holders: each
// process is read once, a cleaning that finds many entries held pays for one walk, and once
// `readLimit` reads have been made nothing more is read.
struct ProcessLocks {
    // Where the processes are listed (tests give a tree of their own).
    std::string procRoot = "/proc";
    size_t readLimit = kLockHolderReadLimit;
    size_t reads = 0;
    bool limitReached = false;
    std::map<pid_t, ExaminedProcess> examined;
};

// The run's own.
ProcessLocks& runProcessLocks();

// Who holds a lock on the file open as `descriptor`: "process 1234 of user bob (uid 1001)", or
// kUnknownLockHolder when no other process that is still there is named. Where the process the
// table names has ended (or holds no such lock now), the open files of the processes this run may
// look at (all of them for root) are searched for the lock: a cost paid only for a lock found
// held, once per process in a run, and never past the run's limit.
Message lockHolderText(int descriptor, ProcessLocks& locks = runProcessLocks());

// The message that ends a run for the folder at `path` of `whose` ("runtime zemc-1", "launcher
// version 13.0.0.1") that another process, `holder`, holds: it is neither used nor replaced under
// that process, and the run does not wait, since a client may run for days.
Message heldFolderText(const std::string& path, const Message& whose, const Message& holder);
