/*
 * Reads a file in 256 KiB blocks through pread and hands each block to a callback. readFileBlocks
 * opens the path and delegates to readDescriptorBlocks, which returns why the reading stopped.
 */
#include "runtime/fileblocks.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBlockSize = 256 * 1024;

}  // namespace

BlockRead readFileBlocks(const std::string& path, const std::function<bool(const char*, size_t)>& consume)
{
    // Not blocking: a pipe in a file's place fails its read instead of holding the run.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return BlockRead::kCannotOpen;
    const BlockRead result = readDescriptorBlocks(fd, consume);
    close(fd);
    return result;
}

BlockRead readDescriptorBlocks(int fd, const std::function<bool(const char*, size_t)>& consume)
{
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> block(kBlockSize);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, block.data(), block.size(), offset);
        // An interrupted read is simply retried at the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte read is the end of the file.
        if (n <= 0)
            return n == 0 ? BlockRead::kDone : BlockRead::kReadError;
        if (!consume(block.data(), static_cast<size_t>(n)))
            return BlockRead::kStopped;
        offset += n;
    }
}
