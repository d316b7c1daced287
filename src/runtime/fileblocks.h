// Reading files in large blocks, for packages of tens of megabytes checked on every launch.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

enum class BlockRead { kDone, kCannotOpen, kReadError, kStopped };

// Hands the file to `consume` block by block until its end, a read error, or `consume`
// answering false.
BlockRead readFileBlocks(const std::string& path, const std::function<bool(const char*, size_t)>& consume);

// The same for a file already open, read from its first byte at explicit offsets: the
// descriptor's own offset is neither used nor moved, so several readers can share it.
BlockRead readDescriptorBlocks(int fd, const std::function<bool(const char*, size_t)>& consume);
