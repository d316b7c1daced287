#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/texthelpers.h"

#include "core/launchparams.h"
#include "server/debugtrace.h"
#include "server/transfer.h"
#include "pseudorandomtext.h"

TEST(DebugTrace, RowsOfSixteenBytesWithPrintableColumn)
{
    std::string data;
    for (int i = 0; i < 20; ++i)
        data.push_back(static_cast<char>('A' + i));
    data[0] = 31;
    data[1] = 32;
    data[2] = 127;
    data[3] = static_cast<char>(128);
    uint8_t dumpNext = 0;
    const std::string text = formatTraceBlock("=> Send data", data, data.size(), 0, dumpNext);
    EXPECT_EQ(text,
              "=> Send data, 0000000020 bytes (0x00000014)\n"
              "0000: 1f 20 7f 80 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 . \x7f.EFGHIJKLMNOP\n"
              "0010: 51 52 53 54                                     QRST\n");
}

TEST(DebugTrace, LimitDumpsTheFirstBlockAndHeadsTheRest)
{
    const std::string data(1000, 'z');
    uint8_t dumpNext = 1;
    const std::string first = formatTraceBlock("<= Recv data", data, data.size(), 256, dumpNext);
    EXPECT_EQ(first.substr(0, first.find('\n') + 1),
              "<= Recv data, 0000001000 bytes (0x000003e8) -- limiting to 256 bytes\n");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 17);
    EXPECT_EQ(dumpNext, 0);
    const std::string second = formatTraceBlock("<= Recv data", data, data.size(), 256, dumpNext);
    EXPECT_EQ(second, "<= Recv data, 0000001000 bytes (0x000003e8) [skipping print]\n");
}

TEST(DebugTrace, SecretHeaderValuesAreHidden)
{
    LaunchParams params;
    params.credentials.headerAuthLines = {"X-Sso-Token: abc"};
    params.proxy.proxyHeaderLines = {"Proxy-Token: def"};
    const std::string block =
        "POST /zem/api HTTP/1.1\r\nHost: h\r\nauthorization: ZEM 0123\r\nCookie: sid=1\r\n"
        "Proxy-Authorization: Basic cDpx\r\nX-Sso-Token: abc\r\nproxy-token: def\r\nAccept: */*\r\n\r\n";
    EXPECT_EQ(maskHeaderBlock(block, secretHeaderNames(params)),
              "POST /zem/api HTTP/1.1\r\nHost: h\r\nauthorization: ********\r\nCookie: ********\r\n"
              "Proxy-Authorization: ********\r\nX-Sso-Token: ********\r\nproxy-token: ********\r\n"
              "Accept: */*\r\n\r\n");
}


namespace {

// The printable columns of every row, joined, and the hex columns, joined without blanks: what a
// reader of the trace can put back together across the rows.
void joinedColumns(const std::string& trace, std::string& printable, std::string& hex)
{
    size_t start = trace.find('\n') + 1;
    while (start < trace.size()) {
        const size_t end = trace.find('\n', start);
        const std::string row = trace.substr(start, end - start);
        const std::string columns = row.substr(6, 48);
        for (const char c : columns) {
            if (c != ' ')
                hex.push_back(c);
        }
        printable += row.substr(std::min(row.size(), size_t{6 + 48}));
        start = end + 1;
    }
}

}  // namespace

TEST(DebugTrace, SecretsSplitAcrossRowsAreHiddenInBothColumns)
{
    LaunchParams params;
    params.credentials.userName = "alice";
    params.credentials.password = "Pa55word!";
    params.credentials.credentialItem4 = "item4/session+id";
    const std::vector<std::pair<std::string, std::string>> secrets{
        {"item four", "item4/session+id"}, {"password", "Pa55word!"}, {"basic pair", "alice:Pa55word!"}};
    // Each secret starts a few bytes before a row ends, percent-encoded, JSON-escaped or in base64.
    const std::vector<std::string> blocks{
        "GET /rt.zip?xsessionid=item4%2Fsession%2Bid HTTP/1.1\r\n",
        "{\"echo\":\"Pa55word\\u0021\",\"n\":1}",
        "Authorization: Basic " + base64Encode("alice:Pa55word!") + "\r\n",
        "0123456789ab" + base64Encode("Pa55word!"),
    };
    for (const std::string& block : blocks) {
        SCOPED_TRACE(block);
        for (const curl_infotype type : {CURLINFO_DATA_OUT, CURLINFO_DATA_IN, CURLINFO_HEADER_IN}) {
            TraceState state{&params, 0, 0, {}};
            const std::string trace = traceText(state, type, block);
            std::string printable;
            std::string hex;
            joinedColumns(trace, printable, hex);
            EXPECT_NE(printable.find("********"), std::string::npos) << trace;
            for (const auto& [name, secret] : secrets) {
                for (const std::string& form : {secret, base64Encode(secret), percentEncoded(secret)}) {
                    EXPECT_EQ(printable.find(form), std::string::npos) << name << " in\n" << trace;
                    std::string formHex;
                    for (const char c : form)
                        appendFormat(formHex, "%02x", static_cast<unsigned char>(c));
                    EXPECT_EQ(hex.find(formHex), std::string::npos) << name << " in hex of\n" << trace;
                }
            }
        }
    }
}

TEST(DebugTrace, HeadingCountsTheBytesTracedNotTheMaskedOnes)
{
    LaunchParams params;
    params.credentials.password = "Pa55word!";
    const std::string block = "pw=Pa55word!\x1b]52;c;aGk=\x07";
    TraceState state{&params, 0, 0, {}};
    const std::string trace = traceText(state, CURLINFO_DATA_IN, block);
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "<= Recv data, 0000000024 bytes (0x00000018)");
    std::string printable;
    std::string hex;
    joinedColumns(trace, printable, hex);
    EXPECT_EQ(printable, "pw=********.]52;c;aGk=.");
    EXPECT_EQ(traceText(state, CURLINFO_TEXT, "Connected to h\n"), "== Info: Connected to h\n");
}

TEST(DebugTrace, SecretsSplitBetweenBlocksAreHiddenOnBothSides)
{
    LaunchParams params;
    params.credentials.password = "Pa55word!";
    // As long as a bearer token may be, longer than the trace otherwise keeps of a block.
    const std::string token = "t0ken-" + std::string(1500, 'x') + "-end";
    params.credentials.credentialItem4 = token;
    params.launch.clientProxy = "http://puser:Cl1entPr0xyPw@proxy:3128/";
    const std::string proxy = base64Encode("user:s3cretpw@host:3128");
    const std::string site = base64Encode("http://suser:s3cretpw@h/zem");
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        std::string shownFirst;
        std::string shownSecond;
    } cases[] = {
        {"password", "{\"echo\":\"Pa55w", "ord!\"}", "{\"echo\":\"********", "********\"}"},
        {"percent-encoded password", "q=Pa55w%6F", "rd%21&x=1", "q=********", "********&x=1"},
        {"client proxy's password", "{\"echo\":\"Cl1entPr", "0xyPw\"}", "{\"echo\":\"********", "********\"}"},
        {"URL password", "see http://u:s3c", "ret@host/ then", "see http://u:********", "********@host/ then"},
        {"URL password holding an \"@\"", "see http://u:s3c@r", "et@host/ then", "see http://u:********",
         "********@host/ then"},
        {"URL marker itself", "see http:", "//u:s3cret@host/", "see http:", "//u:********@host/"},
        {"percent escape cut", "q=Pa55w%6", "Frd%21&x=1", "q=********", "********&x=1"},
        {"JSON escape cut", "{\"e\":\"Pa55word\\u00", "21\"}", "{\"e\":\"********", "********\"}"},
        {"JSON escape cut after its backslash", "{\"e\":\"Pa55word\\", "u0021\"}", "{\"e\":\"********", "********\"}"},
        {"long token", "t=" + token.substr(0, 1200), token.substr(1200) + "&", "t=********", "********&"},
        {"nothing split", "plain", " text", "plain", " text"},
        // A launch URL's URL value cut before its "@" or "}" may still carry a password: hidden to
        // the block's end, and read with its key in the next block.
        {"proxy value without a scheme", "x&zem_proxy=user:" + std::string(200, 'p'), "TAILppp@host:3128&next=1",
         "x&zem_proxy=********", "********&next=1"},
        {"site URL without a scheme", "x&zem_suri=suser:s3cre", "tpw@h/zem&next=1", "x&zem_suri=********",
         "********&next=1"},
        {"proxy value in base64", "x&zemlauncher_proxy=enc{" + proxy.substr(0, 12), proxy.substr(12) + "}&next=1",
         "x&zemlauncher_proxy=********", "********&next=1"},
        {"site URL in base64, braces escaped", "x&ZEM_SURI=enc%7B" + site.substr(0, 20), site.substr(20) + "%7D&next=1",
         "x&ZEM_SURI=********", "********&next=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceState state{&params, 0, 0, {}};
        std::string printable;
        std::string hex;
        joinedColumns(traceText(state, CURLINFO_DATA_IN, c.first), printable, hex);
        EXPECT_EQ(printable, c.shownFirst);
        // Blocks going the other way are apart.
        traceText(state, CURLINFO_DATA_OUT, "GET / HTTP/1.1\r\n");
        printable.clear();
        joinedColumns(traceText(state, CURLINFO_DATA_IN, c.second), printable, hex);
        EXPECT_EQ(printable, c.shownSecond);
    }
}

// The printable column of `reply` traced coming in, in blocks of `blockSize` bytes.
std::string tracedInBlocks(const LaunchParams& params, const std::string& reply, size_t blockSize)
{
    TraceState state{&params, 0, 0, {}};
    std::string printable;
    std::string hex;
    for (size_t at = 0; at < reply.size(); at += blockSize)
        joinedColumns(traceText(state, CURLINFO_DATA_IN, reply.substr(at, blockSize)), printable, hex);
    return printable;
}

// The trace keeps little of each block however long a known secret or a launch-URL value is, so
// what runs on over many blocks is still hidden: a long secret from where its start was found,
// a value's items by their places.
TEST(DebugTrace, SecretsAndItemsRunningOverManyBlocksStayHidden)
{
    LaunchParams params;
    params.credentials.credentialItem2 = "t0k/" + std::string(6000, 'q');
    const std::string user = "al1ce" + std::string(3000, 'u');
    struct Case {
        const char* name;
        std::string reply;
        std::string shown;
    } cases[] = {
        {"long secret", "x=" + params.credentials.credentialItem2 + "&y=1", "&y=1"},
        {"long secret percent-encoded", "x=" + percentEncoded(params.credentials.credentialItem2) + "&y=1", "&y=1"},
        {"long second item", "zem12://h/launch?protocol=S/" + user + "/It3m2/C00kie/It3m4&y=1", user},
        {"long second item, encoded", "protocol%3DS%2F" + user + "%2FIt3m2%2FC00kie%2FIt3m4%26y=1", user},
        {"long first item", "protocol=" + user + "/alice/It3m2/C00kie/It3m4&y=1", "/alice/"},
    };
    for (const Case& c : cases) {
        for (const size_t blockSize : {size_t{700}, size_t{1021}, size_t{1022}, size_t{1023}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(blockSize));
            const std::string printable = tracedInBlocks(params, c.reply, blockSize);
            for (const char* secret : {"qqqq", "It3m2", "C00kie", "It3m4"})
                EXPECT_EQ(printable.find(secret), std::string::npos) << secret << " in " << printable;
            EXPECT_NE(printable.find(c.shown), std::string::npos) << printable;
        }
    }
}

// A text that follows a long secret on and on would be carried from where the secret began, and
// masked again with every block: past a bound, the rest of that direction is hidden whole.
TEST(DebugTrace, TextFollowingALongSecretPastTheBoundHidesTheRest)
{
    const std::string token = pseudoRandomText("", 320 << 10, "abcdefghijklmnopqrstuvwxyz0123456789", 7);
    for (const size_t echoed : {size_t{100} << 10, token.size()}) {
        SCOPED_TRACE(echoed);
        LaunchParams params;
        params.credentials.credentialItem2 = token.substr(0, echoed);
        const std::string printable = tracedInBlocks(params, "x=" + token.substr(0, echoed) + "&after=1", 16 << 10);
        for (size_t at = 0; at + 16 <= echoed; at += 4999)
            EXPECT_EQ(printable.find(token.substr(at, 16)), std::string::npos) << at;
        EXPECT_EQ(printable.find("&after=1") != std::string::npos, echoed < (256 << 10)) << printable.substr(0, 200);
    }
}

// The items of a launch URL in a reply are no known secrets yet: they are found by the URL,
// wherever the block borders fall, also when item 2 spans many blocks.
TEST(DebugTrace, LaunchUrlItemsAreHiddenWhereverTheBlocksAreCut)
{
    const LaunchParams params;
    const std::string item2 = "It3m2-" + std::string(5000, 'q') + "-end";
    for (const std::string& url : {"zem12://h/launch?protocol=S/alice/" + item2 + "/C00kie/It3m4&x=1",
                                   "zem12%3A%2F%2Fh%2Flaunch%3Fprotocol%3DS%2Falice%2F" + item2 +
                                       "%2FC00kie%2FIt3m4%26x%3D1"}) {
        const std::string reply = "{\"launchUrl\":\"" + url + "\",\"state\":1}";
        const size_t key = reply.find("protocol");
        const size_t user = reply.find("alice");
        for (const size_t cut : {key + 3, key + 8, user + 2, user + 9, user + 5000, user + 6000}) {
            for (const size_t blockSize : {reply.size(), size_t{700}}) {
                SCOPED_TRACE(url.substr(0, 8) + " cut " + std::to_string(cut) + " block " + std::to_string(blockSize));
                TraceState state{&params, 0, 0, {}};
                std::string printable;
                std::string hex;
                for (size_t at = 0; at < reply.size();) {
                    const size_t end = at < cut ? std::min(cut, at + blockSize) : std::min(reply.size(), at + blockSize);
                    joinedColumns(traceText(state, CURLINFO_DATA_IN, reply.substr(at, end - at)), printable, hex);
                    at = end;
                }
                for (const std::string& secret : {std::string("It3m2"), std::string("qqqq"), std::string("C00kie"),
                                                  std::string("It3m4")})
                    EXPECT_EQ(printable.find(secret), std::string::npos) << secret << " in " << printable;
                EXPECT_NE(printable.find("\",\"state\":1}"), std::string::npos) << printable;
            }
        }
    }
}

namespace {

std::string everyBytePercent(const std::string& text, const char* digits)
{
    std::string encoded;
    for (const char c : text) {
        encoded += '%';
        encoded += digits[static_cast<unsigned char>(c) >> 4];
        encoded += digits[static_cast<unsigned char>(c) & 15];
    }
    return encoded;
}

// The forms a site echoes a secret in, each of which the whole-text search hides.
std::vector<std::string> echoedForms(const std::string& secret)
{
    std::string upper = secret;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string plus = secret;
    std::replace(plus.begin(), plus.end(), ' ', '+');
    std::string jsonSlash = secret;
    replaceAll(jsonSlash, "/", "\\/");
    return {secret,
            percentEncoded(secret),
            everyBytePercent(secret, "0123456789ABCDEF"),
            everyBytePercent(secret, "0123456789abcdef"),
            plus,
            jsonSlash,
            upper,
            base64Encode(secret)};
}

}  // namespace

// A secret holding ":" and "@" looks like a URL's user part from wherever a block starts inside
// it: the search must see it whole, joined with the block before, before any URL rule reads it.
TEST(DebugTrace, SecretsWithUrlSeparatorsAreHiddenWhereverABlockStartsInThem)
{
    const std::string longItem = pseudoRandomText("Lg:", 1100, "abcdefghijklmnopqrstuvwxyz0123456789:@/ ", 3);
    LaunchParams params;
    params.credentials.password = "Qw:er@Ty7890uiop";
    params.credentials.credentialItem3 = "sid=Ck:ie@Va1ue/x; other=1";
    params.credentials.credentialItem4 = longItem;
    for (const std::string& secret : {params.credentials.password, std::string("Ck:ie@Va1ue/x"), longItem}) {
        for (const std::string& form : echoedForms(secret)) {
            const std::string reply = "{\"echo\":\"MARK " + form + " END\"}";
            const size_t start = reply.find("MARK ") + 5;
            for (const size_t into : {1, 2, 3, 63, 64, 65, 700}) {
                if (into >= form.size())
                    continue;
                SCOPED_TRACE(form.substr(0, 24) + " cut " + std::to_string(into));
                TraceState state{&params, 0, 0, {}};
                std::string printable;
                std::string hex;
                joinedColumns(traceText(state, CURLINFO_DATA_IN, reply.substr(0, start + into)), printable, hex);
                joinedColumns(traceText(state, CURLINFO_DATA_IN, reply.substr(start + into)), printable, hex);
                for (size_t at = 0; at + 4 <= form.size(); ++at)
                    ASSERT_EQ(printable.find(form.substr(at, 4)), std::string::npos) << at << " in " << printable;
                EXPECT_EQ(printable.substr(0, 14) + printable.substr(printable.size() - 6), "{\"echo\":\"MARK  END\"}")
                    << printable;
            }
        }
    }
}

// A URL's password may run on past all that a block keeps of its end: it is carried from its URL's
// marker, as a long secret is from its start, and its rest stays hidden.
TEST(DebugTrace, UrlPasswordRunningPastTheCarriedEndIsHiddenInTheNextBlock)
{
    const LaunchParams params;
    for (const size_t length : {size_t{200}, size_t{5000}}) {
        for (const std::string& marker : {std::string("://"), std::string("%3A%2F%2F")}) {
            SCOPED_TRACE(marker + " " + std::to_string(length));
            const std::string password(length, 'p');
            const std::string first = "see http" + marker + "user:" + password;
            TraceState state{&params, 0, 0, {}};
            std::string printable;
            std::string hex;
            joinedColumns(traceText(state, CURLINFO_DATA_IN, first), printable, hex);
            joinedColumns(traceText(state, CURLINFO_DATA_IN, "tAiL@host/ then"), printable, hex);
            EXPECT_EQ(printable, "see http" + marker + "user:****************@host/ then");
        }
    }
    // A proxy without a scheme is read as user:password@host from its text's start: the block
    // before is carried from there, however far back its ":" stands.
    TraceState state{&params, 0, 0, {}};
    std::string printable;
    std::string hex;
    const std::string first = "proxyuser:" + std::string(200, 'p');
    joinedColumns(traceText(state, CURLINFO_DATA_IN, first), printable, hex);
    joinedColumns(traceText(state, CURLINFO_DATA_IN, "TAILpw@host:3128"), printable, hex);
    EXPECT_EQ(printable, first + "********@host:3128");
}

// A launch-URL value that holds a URL with a password is hidden whole in the trace, also when it
// has no scheme, which no URL rule would read as one, and when it is wrapped in base64.
TEST(DebugTrace, UrlValuesOfALaunchUrlInOneBlockAreHidden)
{
    const LaunchParams params;
    const std::string site = base64Encode("http://suser:s3cretpw@h/zem");
    for (const std::string& block :
         {std::string("GET /x?a=1&zem_proxy=user:s3cretpw@host:3128&y=1"),
          "GET /x?a=1&zemlauncher_proxy=enc{" + base64Encode("user:s3cretpw@host:3128") + "}&y=1",
          "GET /x?a=1&zem_suri=enc%7B" + site + "%7D&y=1"}) {
        SCOPED_TRACE(block);
        TraceState state{&params, 0, 0, {}};
        std::string printable;
        std::string hex;
        joinedColumns(traceText(state, CURLINFO_DATA_OUT, block), printable, hex);
        EXPECT_EQ(printable.find("s3cret"), std::string::npos) << printable;
        EXPECT_EQ(printable.find(site.substr(0, 16)), std::string::npos) << printable;
        EXPECT_EQ(printable.substr(printable.size() - 13), "=********&y=1") << printable;
    }
}

// The rest of a direction is hidden as soon as the text carried passes its bound, and no later.
TEST(DebugTrace, RestIsHiddenOnceTheCarriedTextPassesItsBound)
{
    const std::string token = pseudoRandomText("", 300 << 10, "abcdefghijklmnopqrstuvwxyz0123456789", 11);
    LaunchParams params;
    params.credentials.credentialItem2 = token;
    const size_t cut = (256 << 10) + 1024;
    for (const size_t carried : {cut - 1024, cut}) {
        SCOPED_TRACE(carried);
        TraceState state{&params, 0, 0, {}};
        traceText(state, CURLINFO_DATA_IN, "x=" + token.substr(0, carried));
        std::string printable;
        std::string hex;
        joinedColumns(traceText(state, CURLINFO_DATA_IN, token.substr(carried) + "&after=1"), printable, hex);
        EXPECT_EQ(printable, carried > (256 << 10) ? "********" : "********&after=1");
    }
}

// A short secret's longest form may be longer than what is otherwise carried, and a text may write
// each of its bytes with up to six characters ("\u0021"): the carried text holds all of it, so a
// form cut far into it is still found whole.
TEST(DebugTrace, SecretFormLongerThanTheCarriedBytesIsHiddenPastTheCut)
{
    LaunchParams params;
    params.credentials.password = pseudoRandomText("", 400, "!$&'(),;=:@[]", 13);
    std::string escaped;
    for (const char c : params.credentials.password)
        appendFormat(escaped, "\\u%04x", static_cast<unsigned>(c));
    for (const auto& [form, cut] : {std::pair{percentEncoded(params.credentials.password), size_t{1100}},
                                    std::pair{escaped, size_t{2000}}}) {
        SCOPED_TRACE(cut);
        const std::string reply = "x=" + form + "&y=1";
        TraceState state{&params, 0, 0, {}};
        std::string printable;
        std::string hex;
        traceText(state, CURLINFO_DATA_IN, reply.substr(0, cut));
        joinedColumns(traceText(state, CURLINFO_DATA_IN, reply.substr(cut)), printable, hex);
        EXPECT_EQ(printable, "********&y=1");
    }
}
