#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "runtime/digests.h"
#include "runtime/manifest.h"
#include "runtime/orderedwork.h"
#include "runtimetesting.h"

namespace {

// What `openssl dgst` prints for the file: the digest before " *".
std::string opensslDigest(const std::string& algorithm, const std::string& path)
{
    std::string output;
    if (runProgram({"openssl", "dgst", "-" + algorithm, "-r", path}, &output) != 0)
        return "openssl failed: " + output;
    return output.substr(0, output.find(' '));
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
        const std::string packageDir = params.binaryStorageFolder + "p.zip-cache/";
        std::filesystem::create_directories(packageDir);
        std::string listed;
        for (size_t i = 0; i < kFileCount; ++i) {
            const std::string name = "file" + std::to_string(i);
            contents.push_back(std::string((i * 7919) % 300000, static_cast<char>('a' + i)));
            paths.push_back(packageDir + name);
            writeTextFile(paths.back(), contents.back());
            listed += "<file file='" + name + "' filehash='" + md5Hex(contents.back()) + "'/>";
        }
        const std::string xmlPath = params.binaryStorageFolder + "rt.xml";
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
    }
    const PackageDigests missing = packageDigests(temp / "missing", true);
    EXPECT_EQ(missing.md5Hex, "");
    EXPECT_EQ(missing.sha256, Sha256Digest{});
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
