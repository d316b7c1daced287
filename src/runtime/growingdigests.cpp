/*
 * Computes the MD5 and, when asked, the SHA-256 of a file while another part of the program is
 * still writing it. followFileDigests duplicates the writer's descriptor and starts one thread per
 * digest. Each thread waits on the condition variable until markBytesWritten reports bytes past
 * its offset, reads them with pread and feeds them to digestBlocks. finishFileDigests marks the
 * length as final, joins the threads and checks the file's size before copying the results out.
 * `written`, `complete` and `stopped` are shared under the mutex, and the pointer's deleter stops
 * and joins any thread still running.
 */
#include "runtime/growingdigests.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server/digest.h"

struct GrowingFileDigests {
    int fd = -1;
    bool withSha256 = false;
    std::mutex mutex;
    std::condition_variable grown;
    uint64_t written = 0;
    // `written` is the file's final length.
    bool complete = false;
    bool stopped = false;
    std::vector<std::thread> readers;
    // Each flag is set only by its reader thread and read only after that thread is joined, which
    // makes the write visible without the mutex.
    bool md5Made = false;
    unsigned char md5[16] = {};
    bool sha256Made = false;
    Sha256Digest sha256{};
};

namespace {

// Each pread asks for at most this many bytes, or fewer when less has been written past the
// offset.
constexpr size_t kReadBlock = 256 * 1024;

// Waits until bytes past `offset` are written or the writer is done; the length written by then,
// or nothing when the digests were stopped.
bool waitForBytes(GrowingFileDigests& file, uint64_t offset, uint64_t& available, bool& complete)
{
    std::unique_lock<std::mutex> lock(file.mutex);
    // The predicate guards against spurious wakeups: with offset 0 and nothing written yet, the
    // thread sleeps until a notify changes one of the three fields.
    file.grown.wait(lock, [&] { return file.stopped || file.complete || file.written > offset; });
    available = file.written;
    complete = file.complete;
    // A stop makes the reader give up even when more bytes are available.
    return !file.stopped;
}

// Hands the file's bytes to `consume` as they are written, up to its final length.
bool readAsWritten(GrowingFileDigests& file, const std::function<bool(const char*, size_t)>& consume)
{
    std::vector<char> block(kReadBlock);
    uint64_t offset = 0;
    for (;;) {
        uint64_t available = 0;
        bool complete = false;
        if (!waitForBytes(file, offset, available, complete))
            return false;
        // Reaching the end counts as success only when the reader stands exactly at the final
        // length: if 300 bytes were read and the file is finished at 200, this returns false.
        if (complete && offset >= available)
            return offset == available;
        while (offset < available) {
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(block.size(), available - offset));
            // pread leaves the open file's shared offset alone, so the readers and the writer's
            // duplicated descriptor do not move each other's position.
            const ssize_t n = pread(file.fd, block.data(), wanted, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // A zero-byte read means the file holds fewer bytes than were reported as written, and
            // that is a failure, as is a consumer that refuses a block.
            if (n <= 0 || !consume(block.data(), static_cast<size_t>(n)))
                return false;
            offset += static_cast<uint64_t>(n);
        }
    }
}

void digestAsWritten(GrowingFileDigests& file, const EVP_MD* algorithm, unsigned char* out, bool& made)
{
    made = digestBlocks(algorithm, out, [&](const std::function<bool(const char*, size_t)>& consume) {
        return readAsWritten(file, consume);
    });
}

bool startReaders(GrowingFileDigests& file)
{
    try {
        // std::ref makes the thread work on this very struct and flag rather than on copies; the
        // md5 array is passed as a pointer to its first byte.
        file.readers.emplace_back(digestAsWritten, std::ref(file), EVP_md5(), file.md5, std::ref(file.md5Made));
        if (file.withSha256)
            file.readers.emplace_back(digestAsWritten, std::ref(file), EVP_sha256(), file.sha256.data(),
                                      std::ref(file.sha256Made));
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be started; a thread already started
        // by then is stopped by the deleter.
        return false;
    }
    return true;
}

void joinReaders(GrowingFileDigests& file)
{
    for (std::thread& reader : file.readers)
        if (reader.joinable())
            reader.join();
}

}  // namespace

void GrowingFileDigestsStop::operator()(GrowingFileDigests* digests) const
{
    {
        // `stopped` is set under the lock so that a reader cannot check its predicate between the
        // set and the notify and then sleep for good.
        const std::lock_guard<std::mutex> lock(digests->mutex);
        digests->stopped = true;
    }
    digests->grown.notify_all();
    // The threads are joined before the descriptor is closed, so no pread runs on a closed
    // descriptor.
    joinReaders(*digests);
    if (digests->fd >= 0)
        close(digests->fd);
    delete digests;
}

GrowingFileDigestsPtr followFileDigests(int descriptor, bool withSha256)
{
    GrowingFileDigestsPtr digests(new GrowingFileDigests);
    digests->withSha256 = withSha256;
    // The duplicate is close-on-exec and belongs to this object, so the caller may close its own
    // descriptor.
    digests->fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    // Returning null destroys `digests` through GrowingFileDigestsStop, which stops and joins any
    // reader already started and closes a valid duplicate.
    if (digests->fd < 0 || !startReaders(*digests))
        return nullptr;
    return digests;
}

void markBytesWritten(GrowingFileDigests& digests, uint64_t length)
{
    {
        const std::lock_guard<std::mutex> lock(digests.mutex);
        // Each call replaces the length; readers wake and read only up to it.
        digests.written = length;
    }
    digests.grown.notify_all();
}

bool finishFileDigests(GrowingFileDigests& digests, uint64_t length, PackageDigests& out)
{
    {
        const std::lock_guard<std::mutex> lock(digests.mutex);
        digests.written = length;
        // `complete` wakes readers that have caught up with the length, so that they finish.
        digests.complete = true;
    }
    digests.grown.notify_all();
    joinReaders(digests);
    struct stat info {};
    // The file must still be exactly `length` bytes long, so a file that was truncated or extended
    // after the reads is rejected.
    if (fstat(digests.fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != length || !digests.md5Made ||
        (digests.withSha256 && !digests.sha256Made))
        return false;
    out.md5Hex = lowerHex(digests.md5, sizeof digests.md5);
    // Without SHA-256 the output is all zero bytes.
    out.sha256 = digests.withSha256 ? digests.sha256 : Sha256Digest{};
    return true;
}
