#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/process.h"
#include "runtime/digests.h"
#include "runtime/extractiondigests.h"
#include "runtime/growingdigests.h"
#include "runtime/manifest.h"
#include "runtime/orderedwork.h"
#include "runtime/zipreader.h"
#include "runtimetesting.h"
#include "ziptesting.h"

namespace {

// What `openssl dgst` prints for the file: the digest before " *".
std::string opensslDigest(const std::string& algorithm, const std::string& path)
{
    std::string output;
    if (runProgram({"openssl", "dgst", "-" + algorithm, "-r", path}, &output) != 0)
        return "openssl failed: " + output;
    return output.substr(0, output.find(' '));
}

constexpr size_t kReadBlock = 256 * 1024;

// Bytes of no simple pattern, so that a misplaced block changes the digests.
std::string patternBytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
    return bytes;
}

// Writes `bytes` to `fd` `piece` bytes at a time, telling `digests` after each piece.
void writeInPieces(int fd, const std::string& bytes, size_t piece, GrowingFileDigests& digests)
{
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
        const size_t length = std::min(piece, bytes.size() - offset);
        ASSERT_EQ(write(fd, bytes.data() + offset, length), static_cast<ssize_t>(length));
        markBytesWritten(digests, offset + length);
    }
}

// Tampered index sets for a runtime of kFileCount files: first, middle, last, several.
constexpr size_t kFileCount = 24;
const std::vector<std::set<size_t>> kTamperedSets = {{0}, {11}, {23}, {5, 6, 17}, {1, 23}, {0, 11, 12, 23}};

// An old-format runtime of kFileCount listed files of different sizes.
class ParallelFileChecksTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        packageDir = params.storage.binaryStorageFolder + "p.zip-cache/";
        std::filesystem::create_directories(packageDir);
        std::string listed;
        for (size_t i = 0; i < kFileCount; ++i) {
            const std::string name = "file" + std::to_string(i);
            contents.push_back(std::string((i * 7919) % 300000, static_cast<char>('a' + i)));
            paths.push_back(packageDir + name);
            writeTextFile(paths.back(), contents.back());
            listed += "<file file='" + name + "' filehash='" + md5Hex(contents.back()) + "'/>";
        }
        const std::string xmlPath = params.storage.binaryStorageFolder + "rt.xml";
        writeTextFile(xmlPath, "<zemmanifest><platformpackagemap><plat platstring='linux-x64' package='p'/>"
                               "</platformpackagemap><packagelist><package name='p' zippackage='p.zip'>" +
                                   listed + "</package></packagelist></zemmanifest>");
        ASSERT_EQ(manifest.load(params, xmlPath), 0);
    }

    // The debug lines (the log ends them with CR LF) of a check of one file after the other that stops at `firstTampered`.
    std::string sequentialLog(size_t firstTampered) const
    {
        std::string log;
        for (size_t i = 0; i <= firstTampered; ++i) {
            const std::string actual = md5Hex(i == firstTampered ? contents[i] + "!" : contents[i]);
            log += "Runtime package : " + paths[i] + " :: (xml) " + md5Hex(contents[i]) + " vs " + actual +
                   " (actual)\r\n";
        }
        return log + "File " + paths[firstTampered] + " :: hash is invalid!\r\n";
    }

    // Extracts a package of the listed files, `fromZip` of them in it (the others as the folder
    // holds them), digesting the files meanwhile; answers the check of those digests.
    // `folder` (ending in "/") stands for the package folder when given.
    int extractAndCheck(const std::vector<std::pair<std::string, std::string>>& fromZip, std::string folder = "")
    {
        if (folder.empty())
            folder = packageDir;
        const std::string zipPath = temp / "p.zip";
        writeDeflatedZip(zipPath, fromZip);
        ExtractionDigests digests;
        startExtractionDigests(digests, manifest, folder);
        ZipReader reader;
        reader.settledCallback = onZipFileSettled;
        reader.userData = &digests;
        EXPECT_EQ(openZipReader(reader, zipPath), kZipOk);
        EXPECT_EQ(extractAllEntries(reader, folder), kZipOk);
        capturedLog.clear();
        return manifest.verifyFileDigests(finishExtractionDigests(digests));
    }

    std::string packageDir;
    RuntimeManifest manifest;
    std::vector<std::string> contents;
    std::vector<std::string> paths;
};

}  // namespace

TEST(RuntimeDigests, PackageDigestsEqualOpensslDgst)
{
    TempFolder temp;
    constexpr size_t kBlock = 256 * 1024;
    for (const size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 9 * kBlock + 12345}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
        const std::string path = temp / ("package" + std::to_string(size));
        writeTextFile(path, bytes);
        const PackageDigests digests = packageDigests(path, true);
        EXPECT_EQ(digests.md5Hex, opensslDigest("md5", path)) << size;
        EXPECT_EQ(lowerHex(digests.sha256.data(), digests.sha256.size()), opensslDigest("sha256", path)) << size;
        EXPECT_EQ(packageDigests(path, false).sha256, Sha256Digest{}) << size;
        // An open file is read from its first byte whatever its offset, which stays where it was.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        lseek(fd, static_cast<off_t>(size / 2), SEEK_SET);
        const PackageDigests ofDescriptor = packageDigests(fd, true);
        EXPECT_EQ(ofDescriptor.md5Hex, digests.md5Hex) << size;
        EXPECT_EQ(ofDescriptor.sha256, digests.sha256) << size;
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(size / 2)) << size;
        close(fd);
    }
    // A descriptor that cannot be read has the digests of a file that cannot be opened.
    const int folder = open(temp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const PackageDigests unreadable = packageDigests(folder, true);
    close(folder);
    EXPECT_EQ(unreadable.md5Hex, "");
    EXPECT_EQ(unreadable.sha256, Sha256Digest{});
    const PackageDigests missing = packageDigests(temp / "missing", true);
    EXPECT_EQ(missing.md5Hex, "");
    EXPECT_EQ(missing.sha256, Sha256Digest{});
}

TEST(RuntimeDigests, DigestsOfAGrowingFileEqualOpensslDgstWhateverPiecesItIsWrittenIn)
{
    TempFolder temp;
    const std::string path = temp / "body";
    for (const size_t size : {size_t{0}, size_t{1}, kReadBlock - 1, kReadBlock, kReadBlock + 1, 9 * kReadBlock + 12345}) {
        const std::string bytes = patternBytes(size);
        writeTextFile(path, bytes);
        const std::string md5 = opensslDigest("md5", path);
        const std::string sha256 = opensslDigest("sha256", path);
        for (const size_t piece : {size_t{7}, size_t{1000}, size_t{16384}, kReadBlock + 1, 3 * kReadBlock}) {
            if (piece == 7 && size > kReadBlock + 1)
                continue;
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            GrowingFileDigestsPtr digests = followFileDigests(fd, true);
            ASSERT_TRUE(digests);
            writeInPieces(fd, bytes, piece, *digests);
            close(fd);
            PackageDigests made;
            ASSERT_TRUE(finishFileDigests(*digests, size, made)) << size << " " << piece;
            EXPECT_EQ(made.md5Hex, md5) << size << " " << piece;
            EXPECT_EQ(lowerHex(made.sha256.data(), made.sha256.size()), sha256) << size << " " << piece;
        }
    }
}

TEST(RuntimeDigests, AGrowingFileWhoseLengthIsNotTheWrittenOneHasNoDigests)
{
    TempFolder temp;
    const std::string path = temp / "body";
    const std::string bytes = patternBytes(kReadBlock + 7);
    for (const bool longer : {false, true}) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        GrowingFileDigestsPtr digests = followFileDigests(fd, false);
        ASSERT_TRUE(digests);
        writeInPieces(fd, bytes, 4096, *digests);
        // Bytes nobody told of, or bytes cut off that were told of.
        if (longer)
            ASSERT_EQ(write(fd, "x", 1), 1);
        else
            ASSERT_EQ(ftruncate(fd, 100), 0);
        close(fd);
        PackageDigests made;
        EXPECT_FALSE(finishFileDigests(*digests, bytes.size(), made)) << longer;
    }
    // Digests stopped before the writer finished end without waiting for more.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    GrowingFileDigestsPtr stopped = followFileDigests(fd, true);
    ASSERT_TRUE(stopped);
    markBytesWritten(*stopped, 5);
    stopped.reset();
    close(fd);
    EXPECT_FALSE(followFileDigests(-1, true));

    // Without SHA-256 its digest stays all zero bytes.
    const int again = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    GrowingFileDigestsPtr md5Only = followFileDigests(again, false);
    ASSERT_TRUE(md5Only);
    writeInPieces(again, bytes, 65536, *md5Only);
    close(again);
    PackageDigests made;
    ASSERT_TRUE(finishFileDigests(*md5Only, bytes.size(), made));
    EXPECT_EQ(made.md5Hex, md5Hex(bytes));
    EXPECT_EQ(made.sha256, Sha256Digest{});
}

TEST(OrderedWork, StopsAtTheSameFirstRefusalWhateverOrderTheWorkFinishesIn)
{
    for (const auto& refused : kTamperedSets) {
        for (const unsigned threads : {1U, 3U, 8U}) {
            std::vector<char> computed(kFileCount, 0);
            std::vector<size_t> accepted;
            const size_t stop = runInOrder(
                kFileCount,
                [&](size_t i) {
                    // Later indices finish first.
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (kFileCount - i)));
                    computed[i] = 1;
                },
                [&](size_t i) {
                    EXPECT_TRUE(computed[i]);
                    accepted.push_back(i);
                    return refused.count(i) == 0;
                },
                threads);
            EXPECT_EQ(stop, *refused.begin()) << threads;
            ASSERT_EQ(accepted.size(), stop + 1) << threads;
            for (size_t i = 0; i < accepted.size(); ++i)
                EXPECT_EQ(accepted[i], i);
        }
    }
    EXPECT_EQ(runInOrder(5, [](size_t) {}, [](size_t) { return true; }), 5U);
    EXPECT_EQ(runInOrder(0, [](size_t) {}, [](size_t) { return false; }), 0U);
}

TEST_F(ParallelFileChecksTest, ReportsTheFirstTamperedFileAsACheckOfOneAfterTheOther)
{
    EXPECT_EQ(manifest.verifyFiles(), 1);
    for (const auto& tampered : kTamperedSets) {
        for (size_t i : tampered)
            writeTextFile(paths[i], contents[i] + "!");
        capturedLog.clear();
        EXPECT_EQ(manifest.verifyFiles(), 0);
        EXPECT_EQ(logText(), sequentialLog(*tampered.begin())) << *tampered.begin();
        for (size_t i : tampered)
            writeTextFile(paths[i], contents[i]);
    }
    EXPECT_EQ(manifest.verifyFiles(), 1);
}

// Files written by the extraction, kept from before it, or not in the package at all: their digests
// made meanwhile give the first failure and the lines of a check of one file after the other.
TEST_F(ParallelFileChecksTest, FilesDigestedWhileExtractedReportTheFirstTamperedFileAsBefore)
{
    enum Layout { kAllInZip, kOddKept, kOddNotInZip };
    for (const Layout layout : {kAllInZip, kOddKept, kOddNotInZip}) {
        for (const auto& tampered : kTamperedSets) {
            std::filesystem::remove_all(packageDir);
            std::filesystem::create_directories(packageDir);
            std::vector<std::pair<std::string, std::string>> fromZip;
            for (size_t i = 0; i < kFileCount; ++i) {
                const std::string content = tampered.count(i) != 0 ? contents[i] + "!" : contents[i];
                if (layout == kAllInZip || i % 2 == 0)
                    fromZip.emplace_back("file" + std::to_string(i), content);
                else
                    writeTextFile(paths[i], content);
                // A kept file stays as it was, whatever the package holds.
                if (layout == kOddKept && i % 2 == 1)
                    fromZip.emplace_back("file" + std::to_string(i), "not this");
            }
            EXPECT_EQ(extractAndCheck(fromZip), 0) << layout;
            EXPECT_EQ(logText(), sequentialLog(*tampered.begin())) << layout << " " << *tampered.begin();
        }
    }
    std::filesystem::remove_all(packageDir);
    std::vector<std::pair<std::string, std::string>> whole;
    for (size_t i = 0; i < kFileCount; ++i)
        whole.emplace_back("file" + std::to_string(i), contents[i]);
    EXPECT_EQ(extractAndCheck(whole), 1);
}

// Extracted into a private folder, the listed files are read there, not in the package folder.
TEST_F(ParallelFileChecksTest, FilesExtractedElsewhereAreDigestedWhereTheyWereWritten)
{
    std::vector<std::pair<std::string, std::string>> whole;
    for (size_t i = 0; i < kFileCount; ++i) {
        whole.emplace_back("file" + std::to_string(i), contents[i]);
        writeTextFile(paths[i], "a damaged file in place");
    }
    const std::string privateFolder = params.storage.binaryStorageFolder + "p.zip-cache.part-abc123/";
    std::filesystem::create_directories(privateFolder);
    EXPECT_EQ(extractAndCheck(whole, privateFolder), 1);
    whole[3].second += "!";
    std::filesystem::remove_all(privateFolder);
    std::filesystem::create_directories(privateFolder);
    EXPECT_EQ(extractAndCheck(whole, privateFolder), 0);
    // The failure names the file by the place it is checked for.
    EXPECT_NE(logText().find("File " + paths[3] + " :: hash is invalid!"), std::string::npos);
}
