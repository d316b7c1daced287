// Reads runtime package ZIPs and writes their entries below one folder. Results keep the
// numbers that logs, events and exit statuses have always shown for these failures.
#pragma once

#include <cstddef>
#include <string>

struct archive;

enum ZipResult : int {
    kZipOk = 0,
    kZipDataError = -3,
    kZipNoReader = -4,
    kZipFormatError = -103,
    kZipCrcError = -105,
    kZipExistError = -107,
    kZipOpenError = -111,
    kZipWriteError = -116,
    kZipLinkError = -118,
};

// Told about one entry: its name as stored in the archive and the path it goes to.
using ZipEntryCallback = void (*)(void* userData, const std::string& entryName, const std::string& destinationPath);

struct ZipReader {
    ZipReader() = default;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    struct archive* archive = nullptr;
    int fd = -1;
    // The errno of the write that stopped the last extraction; 0 when none did.
    int writeError = 0;
    // Called for every entry before it is written or skipped.
    ZipEntryCallback entryCallback = nullptr;
    // Called for an entry whose file already exists; that file is kept as it is.
    ZipEntryCallback existingCallback = nullptr;
    // Called for a regular file entry once its file holds its final bytes: written whole, or kept
    // as it was.
    ZipEntryCallback settledCallback = nullptr;
    void* userData = nullptr;
};

// Opens a single-file ZIP: 0, kZipNoReader, kZipOpenError, or kZipFormatError (not a ZIP, or a
// split set whose other segments no digest covers).
int openZipReader(ZipReader& reader, const std::string& zipPath);

// The same over a package already open as `fd` (a copy of it is kept, read from its start), so
// that the bytes extracted are those of the file that was checked; `zipPath` names it in the log.
int openZipReader(ZipReader& reader, int fd, const std::string& zipPath);

// Writes every entry below `folder` (made when missing; its last level only). Existing files
// are never replaced. Only regular files and folders are written, and only inside the folder:
// absolute names, "..", links and device entries are refused. Stops at the first failed entry;
// a failed write (kZipWriteError) leaves its errno in `writeError`. The archive is read once:
// extracting it again takes a new reader.
int extractAllEntries(ZipReader& reader, const std::string& folder);

// The same into the folder open as `folder`, which the caller made and judged; `shownFolder` names
// it in the entries' paths.
int extractAllEntriesInto(ZipReader& reader, int folder, const std::string& shownFolder);

// The session start's callbacks: the debug lines "Extracting: %s" and "(skipping file) %s".
void onZipEntryExtract(void* userData, const std::string& entryName, const std::string& destinationPath);
void onZipOverwrite(void* userData, const std::string& entryName, const std::string& destinationPath);

// True when the ZIP's end records (the file's last bytes, `tail`) describe a one-file archive.
// Bytes after the end record (padding some writers add) are allowed; a split set is not.
bool isSingleFileZip(const unsigned char* tail, size_t length);
