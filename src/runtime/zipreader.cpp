/*
 * Opens a runtime package as a ZIP only after its end records show a single-file archive, then
 * writes its entries below one folder with libarchive. openZipReader keeps its own copy of the
 * descriptor, checks the file's last bytes with isSingleFileZip and opens a seekable ZIP reader
 * over it. extractAllEntriesInto changes into the target folder and reads entries in order, and
 * extractEntry refuses links, special files and escaping names before the disk writer sees them.
 * Callbacks report each entry, each existing file and each settled file, and writeError carries a
 * failed write's errno back to the caller.
 */
#include "runtime/zipreader.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "runtime/pathnames.h"

namespace {

// These sizes come from the ZIP format: the fixed end record, the largest comment its 16-bit
// length allows, and the Zip64 locator.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kReadBlock = 256 * 1024;

// ZIP stores its numbers little-endian.
unsigned readLe16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

unsigned long readLe32(const unsigned char* p)
{
    return readLe16(p) | (static_cast<unsigned long>(readLe16(p + 2)) << 16);
}

// Every ZIP record starts with "PK" and two bytes that tell the records apart.
bool hasSignature(const unsigned char* p, unsigned char third, unsigned char fourth)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Reads at most 22 + 65535 + 20 = 65577 bytes from the end, reading a shorter file whole. The
// result is empty when fstat fails, the file is not regular, or pread comes back short.
std::string lastBytes(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    const off_t wanted = static_cast<off_t>(kEndRecordSize + kMaxCommentSize + kZip64LocatorSize);
    const off_t length = info.st_size < wanted ? info.st_size : wanted;
    std::string tail(static_cast<size_t>(length), '\0');
    const ssize_t n = pread(fd, tail.data(), tail.size(), info.st_size - length);
    return n == static_cast<ssize_t>(length) ? tail : std::string();
}

// The end record at `position` belongs to a one-disk archive: this disk is the first and only
// one and holds the whole directory, and a Zip64 locator before it says the same.
bool isOneDiskEndRecord(const unsigned char* tail, size_t position)
{
    const unsigned char* record = tail + position;
    // A Zip64 locator, when present, lies directly before the end record.
    const bool hasLocator = position >= kZip64LocatorSize && hasSignature(record - kZip64LocatorSize, 6, 7);
    if (hasLocator) {
        const unsigned char* locator = record - kZip64LocatorSize;
        // The locator's field at 4 is the disk holding the Zip64 end record, and its field at 16
        // is the total disk count. Anything other than disk 0 of at most one disk is a split set.
        if (readLe32(locator + 4) != 0 || readLe32(locator + 16) > 1)
            return false;
    }
    const unsigned disk = readLe16(record + 4);
    const unsigned directoryDisk = readLe16(record + 6);
    // All ones: the numbers are in the Zip64 records.
    if (disk == 0xFFFF || directoryDisk == 0xFFFF)
        return hasLocator;
    // The fields at 8 and 10 are this disk's entry count and the total count, so equal counts mean
    // the whole directory is here. Example: 3 and 3 passes, while 3 and 5 fails.
    return disk == 0 && directoryDisk == 0 && readLe16(record + 8) == readLe16(record + 10);
}

int refuseEntry(const std::string& name, const char* reason, int result)
{
    logMessage(formatMessage("ZIP entry %s refused: ", name.c_str()) + ownWords(reason) + "\n");
    return result;
}

int failEntry(const std::string& name, int result, struct archive* source)
{
    logPrintf("ZIP entry %s not extracted (%d): %s\n", name.c_str(), result,
              makeString(archive_error_string(source)).c_str());
    return result;
}

// A write that failed on the disk: its errno is kept for the caller's message.
int failWrite(ZipReader& reader, const std::string& name, struct archive* disk)
{
    const int error = archive_errno(disk);
    // EEXIST leaves writeError as it was, so only other errors reach the caller's write-failure
    // message.
    if (error == EEXIST)
        return failEntry(name, kZipExistError, disk);
    reader.writeError = error;
    return failEntry(name, kZipWriteError, disk);
}

int copyEntryData(ZipReader& reader, struct archive* disk, const std::string& name)
{
    struct archive* source = reader.archive;
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // Each block comes with its offset, which the writer uses to place it in the file.
        const int r = archive_read_data_block(source, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            return kZipOk;
        // The reader reports a CRC mismatch as a mere warning; the data is wrong all the same.
        if (r != ARCHIVE_OK)
            return failEntry(name, r == ARCHIVE_WARN ? kZipCrcError : kZipDataError, source);
        if (archive_write_data_block(disk, buffer, size, offset) != ARCHIVE_OK)
            return failWrite(reader, name, disk);
    }
}

void settleEntry(const ZipReader& reader, const std::string& name, const std::string& destination)
{
    if (reader.settledCallback != nullptr)
        reader.settledCallback(reader.userData, name, destination);
}

// Writes one entry relative to the current folder, which is the extraction folder.
int extractEntry(ZipReader& reader, struct archive* disk, struct archive_entry* entry, const std::string& base)
{
    const std::string name = makeString(archive_entry_pathname(entry));
    std::string relative = name;
    // A folder entry "lib/" becomes "lib", so its destination is base + "/lib".
    if (!relative.empty() && relative.back() == '/')
        relative.pop_back();
    const std::string destination = base + "/" + relative;
    // The callback sees every entry, including the ones refused just below.
    if (reader.entryCallback != nullptr)
        reader.entryCallback(reader.userData, name, destination);

    const unsigned type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr)
        return refuseEntry(name, "links are not extracted", kZipLinkError);
    if (type != AE_IFREG && type != AE_IFDIR)
        return refuseEntry(name, "only files and folders are extracted", kZipFormatError);
    if (!isSafeRelativePath(relative))
        return refuseEntry(name, "the name leaves the package folder", kZipFormatError);

    // Checked before writing: even with its no-overwrite flag the writer would reset an
    // existing file's mode and times.
    struct stat existing {};
    // lstat resolves against the current folder, which is the extraction folder, and does not
    // follow a link. An existing entry of any kind is kept: a file counts as settled, and its
    // unread data is skipped at the next header.
    if (lstat(relative.c_str(), &existing) == 0) {
        if (type == AE_IFREG && reader.existingCallback != nullptr)
            reader.existingCallback(reader.userData, name, destination);
        if (type == AE_IFREG)
            settleEntry(reader, name, destination);
        return kZipOk;
    }

    // The writer gets the trimmed name, the one that passed the checks.
    archive_entry_set_pathname(entry, relative.c_str());
    if (archive_write_header(disk, entry) != ARCHIVE_OK)
        return failWrite(reader, name, disk);
    int result = type == AE_IFREG ? copyEntryData(reader, disk, name) : kZipOk;
    // The entry is finished even after a failed copy; its own failure counts only when nothing
    // failed before it.
    if (archive_write_finish_entry(disk) != ARCHIVE_OK && result == kZipOk)
        result = failWrite(reader, name, disk);
    if (result != kZipOk && type == AE_IFREG)
        unlink(relative.c_str());
    if (result == kZipOk && type == AE_IFREG)
        settleEntry(reader, name, destination);
    return result;
}

int extractInCurrentFolder(ZipReader& reader, const std::string& base)
{
    struct archive* disk = archive_write_disk_new();
    if (disk == nullptr)
        return kZipNoReader;
    // A second guard behind the checks of each entry.
    archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                             ARCHIVE_EXTRACT_NO_OVERWRITE);
    int result = kZipOk;
    while (result == kZipOk) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.archive, &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Warnings on a header do not stop the loop; only results below ARCHIVE_WARN do.
        if (r < ARCHIVE_WARN) {
            logPrintf("ZIP entry list unreadable: %s\n", makeString(archive_error_string(reader.archive)).c_str());
            result = kZipFormatError;
            break;
        }
        // The loop ends at the first entry that does not return kZipOk.
        result = extractEntry(reader, disk, entry, base);
    }
    archive_write_free(disk);
    return result;
}

}  // namespace

// Frees the reader and closes the reader's own copy of the descriptor.
ZipReader::~ZipReader()
{
    if (archive != nullptr)
        archive_read_free(archive);
    if (fd >= 0)
        close(fd);
}

bool isSingleFileZip(const unsigned char* tail, size_t length)
{
    if (length < kEndRecordSize)
        return false;
    // The record whose comment ends the file; failing that, the last one whose comment fits,
    // for writers that pad after it (bsdtar fills its last block with zeros on a pipe).
    size_t fitting = length;
    // The scan runs backward from the last place a record fits, from length - 22 down to 0.
    // Example: with 100 bytes and a record at 78 with an empty comment, end is 100 and that record
    // decides. With 10 padding bytes after it, end is 90, and the record is kept as fitting.
    for (size_t position = length - kEndRecordSize + 1; position-- > 0;) {
        if (!hasSignature(tail + position, 5, 6))
            continue;
        const size_t end = position + kEndRecordSize + readLe16(tail + position + 20);
        if (end == length)
            return isOneDiskEndRecord(tail, position);
        // Only the first fitting record met, which is the last one in the file, is kept; a record
        // whose comment would run past the end is skipped.
        if (end < length && fitting == length)
            fitting = position;
    }
    return fitting != length && isOneDiskEndRecord(tail, fitting);
}

int openZipReader(ZipReader& reader, const std::string& zipPath)
{
    const int fd = open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kZipOpenError;
    const int result = openZipReader(reader, fd, zipPath);
    // The reader keeps its own duplicate, so this descriptor is closed whatever the result.
    close(fd);
    return result;
}

int openZipReader(ZipReader& reader, int fd, const std::string& zipPath)
{
    // A duplicate shares its file offset with `fd`, so this rewind moves the caller's offset too.
    reader.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (reader.fd < 0 || lseek(reader.fd, 0, SEEK_SET) != 0)
        return kZipOpenError;
    const std::string tail = lastBytes(reader.fd);
    if (!isSingleFileZip(reinterpret_cast<const unsigned char*>(tail.data()), tail.size())) {
        logPrintf("%s is not a single-file ZIP archive\n", zipPath.c_str());
        return kZipFormatError;
    }
    reader.archive = archive_read_new();
    if (reader.archive == nullptr)
        return kZipNoReader;
    // The seekable reader follows the central directory, as the package's digests do.
    archive_read_support_format_zip_seekable(reader.archive);
    if (archive_read_open_fd(reader.archive, reader.fd, kReadBlock) != ARCHIVE_OK) {
        logPrintf("%s cannot be read as a ZIP archive: %s\n", zipPath.c_str(),
                  makeString(archive_error_string(reader.archive)).c_str());
        return kZipFormatError;
    }
    return kZipOk;
}

int extractAllEntries(ZipReader& reader, const std::string& folder)
{
    if (reader.archive == nullptr)
        return kZipNoReader;
    // makeFolder's nonzero result is kept as writeError, as an errno from open is below.
    reader.writeError = makeFolder(folder, kCacheFolderMode);
    if (reader.writeError != 0)
        return kZipWriteError;
    // O_NOFOLLOW refuses a link as the folder's last component.
    const int descriptor = open(withoutTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        reader.writeError = errno;
        return kZipWriteError;
    }
    const int result = extractAllEntriesInto(reader, descriptor, folder);
    close(descriptor);
    return result;
}

int extractAllEntriesInto(ZipReader& reader, int folder, const std::string& shownFolder)
{
    if (reader.archive == nullptr)
        return kZipNoReader;
    // The current folder is saved so the run can return to it, and entries then resolve below
    // `folder` through relative names.
    const int savedFolder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (savedFolder < 0 || fchdir(folder) != 0) {
        reader.writeError = errno;
        if (savedFolder >= 0)
            close(savedFolder);
        return kZipWriteError;
    }
    // Whatever the umask and the modes the site gives, no other user may change a file or folder
    // after its check; the writer applies the umask to the folders it makes too.
    const CacheUmask noOthersWrite;
    const int result = extractInCurrentFolder(reader, withoutTrailingSlashes(shownFolder));
    // The run returns to the saved folder whatever the extraction's result; a failure to return is
    // only logged.
    if (fchdir(savedFolder) != 0)
        logPrintf("Cannot return to the folder the extraction started from\n");
    close(savedFolder);
    return result;
}

void onZipEntryExtract(void*, const std::string& entryName, const std::string&)
{
    logDebug("Extracting: %s\n", entryName.c_str());
}

void onZipOverwrite(void*, const std::string&, const std::string& destinationPath)
{
    logDebug("(skipping file) %s\n", destinationPath.c_str());
}
