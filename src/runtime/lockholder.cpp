#include "runtime/lockholder.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/files.h"
#include "runtime/folderowner.h"

const char kUnknownLockHolder[] = "another process";

namespace {

bool isHolderKind(const std::string& kind)
{
    return kind == "FLOCK" || kind == "POSIX" || kind == "OFDLCK";
}

// "<major>:<minor>:<inode>", major and minor in hex, as the table writes a device.
bool isFileField(const std::string& field, dev_t device, ino_t inode)
{
    unsigned fieldMajor = 0;
    unsigned fieldMinor = 0;
    uintmax_t fieldInode = 0;
    int consumed = 0;
    return sscanf(field.c_str(), "%x:%x:%" SCNuMAX "%n", &fieldMajor, &fieldMinor, &fieldInode, &consumed) == 3 &&
           static_cast<size_t>(consumed) == field.size() && fieldMajor == major(device) &&
           fieldMinor == minor(device) && fieldInode == static_cast<uintmax_t>(inode);
}

// The holder that one line of the table names for the file, or 0. A line reads
// "<n>: <kind> <ADVISORY|MANDATORY> <READ|WRITE> <pid> <major>:<minor>:<inode> <start> <end>";
// a waiter's has "->" before its kind.
pid_t holderOnLine(const std::string& line, dev_t device, ino_t inode)
{
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> number >> kind) || !isHolderKind(kind) || !(fields >> mode >> access >> pid >> file))
        return 0;
    return pid > 0 && isFileField(file, device, inode) ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

pid_t lockHolderIn(const std::string& locks, dev_t device, ino_t inode, pid_t self)
{
    std::istringstream lines(locks);
    std::string line;
    while (std::getline(lines, line)) {
        const pid_t holder = holderOnLine(line, device, inode);
        if (holder != 0 && holder != self)
            return holder;
    }
    return 0;
}

Message lockHolderText(int descriptor)
{
    struct stat file {};
    std::string locks;
    if (fstat(descriptor, &file) != 0 || readRegularFile("/proc/locks", locks) != 0)
        return kUnknownLockHolder;
    const pid_t holder = lockHolderIn(locks, file.st_dev, file.st_ino, getpid());
    struct stat process {};
    // A process that is gone (or hidden from this user) is not named: its id may be another's soon.
    if (holder == 0 || stat(("/proc/" + std::to_string(holder)).c_str(), &process) != 0)
        return kUnknownLockHolder;
    return formatMessage("process %d of ", static_cast<int>(holder)) + ownerText(process.st_uid);
}
