#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/launchparams.h"
#include "core/encoding.h"
#include "core/masking.h"
#include "core/texthelpers.h"
#include "pseudorandomtext.h"

namespace {

struct MaskCase {
    std::string text;
    std::string expected;
};

// Every case also checks that the secret it names is gone, whatever else the output shows.
void expectMasked(const std::string& masked, const std::string& expected, const char* secret)
{
    EXPECT_EQ(masked, expected);
    if (secret != nullptr && *secret != '\0') {
        EXPECT_EQ(masked.find(secret), std::string::npos) << "secret " << secret << " visible in " << masked;
    }
}

}  // namespace

TEST(Masking, ArgumentsLineHidesTheValuesOfSecretOptions)
{
    using Arguments = std::vector<std::string>;
    struct Case {
        Arguments arguments;
        std::string expected;
        const char* secret;
    };
    const Case cases[] = {
        {{"-action", "launch", "-username", "bob", "-password", "s3cret"},
         " -action launch -username bob -password ********", "s3cret"},
        {{"-PASSWORD", "s3cret", "-v"}, " -PASSWORD ******** -v", "s3cret"},
        {{"-KeyAuth", "key1,key2"}, " -KeyAuth ********", "key1"},
        {{"-headerauth", "[Authorization: Bearer tok]"}, " -headerauth ********", "tok"},
        {{"-proxyheaderauth", "[Proxy-Authorization: Basic cHc=]"}, " -proxyheaderauth ********", "cHc="},
        {{"-password", "-keyauth", "k"}, " -password ******** ********", nullptr},  // "-keyauth" still takes "k"
        {{"-gui", "-password"}, " -gui -password", nullptr},
        {{"-passwordx", "shown"}, " -passwordx shown", nullptr},
        {{"-url", "https://bob:s3cret@site.example/zem"}, " -url https://bob:********@site.example/zem", "s3cret"},
        {{"-launcherproxyurl", "pu:ppw@proxy:3128"}, " -launcherproxyurl pu:********@proxy:3128", "ppw"},
        {{"-email", "bob@example.com", "-fullname", "Bob B"}, " -email bob@example.com -fullname Bob B", nullptr},
        {{"ZEM12://h/launch?param1=x&protocol=S/bob/tok2"}, " ZEM12://h/launch?param1=x&protocol=S/bob/********",
         "tok2"},
        {{"zem12://h/launch?param1=a", "b&protocol=S/bob/tok2"}, " zem12://h/launch?param1=a b&protocol=S/bob/********",
         "tok2"},
        // A credential item that goes on into the arguments after the launch URL, which start-up
        // joins to it, is hidden there too.
        {{"prog", "zem12://h/launch?protocol=S/bob/Sess", "ionTail42"},
         " prog zem12://h/launch?protocol=S/bob/******** ********", "ionTail42"},
        // What follows the hidden value in such an argument is shown with the argument before.
        {{"zem12://h/launch?zem_proxy=http://pu:pp", "w@proxy:3128&x", "y"},
         " zem12://h/launch?zem_proxy=http://pu:********@proxy:3128&x ******** y", "w@proxy"},
        {{}, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        expectMasked(maskArgumentsLine(c.arguments), c.expected, c.secret);
    }
}

TEST(Masking, UrlPasswordsAreHiddenInPlainAndEncodedForms)
{
    struct Case {
        MaskCase mask;
        const char* secret;
    };
    const Case cases[] = {
        {{"https://bob:s3cret@site.example:8443/zem", "https://bob:********@site.example:8443/zem"}, "s3cret"},
        {{"http://bob@site.example/", "http://bob@site.example/"}, nullptr},
        {{"http://site.example:8080/a@b:c", "http://site.example:8080/a@b:c"}, nullptr},
        {{"socks5h://pu:pw@p:1080", "socks5h://pu:********@p:1080"}, "pw"},
        {{"http://u:p%40ss@proxy/", "http://u:********@proxy/"}, "ss@"},
        {{"http://u:pa%2Fss@proxy/", "http://u:********@proxy/"}, "ss@"},
        {{"http://u:p@ss@proxy/", "http://u:********@proxy/"}, "ss@"},
        {{"https%3A%2F%2Fbob%3As3cret%40site%2Fzem", "https%3A%2F%2Fbob%3A********%40site%2Fzem"}, "s3cret"},
        {{"https%3a%2f%2fbob%3as3cret%40site", "https%3a%2f%2fbob%3a********%40site"}, "s3cret"},
        {{"https%3A%2F%2Fbob%3Ap%2540ss%40site%2F", "https%3A%2F%2Fbob%3A********%40site%2F"}, "2540ss"},
        {{"a=http://u:p1@h&b=http://v:p2@k", "a=http://u:********@h&b=http://v:********@k"}, "p2"},
        {{"pu:ppw@proxy:3128", "pu:********@proxy:3128"}, "ppw"},
        // A URL inside the user part of an encoded one.
        {{"%3A%2F%2Fa%3Ab%40c%20x://u:p2@h/", "%3A%2F%2Fa%3A********%40c%20x://u:********@h/"}, "p2"},
        {{"proxy:3128", "proxy:3128"}, nullptr},
        {{"", ""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask.text);
        expectMasked(maskUrlPassword(c.mask.text), c.mask.expected, c.secret);
    }
}

// A user part may hold every sub-delimiter: the authority runs to the first "/", "?" or "#", so a
// URL that a query item follows without a "/" reads that item as part of its authority.
TEST(Masking, UrlAuthorityRunsToTheFirstSlashQuestionMarkOrHash)
{
    for (const char delimiter : std::string("&;=+,$!'()*")) {
        const std::string password = std::string("s3cr") + delimiter + "etPassw0rd";
        SCOPED_TRACE(password);
        expectMasked(maskUrlPassword("see http://bob:" + password + "@host.example/x then"),
                     "see http://bob:********@host.example/x then", "etPassw0rd");
        expectMasked(maskUrlPassword("see http%3A%2F%2Fbob%3A" + percentEncoded(password) + "%40host%2Fx then"),
                     "see http%3A%2F%2Fbob%3A********%40host%2Fx then", "etPassw0rd");
    }
    const MaskCase cases[] = {
        {"http://proxy:3128&next=1", "http://proxy:3128&next=1"},
        {"http://u:pw@proxy:3128&next=1", "http://u:********@proxy:3128&next=1"},
        {"http%3A%2F%2Fu%3Apw%40proxy%3A3128&next=1", "http%3A%2F%2Fu%3A********%40proxy%3A3128&next=1"},
        // Without a "/" the "@" of a later item ends the user part, as any URL reader takes it.
        {"http://proxy:3128&mail=bob@example.com/", "http://proxy:********@example.com/"},
        {"http://u:p?q=a@b", "http://u:p?q=a@b"},
        {"http://u:p#a@b", "http://u:p#a@b"},
        {"see http%3A%2F%2Fhost%23frag%3Aword%40x", "see http%3A%2F%2Fhost%23frag%3Aword%40x"},
    };
    for (const MaskCase& c : cases)
        expectMasked(maskUrlPassword(c.text), c.expected, nullptr);
    // In a launch URL the items after the site URL's "&" keep what they hid.
    expectMasked(maskLaunchUrl("zem12://h/launch?zem_suri=http://site:9443&zem_proxy=http://pu:ppw@proxy:3128"
                               "&protocol=S/bob/tok2&next=1"),
                 "zem12://h/launch?zem_suri=http://site:9443&zem_proxy=http://pu:********@proxy:3128"
                 "&protocol=S/bob/********&next=1",
                 "ppw");
}

TEST(Masking, LaunchUrlHidesCredentialItemsAndProxyCredentials)
{
    const std::string head = "zem12://site.example:443/launch?param1=x&";
    const std::string withoutPassword = base64Encode("http://site/zem");
    struct Case {
        MaskCase mask;
        const char* secret;
    };
    const Case cases[] = {
        {{"protocol=S/bob/tok2/tok3/tok4&version=12.5", "protocol=S/bob/********/********/********&version=12.5"},
         "tok"},
        {{"protocol=S/bob/tok2%26version=12.5", "protocol=S/bob/********%26version=12.5"}, "tok2"},
        {{"protocol=S/bob//tok3", "protocol=S/bob//********"}, "tok3"},
        {{"protocol=S/bob/tok2/&version=12.5", "protocol=S/bob/********/&version=12.5"}, "tok2"},
        {{"protocol=S/enc%7BYm9i%7D/enc%7BdG9rMg%3D%3D%7D", "protocol=S/enc%7BYm9i%7D/********"}, "dG9rMg"},
        {{"protocol=S/bob", "protocol=S/bob"}, nullptr},
        {{"zem_proxy=http://pu:ppw@proxy:3128&protocol=S", "zem_proxy=http://pu:********@proxy:3128&protocol=S"},
         "ppw"},
        {{"zemlauncher_proxy=http%3A%2F%2Fpu%3Appw%40proxy%3A3128",
          "zemlauncher_proxy=http%3A%2F%2Fpu%3A********%40proxy%3A3128"},
         "ppw"},
        {{"zem_proxy={pu:ppw@proxy:3128}", "zem_proxy={pu:********@proxy:3128}"}, "ppw"},
        {{"zem_proxy=pu:ppw@proxy:3128", "zem_proxy=pu:********@proxy:3128"}, "ppw"},
        {{"zem_proxy=enc{aHR0cDovL3B1OnBwd0Bwcm94eTozMTI4}", "zem_proxy=enc{********}"}, "aHR0cDovL3B1"},
        {{"zemlauncher_proxy=enc%7BcHU6cHB3QHByb3h5OjMxMjg%3D%7D&protocol=S",
          "zemlauncher_proxy=enc{********}&protocol=S"},
         "cHU6cHB3"},
        {{"zem_proxy=enc{aHR0cDovL3Byb3h5OjMxMjg=}", "zem_proxy=enc{aHR0cDovL3Byb3h5OjMxMjg=}"}, nullptr},
        {{"zem_proxy=enc}x{y", "zem_proxy=enc{********}"}, nullptr},
        {{"zem_proxy=enc{}", "zem_proxy=enc{}"}, nullptr},
        {{"zemlauncher_proxy=encoder:ppw@proxy:3128", "zemlauncher_proxy=encoder:********@proxy:3128"}, "ppw"},
        {{"zem_proxy=NONE", "zem_proxy=NONE"}, nullptr},
        {{"zem_suri=https://bob:s3cret@site/", "zem_suri=https://bob:********@site/"}, "s3cret"},
        {{"zem_suri=enc{" + base64Encode("http://suser:SuriSecret99x@site/zem") + "}&next=1",
          "zem_suri=enc{********}&next=1"},
         "aHR0cDovL3N1c2Vy"},
        {{"zem_suri=enc%7B" + base64Encode("http://suser:SuriSecret99x@site/zem") + "%7D",
          "zem_suri=enc{********}"},
         "aHR0cDovL3N1c2Vy"},
        {{"zem_suri=enc{" + withoutPassword + "}", "zem_suri=enc{" + withoutPassword + "}"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask.text);
        expectMasked(maskLaunchUrl(head + c.mask.text), head + c.mask.expected, c.secret);
    }
}

TEST(Masking, ApiKeyMaskHasAFixedLength)
{
    EXPECT_EQ(maskApiKey("k"), std::string(20, '*'));
    EXPECT_EQ(maskApiKey(std::string(64, 'k')), std::string(20, '*'));
}

TEST(MaskSecrets, EverySecretHiddenInEveryEncoding)
{
    LaunchParams params;
    params.credentials.credentialItem2 = "?>?~~~";
    params.credentials.credentialItem3 = "sid=c00kieValue; lang=en";
    params.credentials.password = "pa/ss+w=rd";
    params.proxy.proxyPassword = "pr@xy pw";
    params.credentials.headerAuthLines = {"X-Sso-Token: t0kenvalue"};
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"POST /zem/api/v1/events/alice/%3F%3E%3F~~~ HTTP/1.1", "POST /zem/api/v1/events/alice/******** HTTP/1.1"},
        {"/events/enc%7BYWxpY2U%3D%7D/enc%7BPz4%2Ffn5%2B%7D", "/events/enc%7BYWxpY2U%3D%7D/enc%7B********%7D"},
        {"chooser/dashboard/p/alice/?>?~~~", "chooser/dashboard/p/alice/********"},
        {"Added cookie sid=\"c00kieValue\" for domain 127.0.0.1", "Added cookie sid=\"********\" for domain 127.0.0.1"},
        // base64 of the password, JSON-escaped, and percent-encoded with lower-case hex.
        {"{\"p\":\"cGEvc3Mrdz1yZA\u003D\u003D\"}", "{\"p\":\"********\"}"},
        {"{\"p\":\"pa\\/ss\\u002bw=rd\"}", "{\"p\":\"********\"}"},
        {"Failed to connect to proxy pr%40xy%20pw", "Failed to connect to proxy ********"},
        // Form-encoded, each blank a "+", wholly or in part.
        {"proxy=pr%40xy+pw&next", "proxy=********&next"},
        {"proxy=pr@xy+pw&next", "proxy=********&next"},
        {"X-Sso-Token: t0kenvalue", "X-Sso-Token: ********"},
        {"Download of https://alice:hunter2@site/zem failed", "Download of https://alice:********@site/zem failed"},
        // The two-letter cookie value "en" only as a whole word.
        {"lang en, then entered", "lang ********, then entered"},
        {"nothing secret", "nothing secret"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskSecrets(params, c.text), c.masked) << c.text;
    EXPECT_EQ(maskSecrets(LaunchParams(), "a/b"), "a/b");
}

namespace {

std::string base64UrlSafe(std::string text)
{
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

std::string withoutPadding(std::string text)
{
    return text.substr(0, text.find('='));
}

std::string hexOf(const std::string& text, const char* digits)
{
    std::string hex;
    for (const char c : text) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

LaunchParams paramsWithPassword()
{
    LaunchParams params;
    params.credentials.userName = "alice";
    params.credentials.password = "Pa55w?rd>~";  // base64 with "+" and "/", so URL-safe differs
    params.credentials.credentialItem4 = "id4";
    return params;
}

}  // namespace

TEST(MaskSecrets, BasicPairBase64AndHexFormsAreHidden)
{
    const LaunchParams params = paramsWithPassword();
    const std::string password = params.credentials.password;
    const std::string pair = "alice:" + password;
    ASSERT_NE(base64Encode(password), base64UrlSafe(base64Encode(password)));
    struct Case {
        const char* name;
        std::string form;
    } cases[] = {
        {"Basic header", base64Encode(pair)},
        {"Basic pair URL-safe", base64UrlSafe(base64Encode(pair))},
        {"Basic pair unpadded", withoutPadding(base64Encode(pair))},
        {"standard", base64Encode(password)},
        {"URL-safe", base64UrlSafe(base64Encode(password))},
        {"URL-safe unpadded", withoutPadding(base64UrlSafe(base64Encode(password)))},
        {"percent-encoded base64", percentEncoded(base64Encode(password))},
        {"lower hex", hexOf(password, "0123456789abcdef")},
        {"upper hex", hexOf(password, "0123456789ABCDEF")},
        {"percent-encoded, lower-case digits", "Pa55w%3frd%3e~"},
        {"JSON-escaped", "Pa55w\\u003Frd\\u003e\\u007E"},
        {"another case", "pA55W?RD>~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(maskSecrets(params, "<" + c.form + ">"), "<********>") << c.form;
        // A stray "%" or "\\" in front, which a decoding reading would take with the first
        // characters of the form.
        for (const char* stray : {"%", "\\"}) {
            const std::string masked = maskSecrets(params, stray + c.form);
            EXPECT_EQ(masked.find(c.form), std::string::npos) << masked;
            EXPECT_EQ(masked.find("********"), masked.size() - 8) << masked;
        }
    }
}

TEST(MaskSecrets, PasswordInsideLongerBase64TextIsHiddenAtEveryOffset)
{
    const LaunchParams params = paramsWithPassword();
    for (const std::string prefix : {"", "{", "{\"", "{\"p"}) {
        const std::string json = prefix + "\"pw\":\"" + params.credentials.password + "\",\"n\":1}";
        for (const std::string& encoded : {base64Encode(json), base64UrlSafe(base64Encode(json))}) {
            SCOPED_TRACE(encoded);
            const std::string masked = maskSecrets(params, encoded);
            // Only the characters that carry the password go: the text before it stays.
            EXPECT_EQ(masked.substr(0, 8), encoded.substr(0, 8));
            EXPECT_NE(masked.find("********"), std::string::npos) << masked;
        }
    }
}

TEST(MaskSecrets, ShortItemsAreHiddenOnlyAsWholeWordsInEveryForm)
{
    const LaunchParams params = paramsWithPassword();
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"item id4 and id4x", "item ******** and id4x"},
        {"hex 696434 and 696434ff", "hex ******** and 696434ff"},
        {"b64 aWQ0 and aWQ0aWQ0", "b64 ******** and aWQ0aWQ0"},
        {"encoded %69d4/", "encoded ********/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskSecrets(params, c.text), c.masked) << c.text;
}

TEST(MaskSecrets, ManyUrlsAndOverlappingSecretsEachMaskedOnce)
{
    LaunchParams params;
    params.credentials.password = "abcabc";
    params.credentials.credentialItem2 = "cabcab";
    std::string text;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        text += "x://u:p" + std::to_string(i) + "@h/ %3A%2F%2Fv%3Aq%40k ";
        expected += "x://u:********@h/ %3A%2F%2Fv%3A********%40k ";
    }
    EXPECT_EQ(maskSecrets(params, text), expected);
    // Forms that overlap or touch run together into one mask, and nothing of them stays.
    EXPECT_EQ(maskSecrets(params, "[abcabcabcab]"), "[********]");
    EXPECT_EQ(maskSecrets(params, "[abcabc-cabcab]"), "[********-********]");
}

TEST(MaskSecrets, NonAsciiSecretsAreHiddenWhereJsonWritesTheirCharactersAsEscapes)
{
    LaunchParams params;
    params.credentials.password = "p\xc3\xa4ssw\xe2\x82\xacrt\xf0\x9f\x98\x80";  // "pässw€rt" and an emoji
    const char* const texts[] = {
        // How encoders that write ASCII only echo it: every character outside ASCII escaped,
        // the emoji as a surrogate pair.
        "{\"m\":\"p\\u00e4ssw\\u20acrt\\ud83d\\ude00\"}",
        "{\"m\":\"p\\u00E4ssw\\u20ACrt\\uD83D\\uDE00\"}",
        "{\"m\":\"p\\u00e4ssw\xe2\x82\xacrt\xf0\x9f\x98\x80\"}",
        "{\"m\":\"\\u0070\\u00e4ssw\\u20acrt\\ud83d\\ude00\"}",
    };
    for (const char* text : texts)
        EXPECT_EQ(maskSecrets(params, text), "{\"m\":\"********\"}") << text;
    // A surrogate half alone writes no character: the text around it is read as it stands.
    EXPECT_EQ(maskSecrets(params, "\\ud83d\\u0041 \\ude00"), "\\ud83d\\u0041 \\ude00");
}

// A secret far longer than what the search keeps of it: every form still hidden, whole, cut
// short by the end of a text, or cut in two at any place (as trace blocks are).
TEST(MaskSecrets, LongSecretIsHiddenInEveryFormAndAcrossEveryCut)
{
    const std::string item =
        pseudoRandomText("", 30000, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/ ", 1);
    LaunchParams params;
    params.credentials.credentialItem2 = item;
    std::string hex;
    for (const char c : item)
        appendFormat(hex, "%02X", static_cast<unsigned char>(c));
    std::string formEncoded = item;
    std::replace(formEncoded.begin(), formEncoded.end(), ' ', '+');
    std::string urlSafe = base64Encode("xy" + item);
    std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
    std::string jsonSlash = base64Encode(item);
    replaceAll(jsonSlash, "/", "\\/");
    for (const std::string& form : {item, percentEncoded(item), hex, formEncoded, base64Encode(item),
                                    base64Encode("x" + item), percentEncoded(base64Encode("x" + item)), urlSafe,
                                    jsonSlash}) {
        SCOPED_TRACE(form.substr(0, 20));
        const std::string text = "before " + form + " after";
        const std::string masked = maskSecrets(params, text);
        EXPECT_EQ(masked.find(form.substr(40, 200)), std::string::npos) << masked.substr(0, 300);
        EXPECT_EQ(masked.substr(0, 7), "before ");
        EXPECT_EQ(masked.substr(masked.size() - 6), " after");
        for (const size_t cut : {size_t{9}, size_t{1030}, size_t{13000}, text.size() - 9}) {
            const std::string first = text.substr(0, cut);
            const std::string pieced =
                maskSecretsContinuing(params, "", first) + maskSecretsContinuing(params, first, text.substr(cut));
            for (size_t at = 0; at + 16 <= form.size(); at += 997)
                EXPECT_EQ(pieced.find(form.substr(at, 16)), std::string::npos) << "cut " << cut << " at " << at;
        }
    }
}

// What a text carries into the next one: its end, and for a launch-URL value that runs on, the key
// and a stand-in for each item before that end, whose cut never falls inside a "%2F".
TEST(CarriedText, KeepsTheEndAndTheItemPlacesOfAValueThatRunsOn)
{
    const LaunchParams params;
    const std::string value = "protocol%3DS%2Fuser%2FIt3m2";
    const struct {
        size_t keep;
        std::string carried;
    } cases[] = {
        {30, value},
        {8, "protocol%3Da/%2FIt3m2"},
        {7, "protocol%3Da/%2FIt3m2"},
        {6, "protocol%3Da/%2FIt3m2"},
        {5, "protocol%3Da/a/It3m2"},
        {2, "protocol%3Da/a/m2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(carriedText(params, value, c.keep), c.carried) << c.keep;
    // Ended, the value needs nothing carried.
    EXPECT_EQ(carriedText(params, value + "&x=1", 4), "&x=1");
}

// A launch URL may bring any number of cookies. Past so many bytes of short forms (230 values of
// 1 KiB go past them), the values left are found by their heads and stay hidden in every form;
// past what the search may hold at all, every text is hidden whole.
TEST(MaskSecrets, ManyCookiesStayHiddenWithinBoundsOrHideTheTextWhole)
{
    const auto cookies = [](size_t count) {
        std::string list;
        for (size_t i = 0; i < count; ++i)
            list += "c" + std::to_string(i) + "=" + std::to_string(i * 7919) + std::string(1000, 'v') + "; ";
        return list;
    };
    LaunchParams params;
    params.credentials.credentialItem3 = cookies(230);
    for (const size_t i : {size_t{0}, size_t{229}}) {
        const std::string value = std::to_string(i * 7919) + std::string(1000, 'v');
        for (const std::string& form : {value, base64Encode(value), hexOf(value, "0123456789abcdef"),
                                        percentEncoded(base64Encode("x" + value))}) {
            // An encoded form may keep a few characters that its neighbours write as well.
            const std::string masked = maskSecrets(params, "a " + form + " b");
            EXPECT_LT(masked.size(), 24u) << i << " " << masked;
            EXPECT_EQ(masked.substr(0, 2) + masked.substr(masked.size() - 2), "a  b") << masked;
        }
    }
    params.credentials.credentialItem3 = cookies(1000);
    EXPECT_EQ(maskSecrets(params, "any text"), "********");
}

// A long secret is found by the first 64 bytes of its forms: a text that holds no more of it
// than those is hidden all the same.
TEST(MaskSecrets, TheHeadAloneOfALongSecretIsHidden)
{
    const std::string password = pseudoRandomText("", 2000, "abcdefghijklmnopqrstuvwxyz0123456789", 5);
    LaunchParams params;
    params.credentials.password = password;
    for (const std::string& head : {password.substr(0, 64), base64Encode(password).substr(0, 64)})
        EXPECT_EQ(maskSecrets(params, "a " + head + " b"), "a ******** b") << head;
}

// Past the bytes of short forms the search may hold, an item longer than a head is found by its
// heads; one not longer than that cannot be, and every text is hidden whole, line by line.
TEST(MaskSecrets, PastTheShortFormsAnItemIsFoundByItsHeadsOnlyWhenLongerThanOne)
{
    std::string cookies;
    for (size_t i = 0; i < 230; ++i)
        cookies += "c" + std::to_string(i) + "=" + std::to_string(i * 7919) + std::string(1000, 'v') + "; ";
    LaunchParams params;
    params.credentials.credentialItem3 = cookies + std::string(65, 'k');
    EXPECT_EQ(maskSecrets(params, "any " + std::string(65, 'k') + " text"), "any ******** text");
    params.credentials.credentialItem3 = cookies + std::string(64, 'k');
    EXPECT_EQ(maskSecrets(params, "any text\r\nnext\n\nlast"), "********\r\n********\n\n********");
    EXPECT_TRUE(secretsBeyondBounds(params));
}

// A URL from the site or a proxy setting may quote a secret that holds ":" and "@", which its
// own rules would read as a user part and cut: the secret is hidden whole first.
TEST(Masking, UrlsQuotingASecretWithUrlSeparatorsHideItWhole)
{
    LaunchParams params;
    params.credentials.password = "Qw:er@Ty7890uiop";
    const std::string shownLaunchUrl = maskLaunchUrl(params, "zem12://Qw:er@Ty7890uiop/launch?protocol=S/u/It3m");
    const std::string shownProxy = maskSecrets(params, "Qw:er@Ty7890uiop@proxy:8080");
    EXPECT_EQ(shownLaunchUrl, "zem12://********/launch?protocol=S/u/********");
    EXPECT_EQ(shownProxy, "********@proxy:8080");
}

// The site URL's user part is a secret of the run like a proxy's: its password, as libcurl sends it,
// and the Basic pair, in every form, also inside the base64 of the whole URL a launch URL wraps.
TEST(MaskSecrets, SiteUrlPasswordIsASecretOfTheRun)
{
    LaunchParams params;
    params.site.siteUrl = "http://suser:Sur%21Secret99x@host/zem";
    const std::string password = "Sur!Secret99x";
    const std::string wrapped = base64Encode("http://suser:" + password + "@host/zem");
    for (const std::string& form : {password, percentEncoded(password), base64Encode(password),
                                    base64Encode("suser:" + password)})
        EXPECT_EQ(maskSecrets(params, "<" + form + ">"), "<********>") << form;
    const std::string masked = maskSecrets(params, "enc{" + wrapped + "}");
    EXPECT_EQ(masked.substr(0, 12), "enc{" + wrapped.substr(0, 8)) << masked;
    EXPECT_NE(masked.find("********"), std::string::npos) << masked;
    // A new site URL is a new secret.
    params.site.siteUrl = "http://suser:N3wSecret77@host/zem";
    EXPECT_EQ(maskSecrets(params, "N3wSecret77 suser:N3wSecret77"), "******** ********");
    // libcurl sends the bytes past ASCII as they stand, and decodes the escaped ones.
    params.site.siteUrl = "http://s\xC3\xBCser:p%C3%A4ss\xC3\xB6rd@host/zem";
    EXPECT_EQ(maskSecrets(params, "[p\xC3\xA4ss\xC3\xB6rd] [s\xC3\xBCser:p\xC3\xA4ss\xC3\xB6rd]"),
              "[********] [********]");
}

// The client's proxy is handed on, not used by the launcher, yet its password is as much a secret
// of the run as the launcher proxy's: from the launch URL (decoded from "enc{...}" already), from
// "-proxyurl", and from the environment the client inherits.
TEST(MaskSecrets, ClientProxyPasswordIsASecretOfTheRun)
{
    const std::string password = "PrOxy!Pass881";
    const std::string written = "PrOxy%21Pass881";
    struct Case {
        const char* name;
        std::string launchUrlValue;
        std::string commandLineValue;
        std::string environmentProxy;
        std::string environmentCredentials;
    } cases[] = {
        {"launch URL", "http://puser:" + written + "@proxy:3128/", "", "", ""},
        {"launch URL, no scheme", "puser:" + written + "@proxy:3128", "", "", ""},
        {"launch URL, percent-encoded whole", "http%3A%2F%2Fpuser%3APrOxy%2521Pass881%40proxy%3A3128", "", "", ""},
        {"-proxyurl", "", "socks5://puser:" + written + "@proxy:1080", "", ""},
        {"ZEM_PROXY", "", "", "http://puser:" + written + "@proxy:3128", ""},
        {"ZEM_PROXY_CRED", "", "", "", "puser:" + password},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchParams params;
        params.launch.clientProxy = c.launchUrlValue;
        params.launch.clientProxyOverride = c.commandLineValue;
        setenv("ZEM_PROXY", c.environmentProxy.c_str(), 1);
        setenv("ZEM_PROXY_CRED", c.environmentCredentials.c_str(), 1);
        // Quoted the way no URL rule reads it: alone, as the Basic pair, and in base64.
        const std::string quoted = "[" + password + "] [" + written + "] [puser:" + password + "] [" +
                                   base64Encode("puser:" + password) + "]";
        EXPECT_EQ(maskSecrets(params, quoted), "[********] [********] [********] [********]");
    }
}

namespace {

std::vector<std::string> alphanumericKeys(size_t count, size_t length, unsigned seed)
{
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i)
        keys.push_back(pseudoRandomText("", length, "abcdefghijklmnopqrstuvwxyz0123456789", seed + unsigned(i)));
    return keys;
}

std::string repeatedAbc(size_t length)
{
    std::string text;
    while (text.size() < length)
        text += "abc"[text.size() % 3];
    return text;
}

}  // namespace

// Items that fill the bytes of short forms exactly stay within them: 441 keys of 1000 bytes and one
// of 134 make exactly 8 MiB of forms, so a short key after them is still searched for; a key of one
// byte more puts it past what the search may hold.
TEST(MaskSecrets, ShortFormsThatReachTheirBudgetExactlyStayWithinIt)
{
    for (const bool oneMore : {false, true}) {
        SCOPED_TRACE(oneMore);
        LaunchParams params;
        params.credentials.apiKeys.assign(441, repeatedAbc(1000));
        params.credentials.apiKeys.push_back(repeatedAbc(134));
        if (oneMore)
            params.credentials.apiKeys.push_back("x");
        params.credentials.apiKeys.push_back("late-key-9");
        EXPECT_EQ(secretsBeyondBounds(params), oneMore);
        EXPECT_EQ(maskSecrets(params, "a late-key-9 b"), oneMore ? "********" : "a ******** b");
    }
}

// Long items that make exactly as many long forms as the search may follow stay within it (an item
// of 1026 alphanumeric bytes makes 14, one of 1025 bytes 15), one more item goes past; an item of
// exactly 1024 bytes is still a short one, so 73 of them make no long forms at all.
TEST(MaskSecrets, LongFormsThatReachTheirBudgetExactlyStayWithinIt)
{
    LaunchParams params;
    params.credentials.apiKeys = alphanumericKeys(11, 1026, 100);
    const std::vector<std::string> longer = alphanumericKeys(59, 1025, 200);
    params.credentials.apiKeys.insert(params.credentials.apiKeys.end(), longer.begin(), longer.end() - 1);
    EXPECT_FALSE(secretsBeyondBounds(params));
    EXPECT_EQ(maskSecrets(params, "a " + longer[57] + " b"), "a ******** b");
    params.credentials.apiKeys.push_back(longer.back());
    EXPECT_TRUE(secretsBeyondBounds(params));

    params.credentials.apiKeys = alphanumericKeys(73, 1024, 300);
    EXPECT_FALSE(secretsBeyondBounds(params));
    EXPECT_EQ(maskSecrets(params, "a " + params.credentials.apiKeys[72] + " b"), "a ******** b");
    params.credentials.apiKeys = alphanumericKeys(73, 1025, 300);
    EXPECT_TRUE(secretsBeyondBounds(params));
}
