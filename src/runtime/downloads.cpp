#include "runtime/downloads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/encoding.h"
#include "core/files.h"
#include "core/interaction.h"
#include "core/log.h"
#include "core/masking.h"
#include "runtime/growingdigests.h"
#include "runtime/packagelock.h"
#include "runtime/privatefolder.h"
#include "server/authentication.h"
#include "server/proxy.h"
#include "server/request.h"
#include "server/safeguards.h"
#include "server/transfer.h"

namespace {

const char kSessionQueryKey[] = "xsessionid=";
const char kHidden[] = "********";
// What a percent-encoded value is made of: where these end, the session id ends.
const char kEncodedCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%";
constexpr long kHttpOk = 200;
constexpr long kProxyAuthenticationRequired = 407;
constexpr int64_t kTraceDumpLimit = 256;
constexpr size_t kCopyBlock = 4096;
// How much of the body is written before the digest readers are told.
constexpr uint64_t kDigestBlock = 256 * 1024;
constexpr int kPrivateFileAttempts = 3;

// The file a transfer writes into. The body lands in a file of this run's own beside the target
// (see privateDownloadPattern), locked while it is written, so that the target only ever holds
// a complete answer and no other run reads or writes the bytes on their way.
struct DownloadTarget {
    std::string path;
    uint64_t sizeLimit = kPackageSizeLimit;
    std::string privatePath;
    // The private file's descriptor, whose flock tells a cleaning run that this one still writes.
    FileLock file;
    int writeError = 0;
    uint64_t written = 0;
    bool tooLarge = false;
    bool stalled = false;
    StallWatch watch = makeStallWatch();
    BodyDigests* bodyDigests = nullptr;
    GrowingFileDigestsPtr digestReaders{};
    uint64_t digestedLength = 0;
};

std::string packageUrl(const LaunchParams& params, const std::string& base, const char* folder,
                       const std::string& fileName)
{
    std::string url = base + folder + fileName;
    if (params.credentials.credentialItem4.empty())
        return url;
    std::string sessionId;
    percentEncode(params.credentials.credentialItem4, sessionId);
    return url + "?" + kSessionQueryKey + sessionId;
}

// Tells the digest readers of the body written so far, a block at a time, so that they wake
// for a good read rather than for every piece.
void offerWrittenBytes(DownloadTarget& target)
{
    if (!target.digestReaders || target.written - target.digestedLength < kDigestBlock)
        return;
    target.digestedLength = target.written;
    markBytesWritten(*target.digestReaders, target.digestedLength);
}

size_t writeToTarget(char* data, size_t size, size_t count, void* userData)
{
    auto* target = static_cast<DownloadTarget*>(userData);
    const size_t length = size * count;
    // Checked while the body arrives: an endless answer must not fill the disk first.
    if (length > target->sizeLimit - target->written) {
        target->tooLarge = true;
        return 0;
    }
    errno = 0;
    if (!writeAll(target->file.descriptor, std::string_view(data, length))) {
        target->writeError = errno != 0 ? errno : EIO;
        return 0;
    }
    target->written += length;
    offerWrittenBytes(*target);
    return length;
}

int watchProgress(void* userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* target = static_cast<DownloadTarget*>(userData);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const int64_t milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    target->stalled = isStalled(target->watch, milliseconds, static_cast<uint64_t>(received));
    target->tooLarge = target->tooLarge || static_cast<uint64_t>(received) > target->sizeLimit;
    return target->stalled || target->tooLarge ? 1 : 0;
}

// Digest readers for a freshly made private file, when the caller asked for the body's digests.
void followBodyDigests(DownloadTarget& target)
{
    target.digestedLength = 0;
    if (target.bodyDigests == nullptr)
        return;
    target.bodyDigests->made = false;
    target.digestReaders = followFileDigests(target.file.descriptor, target.bodyDigests->withSha256);
}

// A new file of this run's own (mode 0600), locked before a byte is written. A cleaning run may
// take a file in the instant between its making and its lock, and remove it: the next name serves.
bool makePrivateFile(DownloadTarget& target)
{
    for (int attempt = 0; attempt < kPrivateFileAttempts; ++attempt) {
        target.privatePath = privateDownloadPattern(target.path);
        target.file.descriptor = mkostemp(target.privatePath.data(), O_CLOEXEC);
        if (!target.file.held())
            return false;
        struct stat info {};
        if (flock(target.file.descriptor, LOCK_EX | LOCK_NB) == 0 && fstat(target.file.descriptor, &info) == 0 &&
            info.st_nlink > 0)
            return true;
        target.file.release();
    }
    errno = EAGAIN;
    return false;
}

bool openTarget(DownloadTarget& target, DownloadStatus& status)
{
    target.writeError = 0;
    target.written = 0;
    target.tooLarge = false;
    target.stalled = false;
    target.watch = makeStallWatch();
    if (makePrivateFile(target)) {
        followBodyDigests(target);
        return true;
    }
    status.systemError = errno;
    status.code = kDownloadTargetNotWritable;
    logPrintf("Unable to open download target file for writing - %s.\n", target.path.c_str());
    return false;
}

// The private file goes while its lock is still held, so no cleaning run ever finds it free.
void removePrivateFile(DownloadTarget& target)
{
    if (!target.file.held())
        return;
    unlink(target.privatePath.c_str());
    target.digestReaders.reset();
    target.file.release();
}

// A failed transfer leaves nothing at the target: neither a partial body nor what it held before.
int discardTarget(DownloadTarget& target, int result)
{
    removePrivateFile(target);
    unlink(target.path.c_str());
    return result;
}

int failWriting(DownloadTarget& target, DownloadStatus& status)
{
    status.systemError = target.writeError;
    status.code = kDownloadTargetNotWritable;
    logPrintf("Unable to write download target file %s - %s.\n", target.path.c_str(), strerror(target.writeError));
    return discardTarget(target, CURLE_WRITE_ERROR);
}

// The body of a refusal is kept in the error file; the target is gone.
int keepRefusal(DownloadTarget& target, const std::string& errorPath)
{
    unlink(target.path.c_str());
    if (target.file.held())
        copyFile(target.privatePath, errorPath);
    removePrivateFile(target);
    return CURLE_HTTP_RETURNED_ERROR;
}

// The private file becomes the target; the status names the file, so that whoever opens the
// target can tell it holds the bytes written (and digested) here. In place it takes the mode any
// file this user makes has, so that the other users of a shared cache can read it too.
int acceptBody(DownloadTarget& target, const std::string& errorPath, DownloadStatus& status)
{
    unlink(errorPath.c_str());
    struct stat written {};
    if (fstat(target.file.descriptor, &written) != 0 ||
        fchmod(target.file.descriptor, static_cast<mode_t>(cacheMode(kCacheFileMode))) != 0 ||
        rename(target.privatePath.c_str(), target.path.c_str()) != 0)
        target.writeError = errno;
    if (target.writeError != 0)
        return failWriting(target, status);
    status.writtenDevice = written.st_dev;
    status.writtenInode = written.st_ino;
    if (target.digestReaders)
        target.bodyDigests->made =
            finishFileDigests(*target.digestReaders, target.written, target.bodyDigests->digests);
    target.digestReaders.reset();
    target.file.release();
    return CURLE_OK;
}

// A body that passed its cap or dripped is dropped, with a line that says why.
int stopTransfer(DownloadTarget& target)
{
    if (target.tooLarge) {
        logPrintf("Download of %s stopped: the answer passed %llu bytes.\n", target.path.c_str(),
                  static_cast<unsigned long long>(target.sizeLimit));
        return discardTarget(target, CURLE_FILESIZE_EXCEEDED);
    }
    logPrintf("Download of %s stopped: less than %llu bytes arrived in %lld seconds.\n", target.path.c_str(),
              static_cast<unsigned long long>(kStallBytesPerSecond * kStallWindowSeconds),
              static_cast<long long>(kStallWindowSeconds));
    return discardTarget(target, CURLE_OPERATION_TIMEDOUT);
}

int settleTransfer(DownloadTarget& target, const std::string& errorPath, int result, DownloadStatus& status)
{
    // libcurl itself refuses a declared length beyond the cap, before any of the body.
    target.tooLarge = target.tooLarge || result == CURLE_FILESIZE_EXCEEDED;
    if (target.tooLarge || target.stalled)
        return stopTransfer(target);
    if (target.writeError != 0)
        return failWriting(target, status);
    if (result != CURLE_OK)
        return discardTarget(target, result);
    if (status.code == kHttpOk)
        return acceptBody(target, errorPath, status);
    return keepRefusal(target, errorPath);
}

// One more transfer, into a new private file, with the credentials the user gives for a proxy
// that refused the first. The caller's lock is let go while the user answers and taken back after
// the answer, whatever it is, before anything more is written.
int retryDownload(LaunchParams& params, DownloadTarget& target, const std::string& errorPath, DownloadStatus& status,
                  const LockAroundPrompt* heldLock)
{
    status.code = kProxyAuthenticationRequired;
    keepRefusal(target, errorPath);
    CURL* curl = params.transfer->handle;
    bool relocked = heldLock == nullptr;
    bool reopened = false;
    const auto retake = [&] {
        relocked = heldLock->retake();
        return relocked;
    };
    if (heldLock != nullptr)
        heldLock->release();
    const int result = retryWithProxyCredentials(params, status.code, [&] {
        reopened = (relocked || retake()) && openTarget(target, status);
        if (reopened)
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
        return reopened;
    });
    if (!relocked && result == CURLE_HTTP_RETURNED_ERROR)
        retake();
    if (!reopened) {
        // Cancelled, or no new file could be made (which set the status itself).
        if (result == CURLE_HTTP_RETURNED_ERROR)
            status.code = kDownloadTargetNotWritable;
        return result;
    }
    return settleTransfer(target, errorPath, result, status);
}

void setUpDownload(LaunchParams& params, const std::string& url, DownloadTarget& target)
{
    setUpTransfer(params, url, kTraceDumpLimit);
    CURL* curl = params.transfer->handle;
    // The body is taken as the site sends it: the caps count the bytes written, and a small
    // compressed answer cannot unfold into a large file.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The body goes straight to the file, never through the reply buffer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToTarget);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    // A declared length beyond the cap is refused before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(target.sizeLimit));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &target);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The proxy options also switch certificate checks on: packages are trusted only from the site.
    applyProxyOptions(&params, url.c_str());
    // The header lines are not sent with a download; only the transfer options count.
    applyAuthentication(&params, params.transfer->headers, url);
}

}  // namespace

std::string buildPackageUrl(const LaunchParams& params, Flag bare, const std::string& fileName)
{
    return packageUrl(params, getServerBaseUrl(params, bare), "/packages/", fileName);
}

std::string launcherPackageUrl(const LaunchParams& params, const std::string& packageFileName)
{
    return packageUrl(params, getServerBaseUrl(params, 0), "/packages/launcher/", packageFileName);
}

std::string maskPackageUrl(const std::string& text)
{
    std::string masked;
    size_t position = 0;
    for (size_t found = text.find(kSessionQueryKey); found != std::string::npos;
         found = text.find(kSessionQueryKey, position)) {
        const size_t valueStart = found + strlen(kSessionQueryKey);
        masked.append(text, position, valueStart - position);
        masked += kHidden;
        position = std::min(text.find_first_not_of(kEncodedCharacters, valueStart), text.size());
    }
    masked.append(text, position, std::string::npos);
    return maskUrlPassword(masked);
}

StallWatch makeStallWatch()
{
    return StallWatch{kStallWindowSeconds * 1000, kStallBytesPerSecond * kStallWindowSeconds, {}};
}

bool isStalled(StallWatch& watch, int64_t milliseconds, uint64_t received)
{
    std::deque<StallWatch::Sample>& samples = watch.samples;
    if (samples.empty() || milliseconds - samples.back().milliseconds >= 1000)
        samples.push_back({milliseconds, received});
    // The newest sample at least a window old is the base; older ones are no longer needed.
    while (samples.size() >= 2 && milliseconds - samples[1].milliseconds >= watch.windowMilliseconds)
        samples.pop_front();
    const StallWatch::Sample& base = samples.front();
    if (milliseconds - base.milliseconds < watch.windowMilliseconds)
        return false;
    return received - std::min(received, base.received) < watch.minimumBytes;
}

int downloadFile(LaunchParams& params, const std::string& url, const std::string& targetPath, DownloadStatus& status,
                 uint64_t sizeLimit, BodyDigests* bodyDigests, const LockAroundPrompt* heldLock)
{
    const std::string errorPath = targetPath + ".downloaderror";
    unlink(errorPath.c_str());
    if (params.transfer == nullptr)
        return CURLE_OK;
    status.systemError = 0;
    status.writtenDevice = 0;
    status.writtenInode = 0;
    DownloadTarget target;
    target.path = targetPath;
    target.sizeLimit = sizeLimit;
    target.bodyDigests = bodyDigests;
    if (!openTarget(target, status))
        return CURLE_WRITE_ERROR;
    setUpDownload(params, url, target);
    int result = curl_easy_perform(params.transfer->handle);
    evaluateCurlAttempt(&params, result, status.code);
    if (result == CURLE_OK && status.code == kProxyAuthenticationRequired)
        result = retryDownload(params, target, errorPath, status, heldLock);
    else
        result = settleTransfer(target, errorPath, result, status);
    finishRequest(params);
    return result;
}

PackageDigests downloadedPackageDigests(const PackageFile& package, const BodyDigests& body,
                                        const DownloadStatus& status)
{
    if (body.made && package.isFile(status.writtenDevice, status.writtenInode))
        return body.digests;
    return packageDigests(package.fd, body.withSha256);
}

int downloadFailureStatus(const DownloadStatus& status)
{
    return status.systemError != 0 ? status.systemError : 2;
}

void copyFile(const std::string& source, const std::string& destination)
{
    FILE* from = fopen(source.c_str(), "rbe");
    if (from == nullptr)
        return;
    // Never through a link nor into a pipe: in a shared root either may be another user's.
    const int fd =
        open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kCacheFileMode);
    FILE* to = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (to == nullptr) {
        if (fd >= 0)
            close(fd);
        fclose(from);
        unlink(source.c_str());
        return;
    }
    char block[kCopyBlock];
    bool complete = true;
    for (size_t n; complete && (n = fread(block, 1, sizeof block, from)) > 0;)
        complete = fwrite(block, 1, n, to) == n;
    fclose(from);
    complete = fclose(to) == 0 && complete;
    if (complete) {
        unlink(source.c_str());
        return;
    }
    logPrintf("Copy file %s to %s - operation write failed.\n", source.c_str(), destination.c_str());
    unlink(destination.c_str());
}
