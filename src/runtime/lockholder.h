// Who holds a lock that a run could not take: the system's table of locks names the process, and
// /proc/<pid> its user. Only a hint: the process may have ended and its id been reused since.
#pragma once

#include <string>
#include <sys/types.h>

#include "core/message.h"

// What is said of a holder that nothing can be learnt about.
extern const char kUnknownLockHolder[];

// The process that holds a lock on the file of `device` and `inode`, read from `locks`, the text
// of /proc/locks: the first holder other than `self` of a FLOCK, POSIX or OFDLCK lock (the "->"
// lines of processes waiting for one are no holders). 0 when none is named.
pid_t lockHolderIn(const std::string& locks, dev_t device, ino_t inode, pid_t self);

// Whether `fdinfo`, the text of /proc/<pid>/fdinfo/<fd>, shows a lock held on the file of
// `device` and `inode` ("lock:" lines, as the table writes them): the process has it open with
// that lock, whichever process took it.
bool fdinfoHoldsLockOn(const std::string& fdinfo, dev_t device, ino_t inode);

// Who holds a lock on the file open as `descriptor`: "process 1234 of user bob (uid 1001)", or
// kUnknownLockHolder when no other process that is still there is named. Where the process the
// table names has ended (or holds no such lock now), the open files of the processes this run may
// look at (all of them for root) are searched for the lock: a cost paid only for a lock found held.
Message lockHolderText(int descriptor);
