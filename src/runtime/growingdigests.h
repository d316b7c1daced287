// A package's digests made while it is being written: the writer says how much of the file is
// written, and one thread per digest reads those bytes back through the writer's own descriptor
// meanwhile. The digests are ready soon after the last byte, and they are over the very file that
// was written, whatever its name comes to hold.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/digests.h"

struct GrowingFileDigests;

// Stops the reading threads and waits for them.
struct GrowingFileDigestsStop {
    void operator()(GrowingFileDigests* digests) const;
};
using GrowingFileDigestsPtr = std::unique_ptr<GrowingFileDigests, GrowingFileDigestsStop>;

// Starts following the file open on `descriptor` (readable, not written to yet), which is
// duplicated so that the caller may close its own: MD5 and, when asked, SHA-256 (else all zero
// bytes). Null when the descriptor cannot be duplicated or no thread can be started.
GrowingFileDigestsPtr followFileDigests(int descriptor, bool withSha256);

// The first `length` bytes of the file are written, and stay as they are.
void markBytesWritten(GrowingFileDigests& digests, uint64_t length);

// Waits for the digests of the file, whose writer is done with it after `length` bytes: true
// with `out` filled when every byte could be read and the file is `length` bytes long now.
bool finishFileDigests(GrowingFileDigests& digests, uint64_t length, PackageDigests& out);
