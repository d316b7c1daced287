/*
 * Makes the digests of a manifest's listed files on worker threads while the extraction runs.
 * startExtractionDigests maps every listed path to its index, queues the files already on disk and
 * starts the workers. onZipFileSettled queues each file as the extraction finishes it, and
 * finishExtractionDigests queues the rest, lets the calling thread help and joins the workers. The
 * queue, wasQueued and allQueued are shared under the mutex, and wasQueued lets each index enter
 * the queue at most once.
 */
#include "runtime/extractiondigests.h"

#include <sys/stat.h>
#include <system_error>

#include "runtime/orderedwork.h"

namespace {

// Digests queued files until the queue is empty and nothing more will come.
void digestQueuedFiles(ExtractionDigests& digests)
{
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(digests.mutex);
            // Wakes for work or for allQueued, so an empty queue past this wait means nothing more
            // will come.
            digests.queued.wait(lock, [&] { return !digests.queue.empty() || digests.allQueued; });
            if (digests.queue.empty())
                return;
            index = digests.queue.front();
            digests.queue.pop_front();
        }
        // Digesting happens outside the lock so other threads can take files meanwhile; no other
        // thread writes this slot, since the index was queued once.
        digests.digests[index] = digestListedFile(digests.paths[index], digests.oldFormat);
    }
}

// Called with the mutex held.
void queueFile(ExtractionDigests& digests, size_t index)
{
    // A file found at the start and settled later, or settled twice, is queued only the first
    // time.
    if (digests.wasQueued[index] != 0)
        return;
    digests.wasQueued[index] = 1;
    digests.queue.push_back(index);
}

void queueAllFiles(ExtractionDigests& digests)
{
    {
        const std::lock_guard<std::mutex> lock(digests.mutex);
        for (size_t index = 0; index < digests.paths.size(); ++index)
            queueFile(digests, index);
        digests.allQueued = true;
    }
    // Every waiting worker is woken so each sees allQueued, drains the queue and returns.
    digests.queued.notify_all();
}

}  // namespace

ExtractionDigests::~ExtractionDigests()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Queued files are dropped, so workers return after the file they are digesting.
        queue.clear();
        allQueued = true;
    }
    queued.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void startExtractionDigests(ExtractionDigests& digests, const RuntimeManifest& manifest, const std::string& folder)
{
    const size_t packageDirLength = manifest.getPackageDir().size();
    digests.folder = folder;
    digests.oldFormat = manifest.formatVersion == nullptr;
    for (const ManifestFileEntry& entry : manifest.files) {
        const std::string path = folder + entry.fullPath.substr(packageDirLength);
        // Two entries may map to one path; the multimap keeps both indexes.
        digests.indexesByPath.emplace(path, digests.paths.size());
        digests.paths.push_back(path);
    }
    digests.wasQueued.assign(digests.paths.size(), 0);
    digests.digests.assign(digests.paths.size(), ListedFileDigest{});
    for (size_t index = 0; index < digests.paths.size(); ++index) {
        struct stat info {};
        if (lstat(digests.paths[index].c_str(), &info) == 0)
            queueFile(digests, index);
    }
    // At most one thread per file; if creating one fails, fewer run and finishExtractionDigests
    // does the rest.
    for (unsigned i = 0; i < defaultWorkThreads() && i < digests.paths.size(); ++i) {
        try {
            digests.workers.emplace_back(digestQueuedFiles, std::ref(digests));
        } catch (const std::system_error&) {
            break;
        }
    }
}

void onZipFileSettled(void* userData, const std::string& entryName, const std::string&)
{
    auto* digests = static_cast<ExtractionDigests*>(userData);
    {
        const std::lock_guard<std::mutex> lock(digests->mutex);
        // An entry name that matches no listed path queues nothing.
        const auto [first, last] = digests->indexesByPath.equal_range(digests->folder + entryName);
        for (auto found = first; found != last; ++found)
            queueFile(*digests, found->second);
    }
    digests->queued.notify_one();
}

const std::vector<ListedFileDigest>& finishExtractionDigests(ExtractionDigests& digests)
{
    queueAllFiles(digests);
    // This thread helps with what is left; it is the only one when no thread could be started.
    digestQueuedFiles(digests);
    for (std::thread& worker : digests.workers)
        worker.join();
    // Emptied so the destructor does not join these threads again.
    digests.workers.clear();
    return digests.digests;
}
