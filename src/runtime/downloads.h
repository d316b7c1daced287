// Runtime files and launcher packages from the site's "/packages/", fetched into local files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>

#include "core/launchparams.h"
#include "runtime/digests.h"
#include "runtime/packagefile.h"

// The status code of a download whose target cannot be written or whose credentials prompt was
// cancelled.
constexpr int64_t kDownloadTargetNotWritable = 2;

// A package larger than this is no runtime: its download stops there, whatever the site declares.
constexpr uint64_t kPackageSizeLimit = uint64_t{4} << 30;

// The received byte counts of a transfer over its last window, one sample a second, to tell a
// transfer that still moves from one that drips.
struct StallWatch {
    struct Sample {
        int64_t milliseconds;
        uint64_t received;
    };
    int64_t windowMilliseconds;
    uint64_t minimumBytes;
    std::deque<Sample> samples;
};

// A watch that calls a transfer stalled when it averaged below kStallBytesPerSecond over the
// last kStallWindowSeconds.
StallWatch makeStallWatch();

// Records `received` at `milliseconds` (any steady clock) and answers whether the bytes of the
// last full window stayed below the minimum. A transfer younger than the window never stalls.
bool isStalled(StallWatch& watch, int64_t milliseconds, uint64_t received);

// What a download leaves besides its result.
struct DownloadStatus {
    // The HTTP status of the last response (0 without one), 407 after a proxy refusal, or 2 when
    // the target cannot be written or the proxy-credentials prompt was cancelled.
    int64_t code = 0;
    // The errno of the local file operation that failed; 0 when none did.
    int systemError = 0;
    // The file the body was written to and then renamed onto the target (device and inode), so
    // that a caller opening the target can tell it holds the very bytes that were digested.
    dev_t writtenDevice = 0;
    ino_t writtenInode = 0;
};

// A package's digests made while it downloads, from the bytes written to the file that becomes its
// target, so that its check needs no second read of it.
struct BodyDigests {
    bool withSha256 = false;
    // True when `digests` cover the target as the download left it, every byte and its length;
    // otherwise the target is to be read for its check.
    bool made = false;
    PackageDigests digests;
};

// The lock a download's caller holds while the download writes its target: let go while the user
// is asked for proxy credentials, so that no other run waits on a person, and taken again before
// anything more is written.
struct LockAroundPrompt {
    std::function<void()> release;
    // True when the lock is held again and the download is still wanted; false ends the download
    // with 23 and nothing written.
    std::function<bool()> retake;
};

// The URL of a file below "/packages/" of the site's base URL (`bare` as for getServerBaseUrl),
// with the percent-encoded "xsessionid" query when credential item 4 is set.
std::string buildPackageUrl(const LaunchParams& params, Flag bare, const std::string& fileName);

// The URL of a launcher package below "/packages/launcher/".
std::string launcherPackageUrl(const LaunchParams& params, const std::string& packageFileName);

// A package URL for the log and for messages: every "xsessionid" value and URL password hidden.
std::string maskPackageUrl(const std::string& text);

// Fetches `url` into `targetPath` over the run's handle. The body goes to a new file of the run's
// own beside the target (privateDownloadPattern: mode 0600, flock-ed while written) and replaces
// the target only after HTTP 200 and the whole body; `status` then names that file. Any other
// answer leaves neither the target nor the private file, and the body of a refusal in
// targetPath + ".downloaderror". The body is asked for and kept without content encoding, so
// `sizeLimit` counts the bytes written. Results: 0 success (also without a handle, when nothing
// is done), 22 an HTTP status other than 200 or a cancelled credentials prompt, 23 the target
// cannot be written, 63 (CURLE_FILESIZE_EXCEEDED) when the body passed `sizeLimit`,
// 28 (CURLE_OPERATION_TIMEDOUT) when it stalled (see StallWatch), else libcurl's result of the
// failed transfer. With `bodyDigests`, the body's digests are made on the way from the private
// file itself (see BodyDigests). With `heldLock`, the caller's lock is let go around the proxy
// credentials prompt (see LockAroundPrompt).
int downloadFile(LaunchParams& params, const std::string& url, const std::string& targetPath, DownloadStatus& status,
                 uint64_t sizeLimit = kPackageSizeLimit, BodyDigests* bodyDigests = nullptr,
                 const LockAroundPrompt* heldLock = nullptr);

// The digests of the package open as `package`, just downloaded: those made on the way when it
// is the very file the download wrote, else read from it.
PackageDigests downloadedPackageDigests(const PackageFile& package, const BodyDigests& body,
                                        const DownloadStatus& status);

// The exit status of a run that ends because a download's target could not be written.
int downloadFailureStatus(const DownloadStatus& status);

// Moves a file by copying it; a destination that cannot be written whole is removed again. A link
// or a pipe at `destination` is not written to.
void copyFile(const std::string& source, const std::string& destination);
