#include "runtime/lockholder.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/files.h"
#include "runtime/folderowner.h"

const char kUnknownLockHolder[] = "another process";

namespace {

const char kFdinfoLockMark[] = "lock:";
// An open file's lock lines come right after its position, flags and ids, before what the file's
// kind adds, which can be long (an epoll set lists every file it watches).
constexpr size_t kFdinfoHeadBytes = 16384;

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

// Whether one line of the table is a lock held on the file; `pid` is the id it names (the process
// that took it, which may have ended since). A line reads
// "<n>: <kind> <ADVISORY|MANDATORY> <READ|WRITE> <pid> <major>:<minor>:<inode> <start> <end>";
// a waiter's has "->" before its kind.
bool isHeldLockOn(const std::string& line, dev_t device, ino_t inode, long& pid)
{
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    return (fields >> number >> kind) && isHolderKind(kind) && (fields >> mode >> access >> pid >> file) &&
           isFileField(file, device, inode);
}

// The start of the text at `path`, read at once, empty when it cannot be read.
std::string headOf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::string();
    std::string text(kFdinfoHeadBytes, '\0');
    const ssize_t length = read(fd, text.data(), text.size());
    close(fd);
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

// A process's open files: whether one of them holds a lock on the file, or nothing can be told.
enum class Holding { kHolds, kHoldsNot, kGone, kHidden };

Holding processHolding(pid_t pid, dev_t device, ino_t inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr)
        return errno == ENOENT ? Holding::kGone : Holding::kHidden;
    Holding holding = Holding::kHoldsNot;
    while (const struct dirent* entry = readdir(entries)) {
        if (entry->d_name[0] != '.' && fdinfoHoldsLockOn(headOf(folder + "/" + entry->d_name), device, inode)) {
            holding = Holding::kHolds;
            break;
        }
    }
    closedir(entries);
    return holding;
}

// The first process but `self` whose open files hold a lock on the file, among those whose open
// files this run may look at; 0 when none does.
pid_t findHoldingProcess(dev_t device, ino_t inode, pid_t self)
{
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return 0;
    pid_t found = 0;
    while (const struct dirent* entry = readdir(processes)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0' && pid != self &&
            processHolding(static_cast<pid_t>(pid), device, inode) == Holding::kHolds) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(processes);
    return found;
}

}  // namespace

pid_t lockHolderIn(const std::string& locks, dev_t device, ino_t inode, pid_t self)
{
    std::istringstream lines(locks);
    std::string line;
    while (std::getline(lines, line)) {
        long pid = 0;
        if (isHeldLockOn(line, device, inode, pid) && pid > 0 && pid != self)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

bool fdinfoHoldsLockOn(const std::string& fdinfo, dev_t device, ino_t inode)
{
    std::istringstream lines(fdinfo);
    std::string line;
    while (std::getline(lines, line)) {
        long pid = 0;
        if (line.rfind(kFdinfoLockMark, 0) == 0 &&
            isHeldLockOn(line.substr(sizeof kFdinfoLockMark - 1), device, inode, pid))
            return true;
    }
    return false;
}

Message lockHolderText(int descriptor)
{
    struct stat file {};
    std::string locks;
    if (fstat(descriptor, &file) != 0 || readRegularFile("/proc/locks", locks) != 0)
        return kUnknownLockHolder;
    const pid_t self = getpid();
    pid_t holder = lockHolderIn(locks, file.st_dev, file.st_ino, self);
    // The table names the process that took the lock; a client holds its folder through the lock
    // its launcher took, long after that launcher ended. Only then, or when that id now names a
    // process that holds no such lock, are the open files of every process looked through.
    const Holding named = holder != 0 ? processHolding(holder, file.st_dev, file.st_ino) : Holding::kGone;
    if (named == Holding::kGone || named == Holding::kHoldsNot)
        holder = findHoldingProcess(file.st_dev, file.st_ino, self);
    struct stat process {};
    // A process that is gone (or hidden from this user) is not named: its id may be another's soon.
    if (holder == 0 || stat(("/proc/" + std::to_string(holder)).c_str(), &process) != 0)
        return kUnknownLockHolder;
    return formatMessage("process %d of ", static_cast<int>(holder)) + ownerText(process.st_uid);
}
