// The listed files' digests made on a few threads while their package is checked and extracted:
// a file already there is read at once, a file the extraction writes as soon as it is written
// whole, the others once the extraction is over. They are judged afterwards, in the listed order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/manifest.h"

struct ExtractionDigests {
    ExtractionDigests() = default;
    ExtractionDigests(const ExtractionDigests&) = delete;
    ExtractionDigests& operator=(const ExtractionDigests&) = delete;
    // Drops what is not digested yet and waits for the threads.
    ~ExtractionDigests();

    std::string folder;
    bool oldFormat = false;
    std::vector<std::string> paths;
    std::unordered_multimap<std::string, size_t> indexesByPath;
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<size_t> queue;
    std::vector<char> wasQueued;
    bool allQueued = false;
    std::vector<ListedFileDigest> digests;
    std::vector<std::thread> workers;
};

// Starts the threads for the files `manifest` lists, found below `folder` (ending in "/") rather
// than its package folder, with those already there: the extraction keeps every one of them as
// it is. Without threads the digests are all made by finishExtractionDigests.
void startExtractionDigests(ExtractionDigests& digests, const RuntimeManifest& manifest, const std::string& folder);

// A ZipEntryCallback (user data: the ExtractionDigests) for an entry whose file is settled.
void onZipFileSettled(void* userData, const std::string& entryName, const std::string& destinationPath);

// After the extraction: digests the files not settled by it and waits for all of them.
const std::vector<ListedFileDigest>& finishExtractionDigests(ExtractionDigests& digests);
