/*
 * Spreads indexed work over a few threads while the calling thread accepts results strictly in
 * index order. Workers take the next index from a shared counter under one mutex, compute it
 * outside the lock, then mark it done and wake the caller. The caller waits for each index in turn
 * and, at the first rejection, sets a stop flag that keeps workers from taking new indexes.
 */
#include "runtime/orderedwork.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kMaxWorkThreads = 8;

struct SharedWork {
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> done;
    size_t next = 0;
    bool stopped = false;
};

void workLoop(SharedWork& work, const std::function<void(size_t)>& compute)
{
    for (;;) {
        size_t index = 0;
        {
            const std::lock_guard<std::mutex> lock(work.mutex);
            // Indexes already taken still finish after a stop; only new ones are refused.
            if (work.stopped || work.next >= work.done.size())
                return;
            index = work.next++;
        }
        compute(index);
        const std::lock_guard<std::mutex> lock(work.mutex);
        work.done[index] = 1;
        work.finished.notify_all();
    }
}

size_t runOnThisThread(size_t count, const std::function<void(size_t)>& compute,
                       const std::function<bool(size_t)>& accept)
{
    for (size_t i = 0; i < count; ++i) {
        compute(i);
        if (!accept(i))
            return i;
    }
    return count;
}

// Threads that cannot be started leave the work to those that could.
std::vector<std::thread> startWorkers(unsigned threads, SharedWork& work, const std::function<void(size_t)>& compute)
{
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers.emplace_back(workLoop, std::ref(work), std::cref(compute));
        } catch (const std::system_error&) {
            break;
        }
    }
    return workers;
}

}  // namespace

unsigned defaultWorkThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1U, kMaxWorkThreads);
}

size_t runInOrder(size_t count, const std::function<void(size_t)>& compute,
                  const std::function<bool(size_t)>& accept, unsigned threads)
{
    // No more threads are started than there are items: 3 items with 8 threads start only 3
    // workers.
    threads = static_cast<unsigned>(std::min<size_t>(threads, count));
    if (threads <= 1)
        return runOnThisThread(count, compute, accept);
    SharedWork work;
    work.done.assign(count, 0);
    std::vector<std::thread> workers = startWorkers(threads, work, compute);
    if (workers.empty())
        return runOnThisThread(count, compute, accept);
    size_t index = 0;
    for (; index < count; ++index) {
        std::unique_lock<std::mutex> lock(work.mutex);
        work.finished.wait(lock, [&] { return work.done[index] != 0; });
        lock.unlock();
        if (!accept(index)) {
            lock.lock();
            // The flag is set under the mutex; the workers are still joined, so work already begun
            // ends before the return.
            work.stopped = true;
            break;
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    return index;
}
