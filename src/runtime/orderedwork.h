// Work spread over a few threads whose results are still taken one by one in a fixed order, so
// that what the caller logs and answers does not depend on which thread finished first.
#pragma once

#include <cstddef>
#include <functional>

// As many threads as the machine has cores, at most 8.
unsigned defaultWorkThreads();

// Runs `compute(i)` for every index below `count` on up to `threads` threads and hands each
// index to `accept(i)` on the calling thread in increasing order once its `compute` is done.
// The first `accept` that answers false stops the work: no further index is started. Returns
// that index, or `count` when every one was accepted. With one thread, or when no thread can
// be started, everything runs on the calling thread.
size_t runInOrder(size_t count, const std::function<void(size_t)>& compute,
                  const std::function<bool(size_t)>& accept, unsigned threads = defaultWorkThreads());
