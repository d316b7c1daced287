#include "runtime/lockholder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"
#include "runtime/folderowner.h"

const char kUnknownLockHolder[] = "another process";

namespace {

const char kFdinfoLockMark[] = "lock:";
// An open file's lock lines come right after its position, flags and ids, before what the file's
// kind adds, which can be long (an epoll set lists every file it watches).
constexpr size_t kFdinfoHeadBytes = 16384;

bool isHolderKind(std::string_view kind)
{
    return kind == "FLOCK" || kind == "POSIX" || kind == "OFDLCK";
}

// All of `text` as a number: no blank, sign of an unsigned, prefix or trailing text passes.
template <typename Number>
bool isWholeNumber(std::string_view text, Number& value, int base = 10)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc() && stop == end;
}

bool parseLockedFile(std::string_view field, LockedFile& file)
{
    const size_t first = field.find(':');
    const size_t second = first == std::string_view::npos ? first : field.find(':', first + 1);
    return second != std::string_view::npos && isWholeNumber(field.substr(0, first), file.deviceMajor, 16) &&
           isWholeNumber(field.substr(first + 1, second - first - 1), file.deviceMinor, 16) &&
           isWholeNumber(field.substr(second + 1), file.inode);
}

std::vector<std::string_view> blankSeparatedFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while ((start = line.find_first_not_of(" \t", start)) != std::string_view::npos) {
        const size_t end = std::min(line.find_first_of(" \t", start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end;
    }
    return fields;
}

// Whether one line of the table is a lock held; `pid` is the id it names (the process that took
// it, which may have ended since; -1 for an open file's lock that names none). A line reads
// "<n>: <kind> <ADVISORY|MANDATORY> <READ|WRITE> <pid> <major>:<minor>:<inode> <start> <end>";
// a waiter's has "->" before its kind.
bool readHeldLock(std::string_view line, long& pid, LockedFile& file)
{
    const std::vector<std::string_view> fields = blankSeparatedFields(line);
    return fields.size() >= 6 && isHolderKind(fields[1]) && isWholeNumber(fields[4], pid) &&
           parseLockedFile(fields[5], file);
}

template <typename EachLine>
void forEachLine(const std::string& text, EachLine each)
{
    const std::string_view lines(text);
    for (size_t start = 0; start < lines.size();) {
        const size_t end = std::min(lines.find('\n', start), lines.size());
        each(lines.substr(start, end - start));
        start = end + 1;
    }
}

std::string processFolder(const ProcessLocks& locks, pid_t pid)
{
    return locks.procRoot + "/" + std::to_string(pid);
}

std::string fdinfoFolder(const ProcessLocks& locks, pid_t pid)
{
    return processFolder(locks, pid) + "/fdinfo";
}

std::string fdinfoPath(const ProcessLocks& locks, pid_t pid, long descriptor)
{
    return fdinfoFolder(locks, pid) + "/" + std::to_string(descriptor);
}

// Counts one more read of a process's folder or open file; false once the run has read as many as
// it may.
bool mayRead(ProcessLocks& locks)
{
    if (locks.reads < locks.readLimit) {
        ++locks.reads;
        return true;
    }
    if (!locks.limitReached)
        logPrintf("Stopped looking for lock holders after %zu reads in /proc\n", locks.reads);
    locks.limitReached = true;
    return false;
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

// The entries of the folder that are numbers (process ids, descriptors), smallest first; false,
// with errno, when the folder cannot be read.
bool numberedEntries(const std::string& folder, std::vector<long>& numbers)
{
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr)
        return false;
    while (const struct dirent* entry = readdir(entries)) {
        long number = 0;
        if (isWholeNumber(std::string_view(entry->d_name), number))
            numbers.push_back(number);
    }
    closedir(entries);
    std::sort(numbers.begin(), numbers.end());
    return true;
}

// Whether the process's open files showed a lock on `file` when they were read.
bool showedLockOn(const ExaminedProcess& process, const LockedFile& file)
{
    return std::any_of(process.locks.begin(), process.locks.end(),
                       [&](const auto& held) { return held.second == file; });
}

// Reads which of the open files of process `pid` hold locks into the run's record of it; false
// when the reading limit stopped it first (the record is then left as it was).
bool examineProcess(ProcessLocks& locks, pid_t pid)
{
    if (!mayRead(locks))
        return false;
    ExaminedProcess process;
    std::vector<long> descriptors;
    if (!numberedEntries(fdinfoFolder(locks, pid), descriptors))
        process.hidden = errno != ENOENT;
    for (const long descriptor : descriptors) {
        if (!mayRead(locks))
            return false;
        for (const LockedFile& file : fdinfoLockedFiles(headOf(fdinfoPath(locks, pid, descriptor))))
            process.locks.emplace_back(static_cast<int>(descriptor), file);
    }
    locks.examined[pid] = std::move(process);
    return true;
}

// Whether the run's record of process `pid` shows it holding `file` and the descriptor that held
// it still does: the lock may have been let go since the process was read.
bool recordedHolder(ProcessLocks& locks, pid_t pid, const LockedFile& file)
{
    const auto found = locks.examined.find(pid);
    if (found == locks.examined.end())
        return false;
    for (const auto& [descriptor, held] : found->second.locks) {
        if (held != file || !mayRead(locks))
            continue;
        const std::vector<LockedFile> now = fdinfoLockedFiles(headOf(fdinfoPath(locks, pid, descriptor)));
        if (std::find(now.begin(), now.end(), file) != now.end())
            return true;
    }
    return false;
}

// What the process that the table names comes to.
enum class Named { kHolds, kHidden, kHoldsNot, kUnread };

Named namedHolding(ProcessLocks& locks, pid_t pid, const LockedFile& file)
{
    if (recordedHolder(locks, pid, file))
        return Named::kHolds;
    // Read afresh: it may have taken the lock since it was read.
    if (!examineProcess(locks, pid))
        return Named::kUnread;
    const ExaminedProcess& process = locks.examined[pid];
    if (process.hidden)
        return Named::kHidden;
    return showedLockOn(process, file) ? Named::kHolds : Named::kHoldsNot;
}

// The first process but `self` and `named` (asked already) that holds `file`: those this run has
// read first, then the others in the order of their ids. 0 when none does, or when the reading
// limit stops the search first.
pid_t searchHolder(ProcessLocks& locks, const LockedFile& file, pid_t self, pid_t named)
{
    for (const auto& examined : locks.examined) {
        if (examined.first != self && examined.first != named && recordedHolder(locks, examined.first, file))
            return examined.first;
    }
    std::vector<long> pids;
    if (!mayRead(locks) || !numberedEntries(locks.procRoot, pids))
        return 0;
    for (const long id : pids) {
        const pid_t pid = static_cast<pid_t>(id);
        if (pid == self || locks.examined.count(pid) != 0)
            continue;
        if (!examineProcess(locks, pid))
            return 0;
        if (showedLockOn(locks.examined[pid], file))
            return pid;
    }
    return 0;
}

}  // namespace

LockedFile lockedFileOf(dev_t device, ino_t inode)
{
    return LockedFile{major(device), minor(device), static_cast<uintmax_t>(inode)};
}

pid_t lockHolderIn(const std::string& locks, const LockedFile& file, pid_t self)
{
    pid_t holder = 0;
    forEachLine(locks, [&](std::string_view line) {
        long pid = 0;
        LockedFile held;
        if (holder == 0 && readHeldLock(line, pid, held) && held == file && pid > 0 && pid != self)
            holder = static_cast<pid_t>(pid);
    });
    return holder;
}

std::vector<LockedFile> fdinfoLockedFiles(const std::string& fdinfo)
{
    std::vector<LockedFile> files;
    forEachLine(fdinfo, [&](std::string_view line) {
        long pid = 0;
        LockedFile held;
        if (line.substr(0, sizeof kFdinfoLockMark - 1) == kFdinfoLockMark &&
            readHeldLock(line.substr(sizeof kFdinfoLockMark - 1), pid, held))
            files.push_back(held);
    });
    return files;
}

ProcessLocks& runProcessLocks()
{
    static ProcessLocks locks;
    return locks;
}

Message lockHolderText(int descriptor, ProcessLocks& locks)
{
    struct stat file {};
    std::string table;
    if (fstat(descriptor, &file) != 0 || readRegularFile(locks.procRoot + "/locks", table) != 0)
        return kUnknownLockHolder;
    const LockedFile locked = lockedFileOf(file.st_dev, file.st_ino);
    const pid_t self = getpid();
    const pid_t named = lockHolderIn(table, locked, self);
    // The table names the process that took the lock; a client holds its folder through the lock
    // its launcher took, long after that launcher ended. Only then, or when that id now names a
    // process that holds no such lock, are the open files of the other processes looked through.
    const Named answer = named != 0 ? namedHolding(locks, named, locked) : Named::kHoldsNot;
    pid_t holder = answer == Named::kHolds || answer == Named::kHidden ? named : 0;
    if (answer == Named::kHoldsNot)
        holder = searchHolder(locks, locked, self, named);
    struct stat process {};
    // A process that is gone (or hidden from this user) is not named: its id may be another's soon.
    if (holder == 0 || stat(processFolder(locks, holder).c_str(), &process) != 0)
        return kUnknownLockHolder;
    return formatMessage("process %d of ", static_cast<int>(holder)) + ownerText(process.st_uid);
}

Message heldFolderText(const std::string& path, const Message& whose, const Message& holder)
{
    return formatMessage("The folder %s of ", path.c_str()) + whose + " is held by " + holder +
           ", so it cannot be used or replaced now. Try again once that process has ended.\n";
}
