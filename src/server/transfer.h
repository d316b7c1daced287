// The run's HTTP client handle and everything a transfer on it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;
struct curl_slist;
struct LaunchParams;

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

// Whether the current transfer waits for the header block of a reply (a proxy's answer to a
// tunnel request, redirects and the site's reply each bring one): from the moment a request goes
// out, or a status line comes, until the blank line that ends a final (not 1xx) block.
struct ReplyHeaders {
    bool awaited = false;
    // The block being read answers 1xx: another block follows it.
    bool interim = false;
};

// Notes that a request is about to go out on the connection.
void noteRequestSent(ReplyHeaders& headers);

// Notes one header line as libcurl hands it to the header callback, line end included.
void noteReplyHeaderLine(ReplyHeaders& headers, std::string_view line);

// Whether a transfer that ended with `result` failed on a header line too long for libcurl (over
// 100 KiB), the status line included: it reports that as a lack of memory, which an awaited
// header block tells apart from a real one.
bool failedOnLongHeaderLine(const ReplyHeaders& headers, int result);

// What the verbose trace of a transfer reads besides the traced bytes: the record whose secrets
// it hides, and how much of a block it dumps (see formatTraceBlock).
struct TraceState {
    const LaunchParams* params = nullptr;
    int64_t dumpLimit = 0;
    uint8_t dumpNext = 0;
    // The end of what was traced last going out (0) and coming in (1), as it came, so that a
    // secret split between two blocks is still found whole and hidden.
    std::string shownBefore[2];
    // Set once a direction's text has followed a long secret so far that carrying it on would
    // mask it again with every block: the rest of that direction is hidden whole.
    bool restHidden[2] = {false, false};
};

// One libcurl easy handle for the whole run, so that connections and TLS sessions serve every
// request, with the buffers that libcurl's callbacks are handed as their user data. The
// handle holds pointers into the object while a transfer is set up, so the object moves only
// between transfers.
struct Transfer {
    CURL* handle = nullptr;
    // The request's own header lines and the lines for the proxy, freed after each transfer.
    curl_slist* headers = nullptr;
    curl_slist* proxyHeaders = nullptr;
    ReplyBuffer reply;
    ReplyHeaders replyHeaders;
    RequestBody body;
    char errorBuffer[2048] = {};
    TraceState trace;

    // Initialises the HTTP library (once per process) and makes the handle; `handle` stays null
    // when libcurl cannot make one.
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    Transfer(Transfer&& other) noexcept;
    Transfer& operator=(Transfer&& other) noexcept;

    // Frees the header lists of the transfer just done.
    void freeHeaderLists();
};
