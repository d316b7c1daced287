// The transfer area of the run's HTTP client handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The reply of the current request. The block is the capacity: it grows in 4096-byte steps,
// never shrinks, and always holds a zero byte after the stored reply, so it reads as a text.
struct ReplyBuffer {
    std::vector<char> bytes;
    uint64_t length = 0;

    uint64_t capacity() const { return bytes.size(); }
    const char* text() const { return bytes.empty() ? "" : bytes.data(); }
};

// A request body that libcurl reads through the read callback.
struct RequestBody {
    std::string bytes;
    uint64_t position = 0;

    uint64_t size() const { return bytes.size(); }
};

inline constexpr uint64_t kReplyFirstBlock = 8192;
inline constexpr uint64_t kReplyGrowthStep = 4096;
// A larger reply is no answer the launcher needs; it fails the transfer instead of eating memory.
inline constexpr uint64_t kReplyLimit = 16 * 1024 * 1024;

// Zero-fills the block (allocating the first one when there is none) and empties the reply.
void clearReplyBuffer(ReplyBuffer& reply);

// Appends received bytes, growing the block when needed; returns the count taken, 0 when the
// reply would pass kReplyLimit.
size_t appendReply(ReplyBuffer& reply, const char* data, size_t count);

// Copies the next bytes of the body into `target`; returns the count, 0 at the end.
size_t takeRequestBody(RequestBody& body, char* target, size_t room);

// Replaces the reply with a text of the launcher's own, cut to the block.
void storeReplyText(ReplyBuffer& reply, const std::string& text);
