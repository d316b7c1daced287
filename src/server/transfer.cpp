/*
 * Implements the run's transfer object and the buffers its callbacks fill. Transfer owns one easy
 * handle and two header lists; its moves hand them over and leave the source's pointers null, so
 * only one destructor frees them. The reply buffer grows by whole steps and keeps a zero byte
 * after its text. The request body is drained by position, and ReplyHeaders follows status lines
 * and blank lines so that an out-of-memory result can be told apart.
 */
#include "server/transfer.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <utility>

namespace {

// libcurl's global set-up (the TLS library's among it) is done once per process, before the
// first handle; it is never undone, since handles may live until the process ends.
void initialiseHttpLibrary()
{
    static std::once_flag done;
    std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Transfer::Transfer()
{
    initialiseHttpLibrary();
    handle = curl_easy_init();
}

Transfer::~Transfer()
{
    freeHeaderLists();
    if (handle != nullptr)
        curl_easy_cleanup(handle);
}

Transfer::Transfer(Transfer&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      headers(std::exchange(other.headers, nullptr)),
      proxyHeaders(std::exchange(other.proxyHeaders, nullptr)),
      reply(std::move(other.reply)),
      replyHeaders(other.replyHeaders),
      body(std::move(other.body)),
      trace(other.trace)
{
    // A plain array cannot be moved, so its bytes are copied.
    std::memcpy(errorBuffer, other.errorBuffer, sizeof errorBuffer);
}

Transfer& Transfer::operator=(Transfer&& other) noexcept
{
    if (this != &other) {
        // This object's old handle and lists end up in `taken` after the swaps, and its destructor
        // frees them at the end of the block.
        Transfer taken(std::move(other));
        std::swap(handle, taken.handle);
        std::swap(headers, taken.headers);
        std::swap(proxyHeaders, taken.proxyHeaders);
        std::swap(reply, taken.reply);
        std::swap(replyHeaders, taken.replyHeaders);
        std::swap(body, taken.body);
        std::swap(errorBuffer, taken.errorBuffer);
        std::swap(trace, taken.trace);
    }
    return *this;
}

void Transfer::freeHeaderLists()
{
    curl_slist_free_all(headers);
    headers = nullptr;
    curl_slist_free_all(proxyHeaders);
    proxyHeaders = nullptr;
}

void clearReplyBuffer(ReplyBuffer& reply)
{
    if (reply.bytes.empty())
        reply.bytes.resize(kReplyFirstBlock);
    std::fill(reply.bytes.begin(), reply.bytes.end(), '\0');
    reply.length = 0;
}

size_t appendReply(ReplyBuffer& reply, const char* data, size_t count)
{
    // The limit is checked before any allocation. Returning less than the count handed in makes
    // libcurl end the transfer with a write error.
    if (count == 0 || reply.length + count > kReplyLimit)
        return 0;
    if (reply.bytes.empty())
        clearReplyBuffer(reply);
    const uint64_t capacity = reply.capacity();
    const uint64_t room = capacity - reply.length;
    // Uses <= rather than <, so a piece that exactly fills the block still grows it and a zero
    // byte stays after the text. Example: capacity 8192, length 8000, count 192 gives room 192 and
    // wanted 8576, so the block grows to 8192+4096 = 12288.
    if (room <= count) {
        // Grow by whole steps to at least the old size plus the piece plus the old free room.
        const uint64_t wanted = capacity + count + room;
        uint64_t grown = capacity;
        while (grown < wanted)
            grown += kReplyGrowthStep;
        reply.bytes.resize(grown, '\0');
    }
    std::memcpy(reply.bytes.data() + reply.length, data, count);
    reply.length += count;
    return count;
}

size_t takeRequestBody(RequestBody& body, char* target, size_t room)
{
    // libcurl reads a 0 return as the end of the upload.
    if (body.position >= body.size())
        return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(room, body.size() - body.position));
    std::memcpy(target, body.bytes.data() + body.position, count);
    body.position += count;
    return count;
}

void storeReplyText(ReplyBuffer& reply, const std::string& text)
{
    if (reply.bytes.empty())
        return;
    std::fill(reply.bytes.begin(), reply.bytes.end(), '\0');
    // One byte is kept back so that a zero always follows the text.
    const size_t count = std::min(text.size(), reply.bytes.size() - 1);
    std::memcpy(reply.bytes.data(), text.data(), count);
    reply.length = count;
}

void noteRequestSent(ReplyHeaders& headers)
{
    headers.awaited = true;
}

void noteReplyHeaderLine(ReplyHeaders& headers, std::string_view line)
{
    // A blank line ends a header block: after a 1xx block another block is awaited, and after a
    // final one none is.
    if (line == "\r\n" || line == "\n") {
        headers.awaited = headers.interim;
        headers.interim = false;
    } else if (line.substr(0, 5) == "HTTP/") {
        // "HTTP/1.1 100 Continue", "HTTP/2 103"
        const size_t blank = line.find(' ');
        headers.awaited = true;
        // Only the first digit of the status code is read, so any 1xx status counts as interim.
        headers.interim = blank != std::string_view::npos && line.substr(blank + 1, 1) == "1";
    }
}

bool failedOnLongHeaderLine(const ReplyHeaders& headers, int result)
{
    return result == CURLE_OUT_OF_MEMORY && headers.awaited;
}
