/*
 * Unit tests for the reply buffer that collects a transfer's reply, the request body handed out in
 * pieces, and the libcurl callbacks that fill and drain them. They also cover header-list and
 * TLS-context setup, the reading of a JSON error reply, and the texts shown when a request fails.
 * The callbacks are called directly with the same user pointers a transfer gives libcurl, so each
 * test drives the shared state by hand, in the order a real transfer would. Some tests rely on
 * rules proved by others: a buffer with no block takes no stored text, so the refusal tests give
 * theirs a 4096-byte block first.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <cstring>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

#include "core/launchparams.h"

#include "server/callbacks.h"
#include "server/errorreply.h"
#include "server/request.h"
#include "server/siterequest.h"
#include "server/transfer.h"

namespace {

// A reply buffer whose block has `capacity` bytes and holds `length` of them.
ReplyBuffer bufferOf(uint64_t capacity, uint64_t length)
{
    // Fills the first `length` bytes with 'x' and leaves the rest zero, so the byte at `length` is
    // already a terminator whenever length is below capacity.
    ReplyBuffer reply;
    reply.bytes.assign(capacity, '\0');
    std::memset(reply.bytes.data(), 'x', length);
    reply.length = length;
    return reply;
}

}  // namespace

TEST(ReplyBuffer, GrowsInStepsAndStaysTerminated)
{
    struct Case {
        uint64_t capacity;
        uint64_t length;
        size_t piece;
        uint64_t grownCapacity;
    };
    // Worked sizes: 0 + 8191 leaves room for the terminator in 8192, so no growth; 0 + 8192 leaves
    // none, and the block becomes 8192 + 8192 + 8192 = 24576; 12238 + 100 = 12338 passes 12288,
    // and the block must become 16384; 100 + 50 fits with room to spare.
    const Case cases[] = {
        {8192, 0, 8191, 8192},    // fits, one zero byte left
        {8192, 0, 8192, 24576},   // old + piece + old free room
        {12288, 12238, 100, 16384},
        {8192, 100, 50, 8192},
    };
    for (const Case& c : cases) {
        ReplyBuffer reply = bufferOf(c.capacity, c.length);
        const std::string piece(c.piece, 'y');
        // The return is the count of bytes taken from this piece, not the new length, and an
        // accepted piece is taken whole.
        EXPECT_EQ(appendReply(reply, piece.data(), piece.size()), c.piece);
        EXPECT_EQ(reply.capacity(), c.grownCapacity) << c.capacity << "+" << c.piece;
        EXPECT_EQ(reply.length, c.length + c.piece);
        // The text must stay readable as a C string after every append, even when the piece
        // exactly fills the old block.
        EXPECT_EQ(reply.bytes[reply.length], '\0');
    }
}

TEST(ReplyBuffer, ClearKeepsTheGrownBlockAndRefusesPastTheLimit)
{
    ReplyBuffer reply;
    // Clearing a buffer that has never held a block allocates the first one.
    clearReplyBuffer(reply);
    EXPECT_EQ(reply.capacity(), kReplyFirstBlock);
    const std::string big(20000, 'b');
    ASSERT_EQ(appendReply(reply, big.data(), big.size()), big.size());
    const uint64_t grown = reply.capacity();
    // Clearing keeps the grown capacity, so a reused buffer does not have to grow again from the
    // first block.
    clearReplyBuffer(reply);
    EXPECT_EQ(reply.capacity(), grown);
    EXPECT_EQ(reply.length, 0u);
    EXPECT_STREQ(reply.text(), "");

    // A buffer 10 bytes short of kReplyLimit takes exactly those 10 bytes; the next single byte is
    // refused with a return of 0 instead of growing past the limit.
    ReplyBuffer full = bufferOf(kReplyLimit, kReplyLimit - 10);
    EXPECT_EQ(appendReply(full, big.data(), 10), 10u);
    EXPECT_EQ(appendReply(full, big.data(), 1), 0u);
}

TEST(ReplyBuffer, StoredTextIsCutToTheBlock)
{
    ReplyBuffer none;
    // A buffer with no block stores nothing and is not given one, so its capacity stays 0.
    storeReplyText(none, "failed");
    EXPECT_EQ(none.capacity(), 0u);

    ReplyBuffer small = bufferOf(8, 3);
    // With an 8-byte block, the text keeps 7 characters and the eighth byte holds the terminator,
    // so "a longer failure text" becomes "a longe".
    storeReplyText(small, "a longer failure text");
    EXPECT_STREQ(small.text(), "a longe");
    EXPECT_EQ(small.length, 7u);
}

TEST(ReplyBuffer, FirstPieceIntoAnEmptyBufferStaysTerminated)
{
    ReplyBuffer reply;
    // A first piece exactly the size of the first block would leave no byte for the terminator, so
    // the buffer must grow beyond it.
    const std::string piece(kReplyFirstBlock, 'p');
    EXPECT_EQ(appendReply(reply, piece.data(), piece.size()), piece.size());
    EXPECT_GT(reply.capacity(), reply.length);
    EXPECT_EQ(reply.bytes[reply.length], '\0');
}

TEST(TlsContext, LegacyRenegotiationIsAllowed)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    // The callback gets null for the handle and the user data and works from the SSL context
    // alone; it must switch on acceptance of legacy renegotiation.
    EXPECT_EQ(sslContextCallback(nullptr, context, nullptr), CURLE_OK);
    EXPECT_NE(SSL_CTX_get_options(context) & SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION, 0u);
    SSL_CTX_free(context);
}

TEST(RequestBody, IsTakenInPiecesUntilItsEnd)
{
    RequestBody body;
    body.bytes = "0123456789";
    char buffer[8];
    // Ten body bytes: the first call takes 4, the second asks for 8 but only 6 are left, and the
    // third returns 0, which marks the end of the body.
    EXPECT_EQ(takeRequestBody(body, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(takeRequestBody(body, buffer, 8), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(takeRequestBody(body, buffer, 8), 0u);
}

TEST(RequestLayer, ProxyDemandTexts)
{
    const struct {
        const char* text;
        bool demanded;
    } cases[] = {
        {"Received HTTP Code 407 from Proxy after CONNECT", true},
        {"received http code 407 FROM PROXY", true},
        {"CONNECT: 407 Proxy Authorization Required", true},
        {"Received HTTP code 403 from proxy after CONNECT", false},
        {curl_easy_strerror(CURLE_RECV_ERROR), false},
    };
    // Matching ignores case and needs a 407 tied to the proxy; a 403 from the proxy or a general
    // receive error is not a demand for proxy credentials.
    for (const auto& c : cases)
        EXPECT_EQ(isProxyAuthenticationText(c.text), c.demanded) << c.text;
}

// libcurl reports a header line past its limit as a lack of memory; only a reply awaited when the
// transfer failed tells the two apart. "SEND" stands for a request going out.
TEST(RequestLayer, LongHeaderLineIsToldApartFromALackOfMemory)
{
    const struct {
        const char* name;
        std::vector<std::string> lines;
        int result;
        bool longLine;
    } cases[] = {
        {"out of memory inside the site's header block", {"SEND", "HTTP/1.1 200 OK\r\n", "X-A: 1\r\n"},
         CURLE_OUT_OF_MEMORY, true},
        {"HTTP/2 status line, bare line feeds", {"HTTP/2 200\n", "x-a: 1\n"}, CURLE_OUT_OF_MEMORY, true},
        {"after the proxy's tunnel block, inside the site's",
         {"HTTP/1.1 200 Connection established\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, CURLE_OUT_OF_MEMORY, true},
        {"the status line itself too long", {"SEND"}, CURLE_OUT_OF_MEMORY, true},
        {"a redirect followed, its reply's status line too long",
         {"SEND", "HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n", "SEND"}, CURLE_OUT_OF_MEMORY, true},
        {"after an interim block", {"SEND", "HTTP/1.1 100 Continue\r\n", "\r\n"}, CURLE_OUT_OF_MEMORY, true},
        {"no request sent yet", {}, CURLE_OUT_OF_MEMORY, false},
        {"header block complete: the body ran short", {"SEND", "HTTP/1.1 200 OK\r\n", "X-A: 1\r\n", "\r\n"},
         CURLE_OUT_OF_MEMORY, false},
        {"a redirect's block complete: its body ran short",
         {"SEND", "HTTP/1.1 302 Found\r\n", "\r\n"}, CURLE_OUT_OF_MEMORY, false},
        {"another failure inside a header block", {"SEND", "HTTP/1.1 200 OK\r\n"}, CURLE_RECV_ERROR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer transfer;
        for (std::string line : c.lines) {
            // Calls the pre-request callback as libcurl does just before a request goes out, with
            // the header state as its user pointer, so a reply is awaited from here on.
            if (line == "SEND")
                EXPECT_EQ(curlRequestCallback(&transfer.replyHeaders, nullptr, nullptr, 0, 0), CURL_PREREQFUNC_OK);
            else
                EXPECT_EQ(curlHeaderCallback(line.data(), 1, line.size(), &transfer.replyHeaders), line.size());
        }
        // The cases show the rule. An out-of-memory result counts as a too-long line only while
        // reply headers are awaited: after a request went out or a status line came, and before a
        // header block that is not 1xx closed with an empty line. Any other result never counts.
        EXPECT_EQ(failedOnLongHeaderLine(transfer.replyHeaders, c.result), c.longLine);
        LaunchParams params;
        params.transfer = &transfer;
        // transferErrorText reads the header state through params.transfer and gives the long-line
        // text in exactly those cases.
        const std::string text = transferErrorText(params, c.result);
        EXPECT_EQ(text == "a reply header line longer than 100 KiB", c.longLine) << text;
    }
}

TEST(RequestLayer, OneContentTypeLineAndTheRequestsOwnWins)
{
    curl_slist* headers = nullptr;
    // There are two Content-Type lines, the second in lower case: the earlier one is dropped, the
    // later one stays where it was added, and the other lines keep their order.
    addRequestHeader(headers, "Content-Type: application/x-www-form-urlencoded");
    addRequestHeader(headers, "Authorization: ZEM key");
    addRequestHeader(headers, "content-type: application/json");
    addRequestHeader(headers, "X-Requested-By: ZEMLauncher");
    std::string lines;
    for (const curl_slist* item = headers; item != nullptr; item = item->next)
        lines += std::string(item->data) + "\n";
    EXPECT_EQ(lines, "Authorization: ZEM key\ncontent-type: application/json\nX-Requested-By: ZEMLauncher\n");
    curl_slist_free_all(headers);
}

TEST(ErrorReply, CodeAndTheMessageRightAfterIt)
{
    // The first child of the parsed value is handed over. A "code" key is matched without regard
    // to case and read only as a number, so "1" gives 0. The message is read only from the item
    // straight after the code, and a JSON null gives an empty message. An array's first child is
    // an object, not a key, so nothing is read.
    const struct {
        const char* json;
        int32_t code;
        const char* message;
    } cases[] = {
        {R"({"code":1,"message":"ProfileAccessDenied"})", 1, "ProfileAccessDenied"},
        {R"({"x":0,"CODE":7,"Message":"m"})", 7, "m"},
        {R"({"code":"1","message":"m"})", 0, "m"},
        {R"({"message":"first","code":3})", 3, "untouched"},
        {R"({"code":4,"other":1,"message":"late"})", 4, "untouched"},
        {R"({"code":5,"message":null})", 5, ""},
        {R"({"nothing":1})", 0, "untouched"},
        {R"([{"code":1}])", 0, "untouched"},
    };
    for (const auto& c : cases) {
        cJSON* parsed = cJSON_Parse(c.json);
        ASSERT_NE(parsed, nullptr);
        std::string message = "untouched";
        EXPECT_EQ(readErrorReply(parsed->child, message), c.code) << c.json;
        EXPECT_EQ(message, c.message) << c.json;
        cJSON_Delete(parsed);
    }
}

TEST(Transfer, MovesItsHandleAndHeaderListsAndFreesThemOnce)
{
    Transfer first;
    // Creating a Transfer creates its libcurl handle at once.
    ASSERT_NE(first.handle, nullptr);
    first.headers = curl_slist_append(nullptr, "X-One: 1");
    first.proxyHeaders = curl_slist_append(nullptr, "X-Two: 2");
    CURL* const handle = first.handle;

    // Moving hands over the handle and both header lists and leaves null in the source, so the
    // moved-from Transfer holds nothing it could free again.
    Transfer second(std::move(first));
    EXPECT_EQ(first.handle, nullptr);
    EXPECT_EQ(first.headers, nullptr);
    EXPECT_EQ(second.handle, handle);
    ASSERT_NE(second.headers, nullptr);
    EXPECT_STREQ(second.headers->data, "X-One: 1");

    Transfer third;
    third = std::move(second);
    EXPECT_EQ(third.handle, handle);
    EXPECT_EQ(second.proxyHeaders, nullptr);
    // freeHeaderLists releases both lists and leaves both pointers null.
    third.freeHeaderLists();
    EXPECT_EQ(third.headers, nullptr);
    EXPECT_EQ(third.proxyHeaders, nullptr);
}

TEST(Transfer, CallbacksUseTheBuffersTheyAreHanded)
{
    Transfer transfer;
    char data[] = "reply";
    // The write callback appends into the ReplyBuffer handed as its user pointer and reports all 5
    // bytes taken.
    EXPECT_EQ(curlWriteCallback(data, 1, 5, &transfer.reply), 5u);
    EXPECT_STREQ(transfer.reply.text(), "reply");

    transfer.body.bytes = "body";
    char target[8] = {};
    // The read callback copies at most size times count bytes from the body: 4 are left, so 4 come
    // back, and the zeroed target makes them a C string.
    EXPECT_EQ(curlReadCallback(target, 1, sizeof target, &transfer.body), 4u);
    EXPECT_STREQ(target, "body");
}

// A refused reply is shown up to 1024 characters; one longer is cut there and marked as cut.
// A 401 without a body is the site's whole answer to credentials it does not accept.
TEST(SiteRequest, BareUnauthorizedSaysTheCredentialsWereRefused)
{
    const LaunchParams params;
    const struct {
        long status;
        std::string body;
        bool refused;
    } cases[] = {
        {401, "", true}, {401, " \r\n", true}, {401, "{\"code\":3,\"message\":\"Expired\"}", false},
        {401, "<html>Unauthorized</html>", false}, {403, "", false},
    };
    for (const auto& c : cases) {
        ReplyBuffer reply;
        // storeReplyText writes nothing into a buffer with no block, so each reply gets a
        // 4096-byte block first.
        reply.bytes.assign(4096, '\0');
        storeReplyText(reply, c.body);
        // Only a 401 whose body is empty or white space alone gets the credentials hint; a JSON
        // error or an HTML page in a 401 does not, nor does a 403.
        const std::string text = messageText(refusalText(params, reply, c.status, true));
        EXPECT_EQ(text.find("\nThe site refused the credentials: check the user name and password") !=
                      std::string::npos,
                  c.refused)
            << c.status << " " << c.body << ": " << text;
    }
}

TEST(SiteRequest, RefusedReplyIsShownWholeUpToItsLimitAndCutWithDotsPastIt)
{
    const LaunchParams params;
    for (const size_t length : {size_t{1024}, size_t{1025}}) {
        ReplyBuffer reply;
        reply.bytes.assign(4096, '\0');
        storeReplyText(reply, std::string(length, 'r'));
        // A reply of 1024 characters comes back whole; one of 1025 is cut to the first 1024 and
        // followed by "...".
        const std::string shown = std::string(1024, 'r') + (length > 1024 ? "..." : "");
        EXPECT_EQ(messageText(refusalText(params, reply, 500, true)),
                  "Launcher's server request failed.  Error code 0 (500)\nServer reply: " + shown + "\n")
            << length;
    }
}
