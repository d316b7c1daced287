#include "runtime/downloads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <unistd.h>

#include "core/encoding.h"
#include "core/interaction.h"
#include "core/log.h"
#include "core/masking.h"
#include "runtime/growingdigests.h"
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
// How much of the body is written before the digest readers are told: each telling flushes.
constexpr uint64_t kDigestBlock = 256 * 1024;

// The file a transfer writes into. The body lands in partPath, so that the target only ever
// holds a complete answer.
struct DownloadTarget {
    std::string path;
    std::string partPath;
    uint64_t sizeLimit = kPackageSizeLimit;
    FILE* file = nullptr;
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

// Tells the digest readers of the body written so far, a block at a time; what stdio still holds
// is flushed first, so that they only read what the file holds.
void offerWrittenBytes(DownloadTarget& target)
{
    if (!target.digestReaders || target.writeError != 0 || target.written - target.digestedLength < kDigestBlock)
        return;
    if (fflush(target.file) != 0) {
        target.writeError = errno != 0 ? errno : EIO;
        return;
    }
    target.digestedLength = target.written;
    markBytesWritten(*target.digestReaders, target.digestedLength);
}

size_t writeToTarget(char* data, size_t size, size_t count, void* userData)
{
    auto* target = static_cast<DownloadTarget*>(userData);
    // Checked while the body arrives: an endless answer must not fill the disk first.
    if (size * count > target->sizeLimit - target->written) {
        target->tooLarge = true;
        return 0;
    }
    target->written += size * count;
    errno = 0;
    const size_t written = fwrite(data, size, count, target->file);
    if (written != count && target->writeError == 0)
        target->writeError = errno != 0 ? errno : EIO;
    offerWrittenBytes(*target);
    return written * size;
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

// Digest readers for a freshly opened target, when the caller asked for the body's digests.
void followBodyDigests(DownloadTarget& target)
{
    target.digestedLength = 0;
    if (target.bodyDigests == nullptr)
        return;
    target.bodyDigests->made = false;
    target.digestReaders = followFileDigests(target.partPath, target.bodyDigests->withSha256);
}

bool openTarget(DownloadTarget& target, DownloadStatus& status)
{
    target.writeError = 0;
    target.written = 0;
    target.tooLarge = false;
    target.stalled = false;
    target.watch = makeStallWatch();
    target.file = fopen(target.partPath.c_str(), "wbe");
    if (target.file != nullptr) {
        followBodyDigests(target);
        return true;
    }
    status.systemError = errno;
    status.code = kDownloadTargetNotWritable;
    logPrintf("Unable to open download target file for writing - %s.\n", target.path.c_str());
    return false;
}

void closeTarget(DownloadTarget& target)
{
    if (target.file == nullptr)
        return;
    // Buffered bytes are written here: a full disk may show up only now.
    if (fclose(target.file) != 0 && target.writeError == 0)
        target.writeError = errno;
    target.file = nullptr;
}

// A failed transfer leaves nothing at the target: neither a partial body nor what it held before.
int discardTarget(DownloadTarget& target, int result)
{
    closeTarget(target);
    unlink(target.partPath.c_str());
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
    closeTarget(target);
    unlink(target.path.c_str());
    copyFile(target.partPath, errorPath);
    unlink(target.partPath.c_str());
    return CURLE_HTTP_RETURNED_ERROR;
}

int acceptBody(DownloadTarget& target, const std::string& errorPath, DownloadStatus& status)
{
    unlink(errorPath.c_str());
    closeTarget(target);
    if (target.writeError == 0 && rename(target.partPath.c_str(), target.path.c_str()) != 0)
        target.writeError = errno;
    if (target.writeError != 0)
        return failWriting(target, status);
    if (target.digestReaders)
        target.bodyDigests->made =
            finishFileDigests(*target.digestReaders, target.written, target.bodyDigests->digests);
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

// One more transfer, into a reopened target, with the credentials the user gives for a proxy
// that refused the first.
int retryDownload(LaunchParams& params, DownloadTarget& target, const std::string& errorPath, DownloadStatus& status)
{
    status.code = kProxyAuthenticationRequired;
    keepRefusal(target, errorPath);
    CURL* curl = params.transfer->handle;
    bool reopened = false;
    const int result = retryWithProxyCredentials(params, status.code, [&] {
        reopened = openTarget(target, status);
        if (reopened)
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
        return reopened;
    });
    if (!reopened) {
        // Cancelled, or the target could not be reopened (which set the status itself).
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
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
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
                 uint64_t sizeLimit, BodyDigests* bodyDigests)
{
    const std::string errorPath = targetPath + ".downloaderror";
    unlink(errorPath.c_str());
    if (params.transfer == nullptr)
        return CURLE_OK;
    status.systemError = 0;
    DownloadTarget target{targetPath, targetPath + ".part", sizeLimit};
    target.bodyDigests = bodyDigests;
    if (!openTarget(target, status))
        return CURLE_WRITE_ERROR;
    setUpDownload(params, url, target);
    int result = curl_easy_perform(params.transfer->handle);
    evaluateCurlAttempt(&params, result, status.code);
    if (result == CURLE_OK && status.code == kProxyAuthenticationRequired)
        result = retryDownload(params, target, errorPath, status);
    else
        result = settleTransfer(target, errorPath, result, status);
    finishRequest(params);
    return result;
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
    FILE* to = fopen(destination.c_str(), "wbe");
    if (to == nullptr) {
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
