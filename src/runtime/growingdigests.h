// A package's digests made while it is being written: the writer says how much of the file is
// written, and one thread per digest reads those bytes back from the file meanwhile. The digests
// are ready soon after the last byte, and they are still over what the file holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/digests.h"

struct GrowingFileDigests;

// Stops the reading threads and waits for them.
struct GrowingFileDigestsStop {
    void operator()(GrowingFileDigests* digests) const;
};
using GrowingFileDigestsPtr = std::unique_ptr<GrowingFileDigests, GrowingFileDigestsStop>;

// Starts following the file at `path`, which its writer holds open and has not written to yet:
// MD5 and, when asked, SHA-256 (else all zero bytes). Null when the file cannot be opened or no
// thread can be started.
GrowingFileDigestsPtr followFileDigests(const std::string& path, bool withSha256);

// The first `length` bytes of the file are written, and stay as they are.
void markBytesWritten(GrowingFileDigests& digests, uint64_t length);

// Waits for the digests of the file, whose writer is done with it after `length` bytes: true
// with `out` filled when every byte could be read and the file is `length` bytes long now.
bool finishFileDigests(GrowingFileDigests& digests, uint64_t length, PackageDigests& out);
