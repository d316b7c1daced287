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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return BlockRead::kCannotOpen;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> block(kBlockSize);
    BlockRead result = BlockRead::kDone;
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = n == 0 ? BlockRead::kDone : BlockRead::kReadError;
            break;
        }
        if (!consume(block.data(), static_cast<size_t>(n))) {
            result = BlockRead::kStopped;
            break;
        }
    }
    close(fd);
    return result;
}
