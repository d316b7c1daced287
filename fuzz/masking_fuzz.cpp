// The masking functions over any text, and two properties: a secret put where the launcher
// hides secrets (secret options, URL passwords, credential items, proxy and site URL values, plain,
// percent-encoded or base64) leaves no more copies of itself in the masked text, in any of
// those forms, than the same text with a neutral stand-in of the same length; and a secret of
// the run written into any text in any of its forms is gone from the masked text, also when the
// text is masked in two pieces cut anywhere, as the blocks of a transfer are.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/encoding.h"
#include "core/launchparams.h"
#include "core/masking.h"
#include "fuzzsupport.h"

namespace {

std::string keepOnly(const std::string& text, const char* extra)
{
    std::string kept;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && strchr(extra, c) != nullptr))
            kept.push_back(c);
    }
    return kept;
}

std::string percentEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

struct Names {
    std::string user;
    std::string host;
};

// The texts that carry `secret` in a URL alone, where it may also hold "&", masked as the log
// shows them.
std::vector<std::string> maskedUrls(const std::string& secret, const Names& names)
{
    const std::string userInfo = names.user + ":" + secret + "@" + names.host;
    return {maskArgumentsLine({"zemlauncher", "-url", "https://" + userInfo + "/x"}),
            maskUrlPassword("https%3A%2F%2F" + names.user + "%3A" + percentEncoded(secret) + "%40" + names.host +
                            "%2Fx"),
            maskUrlPassword("socks5://" + userInfo + ":1080&next=1")};
}

// Every text that carries `secret` where it must be hidden, masked as the log shows it.
std::vector<std::string> maskedTexts(const std::string& secret, const Names& names)
{
    const std::string& u = names.user;
    const std::string& h = names.host;
    const std::string userInfo = u + ":" + secret + "@" + h;
    const std::string launch = "zem12://" + h + "/launch?";
    std::vector<std::string> masked = maskedUrls(secret, names);
    for (const char* option : {"-password", "-keyauth", "-headerauth", "-proxyheaderauth", "-PASSWORD"})
        masked.push_back(maskArgumentsLine({"zemlauncher", "-action", "launch", option, secret}));
    masked.push_back(maskLaunchUrl(launch + "protocol=S/" + u + "/" + secret + "/" + secret + "/" + secret + "&param1=x"));
    masked.push_back(maskLaunchUrl(launch + "x=1%26protocol=S/" + u + "/" + secret + "%26param1=x"));
    masked.push_back(maskLaunchUrl(launch + "zem_proxy=http://" + userInfo + ":8080&protocol=S"));
    masked.push_back(maskLaunchUrl(launch + "zemlauncher_proxy=" + userInfo + ":3128"));
    masked.push_back(maskLaunchUrl(launch + "zem_proxy=enc{" + base64Encode("http://" + userInfo + ":1") + "}"));
    masked.push_back(maskLaunchUrl(launch + "ZEM_PROXY=enc%7B" + base64Encode(userInfo) + "%7D&a=b"));
    masked.push_back(maskLaunchUrl(launch + "zem_suri=http://" + userInfo + "/zem&protocol=S"));
    masked.push_back(maskLaunchUrl(launch + "zem_suri=enc%7B" + base64Encode("http://" + userInfo + ":1") + "%7D"));
    masked.push_back(maskHeaderLine("X-Token: " + secret));
    masked.push_back(maskCredentialPair(u + ":" + secret));
    masked.push_back(maskApiKey(secret));
    return masked;
}

// The forms in which `secret` could survive in the texts above.
std::vector<std::string> formsOf(const std::string& secret, const Names& names)
{
    const std::string userInfo = names.user + ":" + secret + "@" + names.host;
    return {secret, percentEncoded(secret), base64Encode("http://" + userInfo + ":1"), base64Encode(userInfo)};
}

// `secret` in the texts that `maskedIn` makes leaves no more copies of its forms than a neutral
// stand-in of its length.
void checkNoSecretSurvivesIn(const std::string& secret, const Names& names,
                             std::vector<std::string> (*maskedIn)(const std::string&, const Names&))
{
    if (secret.size() < 6)
        return;
    const std::string neutral(secret.size(), '\x01');
    const std::vector<std::string> withSecret = maskedIn(secret, names);
    const std::vector<std::string> withNeutral = maskedIn(neutral, names);
    for (const std::string& form : formsOf(secret, names)) {
        for (size_t i = 0; i < withSecret.size(); ++i) {
            if (countOf(withSecret[i], form) > countOf(withNeutral[i], form)) {
                fprintf(stderr, "secret survives in text %zu: %s\n", i, withSecret[i].c_str());
                abort();
            }
        }
    }
}

void checkNoSecretSurvives(const std::vector<std::string>& pieces)
{
    const Names names{keepOnly(pieces.size() > 1 ? pieces[1] : "", "._-"),
                      keepOnly(pieces.size() > 2 ? pieces[2] : "", ".-")};
    // Characters that may stand in a password without ending the URL part that holds it; a
    // launch URL's values end at "&", a URL's user part does not.
    checkNoSecretSurvivesIn(keepOnly(pieces[0], "._~!$'()*+,;=-"), names, maskedTexts);
    checkNoSecretSurvivesIn(keepOnly(pieces[0], "._~!$'()*+,;=-&"), names, maskedUrls);
}

std::string hexOf(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (const unsigned char c : text) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

// The run's password and user, and a text around them, all from the input.
void checkRunSecretsAreGone(const std::vector<std::string>& pieces)
{
    if (pieces.size() < 5)
        return;
    const std::string& password = pieces[0];
    // A password of "*" would be what the mask itself writes; a short one counts only as a word.
    if (password.size() < 4 || password.find('*') != std::string::npos)
        return;
    LaunchParams params;
    params.credentials.password = password;
    params.credentials.userName = pieces[1];
    const std::string pair = pieces[1] + ":" + password;
    for (const std::string& form : {password, percentEncoded(password), base64Encode(password), hexOf(password),
                                    base64Encode(pair)}) {
        const std::string text = pieces[2] + form + pieces[3];
        const std::string masked = maskSecrets(params, text);
        const size_t cut = pieces[4].size() % (text.size() + 1);
        const std::string first = text.substr(0, cut);
        const std::string pieced = maskSecretsContinuing(params, "", first) +
                                   maskSecretsContinuing(params, first, text.substr(cut));
        for (const std::string* shown : {&masked, &pieced}) {
            if (shown->find(form) != std::string::npos || shown->find(password) != std::string::npos) {
                fprintf(stderr, "secret %s survives as %s in: %s\n", password.c_str(), form.c_str(), shown->c_str());
                abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = inputText(data, size);
    maskUrlPassword(text);
    maskLaunchUrl(text);
    maskHeaderLine(text);
    maskCredentialPair(text);
    const std::vector<std::string> pieces = splitAtNul(text);
    maskArguments(pieces);
    checkNoSecretSurvives(pieces);
    checkRunSecretsAreGone(pieces);
    return 0;
}
