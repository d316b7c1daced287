/*
 * Tests the ZIP reader, the private download folder and the single-disk end-record check against
 * archives built by hand and by real archivers. storedZip writes archives byte by byte from
 * StoredEntry descriptions, so names, Unix modes, methods, CRCs and disk numbers can be anything.
 * ZipReaderTest writes those bytes to the package's zip path and extracts them through a ZipReader
 * whose three callbacks append to one CallbackRecord; tests then compare what was announced,
 * skipped and settled. RealArchiverTest builds a small source tree and packs it with zip, bsdtar
 * and Python's zipfile, so the reader also meets data descriptors, Zip64 records and trailing
 * padding.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/process.h"
#include "runtime/packagelock.h"
#include "runtime/privatefolder.h"
#include "runtime/zipreader.h"
#include "runtimetesting.h"
#include "secretspastbounds.h"
#include "ziptesting.h"

namespace fs = std::filesystem;

namespace {

// One entry for storedZip, filled by aggregate initialization in field order. The defaults give a
// regular 0644 file stored uncompressed with a correct CRC, so {"a", "a"} is enough for a plain
// file and {"zemc", "client", 0100755, true} adds a mode and a wrong CRC.
struct StoredEntry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;  // Unix type and permission bits, as the "version made by" Unix form carries them
    // When set, the lowest bit of the CRC in both headers is flipped, so the data no longer
    // matches the CRC they record.
    bool badCrc = false;
    // The ZIP compression method number written into both headers; with 0 the data itself is
    // written, otherwise `compressed` is written and `data` only supplies the CRC and the
    // uncompressed size.
    unsigned method = 0;
    std::string compressed = std::string();  // the data as `method` packs it; the data itself when stored
};

// Bitwise CRC-32 as ZIP uses it: all-ones start, reflected polynomial, final inversion. For the
// empty string the loop never runs and the result is ~0xFFFFFFFF, that is 0.
uint32_t crc32Of(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : data) {
        crc ^= byte;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only after shifting out a one.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian, as every ZIP field is: 0x033F is written as 0x3F then 0x03.
void put16(std::string& out, unsigned value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, so the whole 32-bit value ends up little-endian.
void put32(std::string& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A ZIP written byte by byte, so that names, types, methods and CRCs can be anything.
std::string storedZip(const std::vector<StoredEntry>& entries, unsigned diskNumber = 0)
{
    // `out` gets local headers and data in entry order; `directory` gets the central records,
    // which are appended only after all data so that each record's offset points back into `out`.
    std::string out;
    std::string directory;
    for (const StoredEntry& entry : entries) {
        // Both headers carry the same CRC, so a bad one cannot be caught by comparing the two.
        const uint32_t crc = entry.badCrc ? crc32Of(entry.data) ^ 1u : crc32Of(entry.data);
        const std::string& packed = entry.method == 0 ? entry.data : entry.compressed;
        // Taken before the local header is written, this is where the central record says the
        // entry starts.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        // Local file header: signature, version needed, flags 0 (so no data descriptor follows),
        // method, time and date, CRC, both sizes, name length and a zero extra-field length.
        put32(out, 0x04034b50);
        put16(out, 63);
        put16(out, 0);
        put16(out, entry.method);
        put32(out, 0x00210000);
        put32(out, crc);
        // The compressed size is the packed length and the uncompressed size the data length; for
        // a stored entry the two are equal.
        put32(out, static_cast<uint32_t>(packed.size()));
        put32(out, static_cast<uint32_t>(entry.data.size()));
        put16(out, static_cast<unsigned>(entry.name.size()));
        put16(out, 0);
        // Name and packed bytes follow straight away, since there is no extra field.
        out += entry.name + packed;

        // The central record repeats the local header's fields; the "made by" high byte names
        // Unix, which is what lets a reader take the high 16 bits of the external attributes as a
        // Unix mode.
        put32(directory, 0x02014b50);
        put16(directory, 0x033F);  // made by Unix
        put16(directory, 63);
        put16(directory, 0);
        put16(directory, entry.method);
        put32(directory, 0x00210000);
        put32(directory, crc);
        put32(directory, static_cast<uint32_t>(packed.size()));
        put32(directory, static_cast<uint32_t>(entry.data.size()));
        put16(directory, static_cast<unsigned>(entry.name.size()));
        put16(directory, 0);
        // Comment length, starting disk and internal attributes are all zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The Unix type and permission bits go in the upper half, so 0120777 marks a symbolic
        // link, 040755 a folder and 0100644 a regular file.
        put32(directory, static_cast<uint32_t>(entry.mode) << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    // End of central directory record: 22 bytes with no comment. Both disk-number fields take
    // `diskNumber`, so any nonzero value makes the archive claim to be one part of a multi-disk
    // set.
    put32(out, 0x06054b50);
    put16(out, diskNumber);
    put16(out, diskNumber);
    // Entry counts on this disk and in total are equal, as in any one-disk archive.
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directoryOffset);
    // The comment length is the last two bytes, which is why the end-record test can change it at
    // size() - 2.
    put16(out, 0);
    return out;
}

// The arguments each reader callback received, in call order: entry names for extracting and
// settled, destination paths for skipped.
struct CallbackRecord {
    std::vector<std::string> extracting;
    std::vector<std::string> skipped;
    std::vector<std::string> settled;
};

// Fits the reader's callback shape of user data, entry name and path; only the name is kept here.
void recordExtracting(void* userData, const std::string& entryName, const std::string&)
{
    static_cast<CallbackRecord*>(userData)->extracting.push_back(entryName);
}

// Keeps the destination path rather than the entry name, so expectations must be built from the
// package folder's path.
void recordSkipped(void* userData, const std::string&, const std::string& destinationPath)
{
    static_cast<CallbackRecord*>(userData)->skipped.push_back(destinationPath);
}

void recordSettled(void* userData, const std::string& entryName, const std::string&)
{
    static_cast<CallbackRecord*>(userData)->settled.push_back(entryName);
}

// Puts the package folder and its zip under temp/runtimes and makes an empty "outside" folder
// beside them, the place every escape in these tests aims at.
class ZipReaderTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        packageDir = temp / "runtimes/p.zip-cache";
        zipPath = temp / "runtimes/p.zip";
        fs::create_directories(temp / "outside");
    }

    // `record` is never cleared here, so it gathers callbacks across calls within a test unless
    // the test clears it.
    int extract(const std::string& zipBytes)
    {
        writeTextFile(zipPath, zipBytes);
        return extractFile();
    }

    int extractFile()
    {
        ZipReader reader;
        reader.entryCallback = recordExtracting;
        reader.existingCallback = recordSkipped;
        reader.settledCallback = recordSettled;
        reader.userData = &record;
        const int opened = openZipReader(reader, zipPath);
        // An open failure is returned as is and no extraction is tried, so tests can tell open
        // errors from extraction errors.
        return opened != kZipOk ? opened : extractAllEntries(reader, packageDir);
    }

    // Any file or link appearing in "outside" means an entry was written past the package folder.
    bool outsideIsEmpty() const { return fs::is_empty(temp / "outside"); }

    std::string packageDir;
    std::string zipPath;
    CallbackRecord record;
};

}  // namespace

TEST_F(ZipReaderTest, ExtractsStoredAndDeflatedFilesAndFolders)
{
    ASSERT_EQ(extract(storedZip({{"bin/", "", 040755}, {"bin/zemc", "#!/bin/sh\n", 0100755}, {"lib/deep/a.so", "so"}})),
              kZipOk);
    EXPECT_EQ(readTextFile(packageDir + "/bin/zemc"), "#!/bin/sh\n");
    EXPECT_EQ(readTextFile(packageDir + "/lib/deep/a.so"), "so");
    // Every entry, folder entries included, is announced before it is handled, in archive order.
    EXPECT_EQ(record.extracting, (std::vector<std::string>{"bin/", "bin/zemc", "lib/deep/a.so"}));
    EXPECT_TRUE(record.skipped.empty());
    // Only files settle: "bin/" was announced but not settled.
    EXPECT_EQ(record.settled, (std::vector<std::string>{"bin/zemc", "lib/deep/a.so"}));

    // A second extraction into the same package folder; its names are new, so nothing is skipped.
    writeDeflatedZip(zipPath, {{"share/big.txt", std::string(100000, 'z')}, {"share/small.txt", "small"}});
    ASSERT_EQ(extractFile(), kZipOk);
    EXPECT_EQ(readTextFile(packageDir + "/share/big.txt"), std::string(100000, 'z'));
    EXPECT_EQ(readTextFile(packageDir + "/share/small.txt"), "small");
}

TEST_F(ZipReaderTest, ExtractsZstdEntries)
{
    // The data repeats a lot, so zstd packs it well below its 50008 bytes.
    const std::string data = std::string(50000, 'a') + "zstd end";
    writeTextFile(temp / "plain", data);
    std::string compressed;
    // The zstd command-line tool makes the frame; 93 is the ZIP method number for Zstandard.
    ASSERT_EQ(runProgram({"zstd", "-q", "-c", temp / "plain"}, &compressed), 0) << "zstd (scripts/install-deps)";
    ASSERT_EQ(extract(storedZip({{"fonts.txt", data, 0100644, false, 93, compressed}})), kZipOk);
    EXPECT_EQ(readTextFile(packageDir + "/fonts.txt"), data);

    // Flipping bits in the middle of the frame makes decompression fail or produce bytes whose CRC
    // does not match.
    compressed[compressed.size() / 2] ^= 0x55;
    fs::remove_all(packageDir);
    // Cleared so that the check below sees only this extraction's settled files.
    record.settled.clear();
    EXPECT_LT(extract(storedZip({{"fonts.txt", data, 0100644, false, 93, compressed}})), kZipOk);
    // A failed entry leaves neither a partial file nor a settled callback.
    EXPECT_FALSE(fs::exists(packageDir + "/fonts.txt"));
    EXPECT_TRUE(record.settled.empty());
}

TEST_F(ZipReaderTest, ExistingFilesAreKeptWithTheirModeAndContent)
{
    // A local file with content and mode 0600 that differ from the entry's setuid 04755 and "from
    // zip" bytes.
    fs::create_directories(packageDir + "/bin");
    writeTextFile(packageDir + "/bin/zemc", "local");
    chmod((packageDir + "/bin/zemc").c_str(), 0600);
    ASSERT_EQ(extract(storedZip({{"bin/", "", 040755}, {"bin/zemc", "from zip", 0104755}, {"new", "n"}})), kZipOk);

    EXPECT_EQ(readTextFile(packageDir + "/bin/zemc"), "local");
    struct stat info {};
    ASSERT_EQ(stat((packageDir + "/bin/zemc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readTextFile(packageDir + "/new"), "n");
    // The skipped path is compared with the package folder resolved through realpath, since the
    // temporary folder's path may pass through links.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(packageDir.c_str(), resolved), nullptr);
    EXPECT_EQ(record.skipped, (std::vector<std::string>{std::string(resolved) + "/bin/zemc"}));
    // A kept file is still reported as settled, as a file the package folder holds, even though
    // nothing was written to it.
    EXPECT_EQ(record.settled, (std::vector<std::string>{"bin/zemc", "new"}));
}

TEST_F(ZipReaderTest, WrittenFilesNeverKeepSetIdBits)
{
    // 0106755 asks for setuid and setgid on a regular file; neither of the 07000 bits may survive.
    ASSERT_EQ(extract(storedZip({{"tool", "x", 0106755}})), kZipOk);
    struct stat info {};
    ASSERT_EQ(stat((packageDir + "/tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07000, 0u);
}

TEST_F(ZipReaderTest, NoWrittenFileOrFolderIsWritableByOthersWhateverTheUmask)
{
    // With umask 0 nothing from the process removes group or other write bits, so only the
    // reader's own mode choice can.
    const mode_t saved = umask(0);
    const int result =
        extract(storedZip({{"lib/", "", 040777}, {"lib/a.so", "so", 0100666}, {"share/fonts/f.txt", "f", 0100666}}));
    // Restored before the assertion, so a failed extraction cannot leave umask 0 for later tests.
    umask(saved);
    ASSERT_EQ(result, kZipOk);
    // "share/" and "share/fonts/" have no entry of their own: the writer makes them.
    for (const char* name : {"", "/lib", "/lib/a.so", "/share", "/share/fonts", "/share/fonts/f.txt"}) {
        struct stat info {};
        ASSERT_EQ(stat((packageDir + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << name;
    }
}

TEST_F(ZipReaderTest, HostileEntriesAreRefusedAndNothingLeavesThePackageFolder)
{
    // From temp/runtimes/p.zip-cache this name leads to temp/outside/escaped, inside the folder
    // that must stay empty.
    const std::string outsideName = "../../outside/escaped";
    const struct {
        const char* what;
        StoredEntry entry;
        int result;
        // For the absolute name this relative form reaches the same temp/outside/escaped place.
        const char* createdName;  // what must not exist afterwards, relative to the package folder
    } cases[] = {
        {"parent folder", {outsideName, "x"}, kZipFormatError, "../../outside/escaped"},
        {"absolute name", {temp / "outside/escaped", "x"}, kZipFormatError, "../../outside/escaped"},
        {"symbolic link", {"link", temp / "outside", 0120777}, kZipLinkError, "link"},
        {"character device", {"dev", "", 020644}, kZipFormatError, "dev"},
        {"block device", {"blk", "", 060644}, kZipFormatError, "blk"},
        {"socket", {"sock", "", 0140644}, kZipFormatError, "sock"},
        {"bad CRC", {"zemc", "client", 0100755, true}, kZipCrcError, "zemc"},
    };
    for (const auto& c : cases) {
        // Each case starts with no package folder, so anything found afterwards came from that
        // case.
        fs::remove_all(packageDir);
        EXPECT_EQ(extract(storedZip({c.entry})), c.result) << c.what;
        // symlink_status does not follow links, so a planted link counts as existing even when it
        // dangles or points outside.
        EXPECT_FALSE(fs::exists(fs::symlink_status(packageDir + "/" + c.createdName))) << c.what;
        EXPECT_TRUE(outsideIsEmpty()) << c.what;
    }
    // The log names the entry and the reason for each kind of refusal.
    EXPECT_NE(logText().find("ZIP entry ../../outside/escaped refused: the name leaves the package folder"),
              std::string::npos);
    EXPECT_NE(logText().find("ZIP entry link refused: links are not extracted"), std::string::npos);
}

TEST_F(ZipReaderTest, ExtractionStopsAtTheFirstRefusedEntry)
{
    // Entries are handled in order: "a" is written before "../b" is refused, and "c" is never
    // reached.
    EXPECT_EQ(extract(storedZip({{"a", "a"}, {"../b", "b"}, {"c", "c"}})), kZipFormatError);
    EXPECT_EQ(readTextFile(packageDir + "/a"), "a");
    EXPECT_FALSE(fs::exists(packageDir + "/c"));
    // Past the masking bounds the entry's name is hidden and the refusal still says why.
    const SecretsPastBounds pastBounds;
    // The same refused entry as above, now logged with its name hidden.
    EXPECT_EQ(extract(storedZip({{"../b", "b"}})), kZipFormatError);
    EXPECT_NE(logText().find("ZIP entry ******** refused: the name leaves the package folder\r\n"), std::string::npos)
        << logText();
}

TEST_F(ZipReaderTest, LinksPlantedInThePackageFolderAreNeitherFollowedNorWrittenThrough)
{
    fs::create_directories(packageDir);
    // A link planted in place of the "lib" folder, pointing at "outside".
    fs::create_directory_symlink(temp / "outside", packageDir + "/lib");
    // Writing lib/libz.so must fail rather than go through the link; the exact error code is left
    // open.
    EXPECT_NE(extract(storedZip({{"lib/libz.so", "x"}})), kZipOk);
    EXPECT_TRUE(outsideIsEmpty());

    // A hard link to a file elsewhere counts as an existing file: it is skipped, not written into.
    writeTextFile(temp / "outside/target", "keep");
    // The package folder's "zemc" and the outside file are now the same inode.
    ASSERT_EQ(link((temp / "outside/target").c_str(), (packageDir + "/zemc").c_str()), 0);
    EXPECT_EQ(extract(storedZip({{"zemc", "overwritten"}})), kZipOk);
    EXPECT_EQ(readTextFile(temp / "outside/target"), "keep");
}

TEST_F(ZipReaderTest, OpenRefusesWhatIsNotASingleFileZip)
{
    // A disk number of 1 is refused at open, before the package folder is ever made.
    EXPECT_EQ(extract(storedZip({{"a", "a"}}, 1)), kZipFormatError);
    EXPECT_FALSE(fs::exists(packageDir));
    EXPECT_EQ(extract("not a zip at all"), kZipFormatError);
    // An empty file has no end record at all and is refused the same way as random text.
    EXPECT_EQ(extract(""), kZipFormatError);
    fs::remove(zipPath);
    // A missing zip is an open error, kept apart from a format error.
    EXPECT_EQ(extractFile(), kZipOpenError);
}

TEST_F(ZipReaderTest, TheCurrentFolderIsKeptAcrossAnExtraction)
{
    // The folder the process runs in must be the same after extraction as before.
    const fs::path before = fs::current_path();
    ASSERT_EQ(extract(storedZip({{"a", "a"}})), kZipOk);
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(ZipReaderTest, ExtractsTheOpenFileFromItsStartWhateverItsPathHoldsNow)
{
    writeTextFile(zipPath, storedZip({{"zemc", "checked"}}));
    // The descriptor is opened on the archive holding "checked" and its offset moved to the end
    // before the path is replaced.
    const int fd = open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    lseek(fd, 0, SEEK_END);
    writeTextFile(temp / "other.zip", storedZip({{"zemc", "swapped in"}, {"lib/extra.so", "unlisted"}}));
    // After the rename the path names a different archive with another "zemc" and an extra entry;
    // the descriptor still refers to the first one.
    ASSERT_EQ(rename((temp / "other.zip").c_str(), zipPath.c_str()), 0);
    {
        ZipReader reader;
        ASSERT_EQ(openZipReader(reader, fd, zipPath), kZipOk);
        EXPECT_EQ(extractAllEntries(reader, packageDir), kZipOk);
    }
    // The reader keeps a copy of its own: the caller's descriptor stays open.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(readTextFile(packageDir + "/zemc"), "checked");
    // Neither the swapped-in content nor its extra entry was extracted, so everything came through
    // the descriptor, read from its first byte.
    EXPECT_FALSE(fs::exists(packageDir + "/lib"));
}

TEST_F(ZipReaderTest, AFailedWriteLeavesItsErrnoAndNoPartOfItsFile)
{
    // 256 KiB is four times the 64 KiB limit set below, so this entry cannot be written whole.
    const std::string big(256 * 1024, 'b');
    // A file size limit makes the disk refuse the write, as a full one would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const struct rlimit small = {64 * 1024, saved.rlim_max};
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the test
    // process.
    const sighandler_t savedSignal = signal(SIGXFSZ, SIG_IGN);
    // The zip is written before the limit is lowered, since it is itself larger than 64 KiB.
    writeTextFile(zipPath, storedZip({{"small", "s"}, {"big", big}, {"after", "a"}}));
    ZipReader reader;
    reader.settledCallback = recordSettled;
    reader.userData = &record;
    ASSERT_EQ(openZipReader(reader, zipPath), kZipOk);
    // Lowered only after opening, so that just the extraction's writes meet the limit.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = extractAllEntries(reader, packageDir);
    // Limit and signal handler are restored before any expectation, so a failure cannot leave them
    // for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(result, kZipWriteError);
    EXPECT_EQ(reader.writeError, EFBIG);
    // The failed file is removed, not left truncated, and the entry after it is never reached.
    EXPECT_FALSE(fs::exists(packageDir + "/big"));
    EXPECT_FALSE(fs::exists(packageDir + "/after"));
    // Only the entry written before the failure settles.
    EXPECT_EQ(record.settled, (std::vector<std::string>{"small"}));

    // A package folder that cannot be made; an extraction that writes everything leaves no error.
    const struct {
        const char* what;
        bool blocked;
        int result;
        int writeError;
    } cases[] = {{"a file in the folder's place", true, kZipWriteError, EEXIST}, {"a free place", false, kZipOk, 0}};
    for (const auto& c : cases) {
        fs::remove_all(packageDir);
        if (c.blocked)
            writeTextFile(packageDir, "in the way");
        ZipReader again;
        // Preset to -1 so that the fully successful case shows the reader sets writeError to 0
        // itself.
        again.writeError = -1;
        ASSERT_EQ(openZipReader(again, zipPath), kZipOk);
        EXPECT_EQ(extractAllEntries(again, packageDir), c.result) << c.what;
        EXPECT_EQ(again.writeError, c.writeError) << c.what;
    }
}

TEST_F(ZipReaderTest, APrivateFolderIsLockedWhileInUseAndReplacesWhateverStoodInItsPlace)
{
    const std::string outsideFile = temp / "outside/kept";
    writeTextFile(outsideFile, "kept");
    // Each place stands at the package folder's path before a private folder replaces it: nothing,
    // an old folder with an unlisted file, a regular file, and a link to a folder outside.
    const struct {
        const char* what;
        std::function<void()> plant;
    } places[] = {
        {"nothing", [] {}},
        {"a folder with a file no manifest lists",
         [&] {
             fs::create_directories(packageDir + "/lib");
             writeTextFile(packageDir + "/lib/unlisted.so", "old");
         }},
        {"a file", [&] { writeTextFile(packageDir, "a file"); }},
        {"a link to a folder elsewhere", [&] { fs::create_directory_symlink(temp / "outside", packageDir); }},
    };
    for (const auto& place : places) {
        fs::remove_all(packageDir);
        place.plant();
        PrivateFolder folder;
        ASSERT_EQ(makePrivateFolder(packageDir, folder), 0) << place.what;
        // folder.path ends in "/", so the last character is cut to name the folder itself.
        const std::string privatePath = folder.path.substr(0, folder.path.size() - 1);
        EXPECT_EQ(folder.path.back(), '/');
        EXPECT_TRUE(isPrivateDownloadName(fs::path(privatePath).filename().string())) << privatePath;
        // The private folder is a sibling named after the package folder with ".part-" and a
        // suffix, so the rename below stays on one file system.
        EXPECT_EQ(privatePath.rfind(packageDir + ".part-", 0), 0u) << privatePath;
        // Only the owner may read, write or enter it.
        EXPECT_EQ(fs::status(privatePath).permissions() & fs::perms::all, fs::perms::owner_all) << place.what;
        FileLock probe;
        // The probe cannot take the lock while the private folder is in use.
        EXPECT_FALSE(lockIfFree(privatePath, probe)) << place.what;
        writeTextFile(folder.path + "zemc", "new");

        FileLock inPlace;
        // Whatever stood at packageDir is replaced, and the result comes back locked in `inPlace`.
        ASSERT_EQ(putFolderInPlace(folder, packageDir, 0755, inPlace), 0) << place.what;
        // Once in place, the private folder's path is emptied, so nothing else removes it.
        EXPECT_TRUE(folder.path.empty());
        EXPECT_FALSE(fs::exists(privatePath)) << place.what;
        EXPECT_FALSE(fs::is_symlink(packageDir)) << place.what;
        EXPECT_EQ(readTextFile(packageDir + "/zemc"), "new") << place.what;
        // The old folder's "lib" went with it; nothing of what stood there is merged.
        EXPECT_FALSE(fs::exists(packageDir + "/lib")) << place.what;
        // The run holds the folder in place until its client takes it over.
        EXPECT_FALSE(lockIfFree(packageDir, probe)) << place.what;
        inPlace.release();
        EXPECT_TRUE(lockIfFree(packageDir, probe)) << place.what;
        // Replacing a link to "outside" removed the link only, never the files it pointed at.
        EXPECT_EQ(readTextFile(outsideFile), "kept") << place.what;
    }
    // One never put in place goes with its files.
    std::string abandoned;
    {
        PrivateFolder folder;
        ASSERT_EQ(makePrivateFolder(packageDir, folder), 0);
        abandoned = folder.path;
        writeTextFile(folder.path + "half", "written");
    }
    EXPECT_FALSE(fs::exists(abandoned));
    PrivateFolder nowhere;
    // A private folder needs the package folder's parent to exist; otherwise makePrivateFolder
    // answers ENOENT and leaves the path empty.
    EXPECT_EQ(makePrivateFolder(temp / "missing/p.zip-cache", nowhere), ENOENT);
    EXPECT_TRUE(nowhere.path.empty());
}

namespace {

// Hands the raw bytes and their length to isSingleFileZip.
bool isSingle(const std::string& bytes)
{
    return isSingleFileZip(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(ZipEndRecord, OnlyOneDiskArchivesCount)
{
    const std::string single = storedZip({{"a", "a"}});
    EXPECT_TRUE(isSingle(single));
    EXPECT_FALSE(isSingle(storedZip({{"a", "a"}}, 1)));
    // Without its last byte the end record is incomplete.
    EXPECT_FALSE(isSingle(single.substr(0, single.size() - 1)));
    EXPECT_FALSE(isSingle(""));

    std::string commented = single;
    commented[commented.size() - 2] = 5;  // comment length 5
    // The comment length now claims five bytes the archive does not have.
    EXPECT_FALSE(isSingle(commented));
    // The five bytes supply the comment, and the end-record signature inside them still leaves one
    // single archive.
    EXPECT_TRUE(isSingle(commented + "PK\x05\x06!"));

    // Entry counts that differ between this disk and the whole set mean other segments exist.
    std::string partial = single;
    // Counted from the end, size() - 14 is the low byte of the entries on this disk, so it becomes
    // 0 while the total stays 1.
    partial[partial.size() - 14] = 0;
    EXPECT_FALSE(isSingle(partial));

    // Padding after the end record, as bsdtar writes to a pipe, does not make a split set whole.
    const std::string padding(10240 - single.size(), '\0');
    EXPECT_TRUE(isSingle(single + padding));
    EXPECT_FALSE(isSingle(storedZip({{"a", "a"}}, 1) + padding));
    EXPECT_FALSE(isSingle(partial + padding));
}

// The Zip64 locator is 20 bytes: signature, disk holding the Zip64 end record, an 8-byte offset
// (two zero words) and the total number of disks. The end record after it holds all-ones counts,
// sizes and offset, which in ZIP means the real values are kept in Zip64 records.
TEST(ZipEndRecord, Zip64LocatorsMustNameOneDisk)
{
    // A Zip64 locator (first disk, total disks) right before an end record whose numbers are all ones.
    const auto withLocator = [](uint32_t directoryDisk, uint32_t disks) {
        std::string bytes;
        put32(bytes, 0x07064b50);
        put32(bytes, directoryDisk);
        put32(bytes, 0);
        put32(bytes, 0);
        put32(bytes, disks);
        put32(bytes, 0x06054b50);
        for (int field = 0; field < 4; ++field)
            put16(bytes, 0xFFFF);
        put32(bytes, 0xFFFFFFFF);
        put32(bytes, 0xFFFFFFFF);
        put16(bytes, 0);
        return bytes;
    };
    EXPECT_TRUE(isSingle(withLocator(0, 1)));
    EXPECT_TRUE(isSingle(withLocator(0, 1) + std::string(100, '\0')));
    EXPECT_FALSE(isSingle(withLocator(0, 2)));
    EXPECT_FALSE(isSingle(withLocator(1, 1)));
    // Dropping the first 20 bytes removes exactly the locator, leaving all-ones fields that
    // nothing explains.
    EXPECT_FALSE(isSingle(withLocator(0, 1).substr(20)));  // all ones without a locator
}

// Packages as real archivers write them: Info-ZIP to a file and streamed to a pipe (data
// descriptors, Zip64 extras), bsdtar through a pipe (zeros after the end record) and Python's
// zipfile (deflated, and with Zip64 records forced).
class RealArchiverTest : public ZipReaderTest {
protected:
    // The a.so file is 70000 bytes, larger than 64 KiB, unlike the small bin/zemc script.
    void SetUp() override
    {
        ZipReaderTest::SetUp();
        source = temp / "source";
        fs::create_directories(source + "/bin");
        fs::create_directories(source + "/lib/deep");
        writeTextFile(source + "/bin/zemc", "#!/bin/sh\n");
        writeTextFile(source + "/lib/deep/a.so", std::string(70000, 's'));
    }

    // Runs an archiver inside the source folder; its output (the archive, when it writes to
    // standard output) in `output`.
    int archive(const std::vector<std::string>& command, std::string* output)
    {
        // The folder arrives as $0 and the command as "$@", so neither is split or reinterpreted
        // by the shell, and exec passes the archiver's exit status straight back.
        std::vector<std::string> inFolder = {"sh", "-c", "cd \"$0\" && exec \"$@\"", source};
        inFolder.insert(inFolder.end(), command.begin(), command.end());
        return runProgram(inFolder, output);
    }

    std::string source;
};

// Arguments: target path, a count of tiny extra entries written under many/, and "zip64" to force
// Zip64 records on each file entry. The [2:] slice drops the leading "./" that os.walk gives.
const char kPythonZip[] = R"(import os, sys, zipfile
target, count, zip64 = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "zip64"
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, names in os.walk("."):
        for name in names:
            path = os.path.join(folder, name)[2:]
            with open(path, "rb") as data, z.open(path, "w", force_zip64=zip64) as entry:
                entry.write(data.read())
    for number in range(count):
        z.writestr(f"many/{number}", str(number))
)";

TEST_F(RealArchiverTest, PackagesOpenAsUnzipOpensThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool toStandardOutput;
    };
    const std::string zip = zipPath;
    const Case cases[] = {
        {"Info-ZIP", {"zip", "-q", "-r", zip, "."}, false},
        {"Info-ZIP to a pipe", {"zip", "-q", "-r", "-", "."}, true},
        {"bsdtar to a pipe", {"bsdtar", "--format", "zip", "-cf", "-", "."}, true},
        {"Python zipfile", {"/usr/bin/python3", "-c", kPythonZip, zip, "0", "plain"}, false},
        {"Python zipfile, Zip64", {"/usr/bin/python3", "-c", kPythonZip, zip, "0", "zip64"}, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(packageDir);
        fs::remove(zipPath);
        std::string output;
        ASSERT_EQ(archive(c.command, &output), 0) << c.name << ": " << output;
        // Archivers writing to standard output leave the archive bytes in `output`, which become
        // the zip file here.
        if (c.toStandardOutput)
            writeTextFile(zipPath, output);
        // The log is printed with a failure, as it holds the reader's reason.
        EXPECT_EQ(extractFile(), kZipOk) << c.name << "\n" << logText();
        EXPECT_EQ(readTextFile(packageDir + "/bin/zemc"), "#!/bin/sh\n") << c.name;
        EXPECT_EQ(readTextFile(packageDir + "/lib/deep/a.so"), std::string(70000, 's')) << c.name;
    }
}

TEST_F(RealArchiverTest, MoreThan65535EntriesAreAllWritten)
{
    std::string output;
    // 65600 entries are more than a 16-bit count field holds, so the total can only come from
    // Zip64 records.
    ASSERT_EQ(archive({"/usr/bin/python3", "-c", kPythonZip, zipPath, "65600", "plain"}, &output), 0) << output;
    ASSERT_EQ(extractFile(), kZipOk) << logText();
    size_t count = 0;
    // Counts the files under many/, each of which must have been written.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(packageDir + "/many"))
        ++count;
    EXPECT_EQ(count, 65600u);
    // The last entry, "65599", must hold its own number.
    EXPECT_EQ(readTextFile(packageDir + "/many/65599"), "65599");
}

TEST_F(RealArchiverTest, SplitSetsAreStillRefused)
{
    // Data that does not compress, so that the set needs several segments.
    std::string noise;
    // A linear congruential generator, keeping only the top byte of each state.
    uint32_t state = 12345;
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(state >> 24));
    }
    writeTextFile(source + "/noise", noise);
    std::string output;
    // `-s 64k` makes zip split the archive into 64 KiB segments.
    ASSERT_EQ(archive({"zip", "-q", "-r", "-s", "64k", zipPath, "."}, &output), 0) << output;
    // A first segment file beside the zip shows the set really was split.
    ASSERT_TRUE(fs::exists(temp / "runtimes/p.z01"));
    EXPECT_EQ(extractFile(), kZipFormatError);
    EXPECT_NE(logText().find(zipPath + " is not a single-file ZIP archive"), std::string::npos);
    // The refusal comes before any package folder is made.
    EXPECT_FALSE(fs::exists(packageDir));
}
