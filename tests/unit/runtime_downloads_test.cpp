/*
 * Tests package URL building and masking, the failed-download status, the stall detector, and
 * downloadFile against a loopback HTTP server. HeldReplyServer answers each connection with one
 * configured HeldReply, sending the head and the first part of the body at once and holding the
 * rest until release(), so a test can inspect the locked private .part file mid-download; it also
 * keeps every request head. BackgroundDownload runs downloadFile on its own thread with its own
 * Transfer, as a second run would. answerProxyPrompt and the global promptSight let a test check
 * that the caller's package lock is free while the proxy credentials prompt runs.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/interaction.h"
#include "core/texthelpers.h"
#include "runtime/downloads.h"
#include "runtime/packagelock.h"
#include "runtimetesting.h"
#include "server/transfer.h"

namespace fs = std::filesystem;

namespace {

// What the loopback server answers every request with. The head and the body's first
// `heldAfter` bytes go at once, the rest only after release(), so that a test can look at a
// download in the middle of its body.
struct HeldReply {
    // The HTTP status code sent in the reply's first line.
    int status = 200;
    std::string body;
    size_t heldAfter = 0;
    // Without a Content-Length the body ends where the connection does; with `missingBytes`,
    // the connection closes before the declared end.
    bool declaresLength = true;
    // Added to the body's size in the declared Content-Length, so a body sent whole still ends
    // short of it.
    size_t missingBytes = 0;
    // Copied into the head as they stand, so each header must end with CRLF.
    std::string extraHeaders;
};

// A 200 reply of `body` that holds all but its first `heldAfter` bytes.
HeldReply heldReply(const std::string& body, size_t heldAfter)
{
    // Declares the body's exact length and adds no headers.
    return HeldReply{200, body, heldAfter, true, 0, ""};
}

// An HTTP server on 127.0.0.1 that serves each connection on a thread of its own and keeps the
// request heads.
class HeldReplyServer {
public:
    // Binds port 0 on the loopback address, so the system picks a free port, which getsockname
    // then reads back. On any failure it returns with port 0 and no acceptor thread, so url()
    // names port 0 and downloads fail.
    explicit HeldReplyServer(HeldReply served) : reply(std::move(served))
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 8) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] { acceptConnections(); });
    }
    ~HeldReplyServer()
    {
        // Released first, so answering threads waiting on the condition finish; shutting down the
        // listener makes accept4 fail, which ends acceptConnections.
        release();
        shutdown(listener, SHUT_RDWR);
        // The acceptor is joined before the connection threads because it is the only thread that
        // adds to `connections`, which has no lock.
        if (acceptor.joinable())
            acceptor.join();
        for (std::thread& connection : connections)
            connection.join();
        close(listener);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        releasedChanged.notify_all();
    }

    std::vector<std::string> requestHeads()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return heads;
    }

private:
    void acceptConnections()
    {
        // Ends when accept4 fails, which the destructor causes by shutting the listener down.
        for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            connections.emplace_back([this, client] { answer(client); });
    }

    void answer(int client)
    {
        std::string head;
        char block[4096];
        // Reads until the blank line that ends the request head, or until the client closes or an
        // error occurs; any request body is not read.
        for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = recv(client, block, sizeof block, 0)) > 0;)
            head.append(block, static_cast<size_t>(n));
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Stored under the mutex because requestHeads reads the list from the test's thread.
            heads.push_back(head);
        }
        // Example: a 100-byte body with missingBytes 10 declares 110 bytes, so the client sees the
        // connection close 10 bytes early.
        const std::string length =
            reply.declaresLength ? "Content-Length: " + std::to_string(reply.body.size() + reply.missingBytes) + "\r\n"
                                 : std::string();
        // "Connection: close" tells the client the connection ends after this reply, which is what
        // marks the body's end when no length is declared.
        sendAll(client, "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\n" + length +
                            "Connection: close\r\n" + reply.extraHeaders + "\r\n" +
                            reply.body.substr(0, reply.heldAfter));
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits here until release(), even when heldAfter already covers the whole body.
            releasedChanged.wait(lock, [this] { return released; });
        }
        if (reply.heldAfter < reply.body.size())
            sendAll(client, reply.body.substr(reply.heldAfter));
        // Shutting down and closing ends the body for a reply without Content-Length and cuts a
        // short one.
        shutdown(client, SHUT_RDWR);
        close(client);
    }

    static void sendAll(int client, const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL makes a send to a peer that has closed fail with an error instead of
            // raising SIGPIPE in the test process; the loop covers partial sends and stops quietly
            // on failure.
            const ssize_t n = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    HeldReply reply;
    int listener = -1;
    uint16_t port = 0;
    std::thread acceptor;
    std::vector<std::thread> connections;
    // Guards `released` and `heads`, which the connection threads and the test's thread share.
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
    std::vector<std::string> heads;
};

// Waits (at most ten seconds) until `ready` answers true.
bool waitUntil(const std::function<bool()>& ready)
{
    // Returns false at the deadline, so an ASSERT_TRUE around it fails instead of hanging the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The private download files in `folder`.
std::vector<std::string> privateFiles(const std::string& folder)
{
    std::vector<std::string> found;
    // isPrivateDownloadName decides which names count, so this finds the files downloadFile writes
    // before renaming.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (isPrivateDownloadName(entry.path().filename().string()))
            found.push_back(entry.path().string());
    return found;
}

// Private files in `folder` that hold at least `length` bytes, so their writer has locked them.
std::vector<std::string> privateFilesWithAtLeast(const std::string& folder, uint64_t length)
{
    std::vector<std::string> found;
    for (const std::string& path : privateFiles(folder)) {
        std::error_code error;
        // A file can vanish between listing and sizing; on error file_size returns the largest
        // uintmax_t, which passes any length, so the error is checked too.
        if (fs::file_size(path, error) >= length && !error)
            found.push_back(path);
    }
    return found;
}

// A download on a thread and a handle of its own, as a second launcher run would make it.
struct BackgroundDownload {
    // Only the storage settings are copied from the base, and the Transfer member gives each
    // download a handle of its own.
    BackgroundDownload(const LaunchParams& base, const std::string& url, const std::string& target,
                       uint64_t sizeLimit = kPackageSizeLimit, bool withDigests = false)
    {
        params.storage = base.storage;
        params.transfer = &transfer;
        body.withSha256 = withDigests;
        // The thread copies url, target, sizeLimit and withDigests, and writes result, status and
        // body into this object, so the object must outlive the thread; the destructor joins it.
        thread = std::thread([=, this] {
            result = downloadFile(params, url, target, status, sizeLimit, withDigests ? &body : nullptr);
        });
    }
    void finish()
    {
        if (thread.joinable())
            thread.join();
    }
    ~BackgroundDownload() { finish(); }

    LaunchParams params;
    Transfer transfer;
    DownloadStatus status;
    BodyDigests body;
    int result = -1;
    std::thread thread;
};

std::string bodyOf(size_t length)
{
    // A repeating run of 23 letters, fixed for a given length, so tests can compare the file and
    // its digests with the same bytes.
    std::string body(length, '\0');
    for (size_t i = 0; i < length; ++i)
        body[i] = static_cast<char>('a' + i % 23);
    return body;
}

// What the fake proxy-credentials prompt saw of the lock at `path`, the caller's lock.
struct PromptSight {
    std::string path;
    int prompts = 0;
    bool lockWasFree = false;
};
// Global because answerProxyPrompt is a plain function that takes only params and has no other way
// to reach the test's state.
PromptSight promptSight;

// Gives credentials, after looking whether another run could take the caller's lock now.
int answerProxyPrompt(LaunchParams& params)
{
    FileLock probe;
    // Succeeds only when nobody holds the lock at that moment; the probe lets go of it when it
    // goes out of scope.
    promptSight.lockWasFree = lockIfFree(promptSight.path, probe);
    ++promptSight.prompts;
    params.proxy.proxyUser = "user";
    params.proxy.proxyPassword = "secret";
    return 1;
}

}  // namespace

TEST(PackageUrls, FormedFromTheSiteWithTheSessionIdEncoded)
{
    const struct {
        const char* siteUrl;
        const char* scheme;
        const char* port;
        Flag zemui;
        const char* sessionId;
        Flag bare;
        const char* expected;
    } cases[] = {
        {"", "https", "443", 0, "", 0, "https://site:443/zem/packages/rt.xml"},
        {"", "https", "443", 0, "", 1, "https://site:443/packages/rt.xml"},
        {"", "http", "80", 1, "", 0, "http://site:80/zemui/packages/rt.xml"},
        {"", "http", "", 0, "", 0, "http://site:0/zem/packages/rt.xml"},
        {"https://other:8443/zem", "https", "443", 0, "", 1, "https://other:8443/zem/packages/rt.xml"},
        {"", "https", "443", 0, "a b&c=d/e", 0, "https://site:443/zem/packages/rt.xml?xsessionid=a%20b%26c%3Dd%2Fe"},
        {"", "https", "443", 0, "abc", 1, "https://site:443/packages/rt.xml?xsessionid=abc"},
    };
    for (const auto& c : cases) {
        LaunchParams params;
        params.site.siteUrl = c.siteUrl;
        params.site.serverScheme = c.scheme;
        params.site.serverHost = "site";
        params.site.serverPort = c.port;
        params.site.zemuiPath = c.zemui;
        params.credentials.credentialItem4 = c.sessionId;
        EXPECT_EQ(buildPackageUrl(params, c.bare, "rt.xml"), c.expected);
    }
}

// Launcher packages go under packages/launcher, with the session id added the same way.
TEST(PackageUrls, LauncherPackagesLieBelowTheirOwnFolder)
{
    LaunchParams params;
    params.site.serverScheme = "https";
    params.site.serverHost = "site";
    params.site.serverPort = "443";
    EXPECT_EQ(launcherPackageUrl(params, "zemlauncher-12.5-linux-x64.zip"),
              "https://site:443/zem/packages/launcher/zemlauncher-12.5-linux-x64.zip");
    params.credentials.credentialItem4 = "s1";
    EXPECT_EQ(launcherPackageUrl(params, "p.zip"), "https://site:443/zem/packages/launcher/p.zip?xsessionid=s1");
}

// Every xsessionid value, including an empty one, becomes eight asterisks up to the next & or
// comma, and the rest of the text stays as it was.
TEST(PackageUrls, SessionIdsAreHiddenForTheLog)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"https://site/zem/packages/rt.xml", "https://site/zem/packages/rt.xml"},
        {"https://site/p/rt.xml?xsessionid=a%20b", "https://site/p/rt.xml?xsessionid=********"},
        {"[u?xsessionid=abc, v?xsessionid=def] Error", "[u?xsessionid=********, v?xsessionid=********] Error"},
        {"GET /p?xsessionid=abc&x=1 HTTP/1.1\r\n", "GET /p?xsessionid=********&x=1 HTTP/1.1\r\n"},
        {"u?xsessionid=", "u?xsessionid=********"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskPackageUrl(c.text), c.expected) << c.text;
}

// The second field, when nonzero, is the status; otherwise it is 2.
TEST(FailedDownloadStatus, TheFailingOperationsErrnoElseTwo)
{
    EXPECT_EQ(downloadFailureStatus(DownloadStatus{2, 0}), 2);
    EXPECT_EQ(downloadFailureStatus(DownloadStatus{2, 21}), 21);
}

using DownloadFiles = RuntimeTest;

// The fixture's params carry no transfer handle: downloadFile returns 0 and leaves the target and
// the status as they were, but still removes a stale .downloaderror file.
TEST_F(DownloadFiles, WithoutAHandleNothingIsTouchedButTheErrorFile)
{
    const std::string target = temp / "rt.xml";
    writeTextFile(target, "kept");
    writeTextFile(target + ".downloaderror", "old body");
    DownloadStatus status{404, 0};
    EXPECT_EQ(downloadFile(params, "http://127.0.0.1:9/zem/packages/rt.xml", target, status), 0);
    EXPECT_EQ(readTextFile(target), "kept");
    EXPECT_FALSE(fs::exists(target + ".downloaderror"));
    EXPECT_EQ(status.code, 404);
}

TEST_F(DownloadFiles, CopyMovesTheFile)
{
    const std::string source = temp / "body.part";
    const std::string destination = temp / "rt.xml.downloaderror";
    const std::string body(10000, 'b');
    writeTextFile(source, body);
    // copyFile moves rather than copies: the destination gets the bytes and the source is removed.
    copyFile(source, destination);
    EXPECT_EQ(readTextFile(destination), body);
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(DownloadFiles, CopyToAnUnwritableDestinationDropsTheSource)
{
    const std::string source = temp / "body.part";
    const std::string destination = temp / "folder";
    fs::create_directory(destination);
    writeTextFile(source, "body");
    // Writing into a folder fails, yet the source is removed all the same and the folder stays.
    copyFile(source, destination);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::is_directory(destination));
}

TEST(StallWatchTest, ADripStallsOnceAWholeWindowBroughtTooLittle)
{
    // 2 bytes a second: still young at 59 s, stalled from the first full window on.
    StallWatch drip = makeStallWatch();
    bool stalled = false;
    for (int64_t second = 0; second < 60; ++second)
        stalled = stalled || isStalled(drip, second * 1000, static_cast<uint64_t>(second) * 2);
    EXPECT_FALSE(stalled);
    // At 60 s the 60-second window ending now brought 120 bytes, too few.
    EXPECT_TRUE(isStalled(drip, 60 * 1000, 120));

    // Nothing for 70 s, then a burst: a window with enough bytes goes on, the next quiet one stalls.
    StallWatch burst = makeStallWatch();
    for (int64_t second = 0; second <= 70; ++second)
        isStalled(burst, second * 1000, 0);
    // 61440 bytes arriving at 71 s are enough for the window ending there; by 131 s another 60 s
    // have passed with no more bytes, so it stalls.
    EXPECT_FALSE(isStalled(burst, 71 * 1000, 61440));
    EXPECT_TRUE(isStalled(burst, 131 * 1000, 61440));
}

TEST(StallWatchTest, ASlowButSteadyLineNeverStalls)
{
    // 35 MB at a little over 1 KiB/s, sampled several times a second.
    StallWatch watch = makeStallWatch();
    uint64_t received = 0;
    // 260 bytes every 250 ms is 1040 bytes a second, about 134600 calls before 35 MB.
    for (int64_t milliseconds = 0; received < 35'000'000; milliseconds += 250) {
        received += 260;
        ASSERT_FALSE(isStalled(watch, milliseconds, received)) << milliseconds;
    }
    // Samples stay bounded, at most 62 after all those calls, rather than one per call.
    EXPECT_LE(watch.samples.size(), 62u);
}

TEST_F(DownloadFiles, TheBodyGoesToALockedPrivateFileThatReplacesTheTargetOnlyWhenWhole)
{
    const std::string folder = temp / "runtimes";
    const std::string target = folder + "/rt.zip";
    writeTextFile(target, "the earlier package");
    const std::string body = bodyOf(600 * 1024);
    HeldReplyServer server(heldReply(body, body.size() / 2));
    BackgroundDownload download(params, server.url("/zem/packages/rt.zip"), target, kPackageSizeLimit, true);

    std::vector<std::string> held;
    // The lambda stores what it found in `held`, so the file can be inspected once one holds at
    // least the half the server has sent.
    ASSERT_TRUE(waitUntil([&] { return !(held = privateFilesWithAtLeast(folder, body.size() / 2)).empty(); }));
    ASSERT_EQ(held.size(), 1u);
    // The private file is named after the target plus ".part-" and lies in the same folder.
    EXPECT_EQ(held[0].rfind(target + ".part-", 0), 0u) << held[0];
    struct stat info {};
    ASSERT_EQ(lstat(held[0].c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Only the owner may read or write the private file while it is being filled.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    FileLock probe;
    EXPECT_FALSE(lockIfFree(held[0], probe)) << "the writer holds its lock";
    // The earlier package stays in place until the body is whole.
    EXPECT_EQ(readTextFile(target), "the earlier package");

    server.release();
    download.finish();
    EXPECT_EQ(download.result, 0);
    EXPECT_EQ(download.status.code, 200);
    EXPECT_EQ(readTextFile(target), body);
    EXPECT_TRUE(privateFiles(folder).empty());
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The target's device and inode match what the status recorded, so the private file itself was
    // renamed onto the target rather than copied.
    EXPECT_EQ(download.status.writtenDevice, info.st_dev);
    EXPECT_EQ(download.status.writtenInode, info.st_ino);
    ASSERT_TRUE(download.body.made);
    // Digests made while the body streamed in match those computed over the whole body.
    EXPECT_EQ(download.body.digests.md5Hex, md5Hex(body));
    EXPECT_EQ(download.body.digests.sha256, sha256Text(body));
}

// Each case expects a different result; in all of them the private file is gone, no digests are
// made and no inode is recorded. The earlier target is removed too, except when it is a folder,
// and only the refused reply leaves its body in .downloaderror.
TEST_F(DownloadFiles, EveryFailureRemovesThePrivateFileAndLeavesNoTarget)
{
    const std::string folder = temp / "runtimes";
    const std::string target = folder + "/rt.zip";
    const std::string body = bodyOf(100 * 1024);
    const HeldReply whole = heldReply(body, body.size());
    const struct {
        const char* name;
        HeldReply reply;
        uint64_t sizeLimit;
        bool targetIsAFolder;
        int result;
        int64_t code;
        const char* errorBody;
    } cases[] = {
        {"refused", {404, "not published", 0, true, 0, ""}, kPackageSizeLimit, false, 22, 404, "not published"},
        {"declared length past the cap", whole, body.size() - 1, false, 63, 200, nullptr},
        {"cap passed while written", {200, body, body.size(), false, 0, ""}, 50 * 1024,
         false, 63, 200, nullptr},
        {"connection closed early", {200, body, body.size(), true, 10, ""}, kPackageSizeLimit,
         false, 18, 200, nullptr},
        {"target is a folder", whole, kPackageSizeLimit, true, 23, 2, nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts from its own target, since the previous one may have removed it or left
        // a folder.
        fs::remove_all(target);
        if (c.targetIsAFolder)
            fs::create_directory(target);
        else
            writeTextFile(target, "the earlier package");
        HeldReplyServer server(c.reply);
        // Released before the download starts, so the whole reply goes out at once.
        server.release();
        BackgroundDownload download(params, server.url("/zem/packages/rt.zip"), target, c.sizeLimit, true);
        download.finish();
        EXPECT_EQ(download.result, c.result) << c.name;
        EXPECT_EQ(download.status.code, c.code) << c.name;
        EXPECT_TRUE(privateFiles(folder).empty()) << c.name;
        EXPECT_EQ(fs::exists(target), c.targetIsAFolder) << c.name;
        EXPECT_EQ(download.status.writtenInode, 0u) << c.name;
        EXPECT_FALSE(download.body.made) << c.name;
        if (c.errorBody != nullptr)
            EXPECT_EQ(readTextFile(target + ".downloaderror"), c.errorBody) << c.name;
        else
            EXPECT_FALSE(fs::exists(target + ".downloaderror")) << c.name;
    }
    EXPECT_NE(logText().find("Unable to write download target file " + target + " - Is a directory."),
              std::string::npos);
}

TEST_F(DownloadFiles, TwoDownloadsOfOneTargetNeverShareAFile)
{
    const std::string folder = temp / "runtimes";
    const std::string target = folder + "/rt.zip";
    const std::string body = bodyOf(64 * 1024);
    HeldReplyServer server(heldReply(body, body.size() / 2));
    BackgroundDownload first(params, server.url("/zem/packages/rt.zip"), target);
    BackgroundDownload second(params, server.url("/zem/packages/rt.zip"), target);

    std::vector<std::string> held;
    // Both downloads must hold half the body in two files at once, which shows each writes a file
    // of its own.
    ASSERT_TRUE(waitUntil([&] { return (held = privateFilesWithAtLeast(folder, body.size() / 2)).size() == 2; }));
    EXPECT_NE(held[0], held[1]);
    server.release();
    first.finish();
    second.finish();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(second.result, 0);
    // The two downloads wrote different files; whichever renamed last is the target, and both hold
    // the same body.
    EXPECT_NE(first.status.writtenInode, second.status.writtenInode);
    EXPECT_EQ(readTextFile(target), body);
    EXPECT_TRUE(privateFiles(folder).empty());
}

TEST_F(DownloadFiles, TheBodyIsAskedForAndKeptWithoutContentEncoding)
{
    // Bytes that are no gzip stream: a download that decoded them would fail.
    const std::string body = "not gzip, kept as sent";
    HeldReply reply = heldReply(body, body.size());
    reply.extraHeaders = "Content-Encoding: gzip\r\n";
    HeldReplyServer server(reply);
    server.release();
    const std::string target = temp / "runtimes/rt.zip";
    // The size limit equals the body's length, so a body of exactly the limit is accepted.
    BackgroundDownload download(params, server.url("/zem/packages/rt.zip"), target, body.size());
    download.finish();
    EXPECT_EQ(download.result, 0);
    EXPECT_EQ(readTextFile(target), body);
    ASSERT_EQ(server.requestHeads().size(), 1u);
    // Compared in lower case so the header is found whatever its spelling; none may ask for an
    // encoding.
    EXPECT_EQ(toLower(server.requestHeads()[0]).find("accept-encoding"), std::string::npos)
        << server.requestHeads()[0];
}

TEST_F(DownloadFiles, DigestsMadeOnTheWayServeOnlyTheFileTheyWereMadeOf)
{
    const std::string body = bodyOf(300000);
    HeldReplyServer server(heldReply(body, body.size()));
    Transfer transfer;
    params.transfer = &transfer;
    const std::string target = temp / "rt.zip";
    DownloadStatus status;
    BodyDigests digests;
    digests.withSha256 = true;
    // Digests are asked for during the download, so they belong to the file downloadFile wrote and
    // recorded in status.
    ASSERT_EQ(downloadFile(params, server.url("/rt.zip"), target, status, kPackageSizeLimit, &digests), 0);
    ASSERT_TRUE(digests.made);
    PackageFile written;
    ASSERT_EQ(openPackageFile(target, written), 0);
    EXPECT_EQ(downloadedPackageDigests(written, digests, status).md5Hex, md5Hex(body));

    // Another file put in the target's place after the download, while the written one is still
    // open (so its inode cannot be reused): its own bytes are digested.
    const std::string other = temp / "other.zip";
    writeTextFile(other, "PK other bytes");
    fs::rename(other, target);
    PackageFile replaced;
    ASSERT_EQ(openPackageFile(target, replaced), 0);
    // The opened file is not the one the status recorded, so its digests are computed from its own
    // bytes rather than taken from the download.
    const PackageDigests taken = downloadedPackageDigests(replaced, digests, status);
    EXPECT_EQ(taken.md5Hex, md5Hex("PK other bytes"));
    EXPECT_EQ(taken.sha256, packageDigests(target, true).sha256);
}

TEST_F(DownloadFiles, TheCallersLockIsFreeWhileTheProxyPromptWaitsAndHeldAgainAfter)
{
    // A 407 reply whose whole 13-byte body goes at once; the declared length lets the client
    // finish reading while the connection stays open until the server's destructor releases it.
    HeldReplyServer server(HeldReply{407, "proxy says no", 13, true, 0, ""});
    Transfer transfer;
    params.transfer = &transfer;
    Interaction prompting = interaction();
    prompting.askProxyCredentials = answerProxyPrompt;
    setInteraction(prompting);
    const std::string target = temp / "rt.zip";
    // The prompt probes the lock downloadFile's caller is expected to hold for this target.
    promptSight = PromptSight{packageLockPath(target)};
    const struct {
        const char* name;
        bool retaken;
        int result;
        size_t requests;
    } cases[] = {
        // The proxy refuses the credentials too: one prompt, one retry.
        {"lock had again", true, 22, 2},
        // Nothing more is asked for nor written once the lock cannot be had again.
        {"lock not had again", false, 23, 1},
    };
    // The server and its request heads last across both cases, so each case counts only the heads
    // added since the previous one.
    size_t requestsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileLock lock;
        ASSERT_EQ(lockPackage(promptSight.path, 1, lock), 0);
        promptSight.prompts = 0;
        // The first callback lets go of the caller's lock before the prompt, and the second takes
        // it back afterward, failing on purpose in the second case.
        const LockAroundPrompt heldLock{[&] { lock.release(); },
                                        [&] { return c.retaken && lockPackage(promptSight.path, 1, lock) == 0; }};
        DownloadStatus status;
        EXPECT_EQ(downloadFile(params, server.url("/rt.zip"), target, status, kPackageSizeLimit, nullptr, &heldLock),
                  c.result);
        EXPECT_EQ(promptSight.prompts, 1);
        EXPECT_TRUE(promptSight.lockWasFree);
        EXPECT_EQ(lock.held(), c.retaken);
        EXPECT_EQ(server.requestHeads().size() - requestsBefore, c.requests);
        requestsBefore = server.requestHeads().size();
        // Neither case leaves a target or a private file behind.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(privateFiles(temp.path).empty());
    }
}
