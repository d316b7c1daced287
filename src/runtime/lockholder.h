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

// Who holds a lock on the file open as `descriptor`: "process 1234 of user bob (uid 1001)", or
// kUnknownLockHolder when no other process that is still there is named.
Message lockHolderText(int descriptor);
