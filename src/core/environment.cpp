/*
 * Reads and writes environment variables under both letter cases, expands %NAME% references, finds
 * the home folder and parks the variables that steer the HTTP library. setEnv writes to the name
 * as given and to its lowercase form, and getEnv tries the uppercase form, then the lowercase one.
 * moveTransferVariablesAside copies each set variable to its name plus kSavedSuffix and clears it.
 * withProxyVariablesBack later restores only the desktop proxy variables for one callback and
 * clears them again, so it finds nothing to restore unless the move has run.
 */
#include "core/environment.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "core/texthelpers.h"

namespace {

// A value longer than this many bytes is not substituted; the variable's name is written instead.
constexpr size_t kMaxExpandedValue = 8192;

const char kSavedSuffix[] = "_ZEMSAVED";
const char* const kTransferVariables[] = {
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "CURL_SSL_BACKEND",
    "SSLKEYLOGFILE", "SSL_DIR", "NTLMUSER", "LOGNAME",
};
// Those of them that the desktop's proxy settings (libproxy's environment source) read.
const char* const kDesktopProxyVariables[] = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"};

// Variable names change case in ASCII only: GTK's start-up switches the C library to the
// user's locale, and under a Turkish one toupper('i') and tolower('I') leave the letter alone.
std::string asciiCase(std::string text, bool upper)
{
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::string getEnvironmentString(const char* name)
{
    return makeString(getenv(name));
}

void setEnv(const std::string& name, const std::string& value)
{
    const std::string lower = asciiCase(name, false);
    // An empty value removes the uppercase and lowercase names, so an empty value can't be stored;
    // a set value goes to the name as given and to its lowercase form.
    if (value.empty()) {
        unsetenv(asciiCase(name, true).c_str());
        unsetenv(lower.c_str());
        return;
    }
    setenv(name.c_str(), value.c_str(), 1);
    setenv(lower.c_str(), value.c_str(), 1);
}

std::string getEnv(const std::string& name)
{
    const char* value = getenv(asciiCase(name, true).c_str());
    if (value == nullptr)
        value = getenv(asciiCase(name, false).c_str());
    return makeString(value);
}

std::string expandEnvironmentVariables(const char* text)
{
    const std::string source = makeString(text);
    std::string result;
    size_t position = 0;
    // A loop, not a call for each pair: that copied the rest of the text at every pair.
    for (;;) {
        // With HOME=/h, "a%HOME%b" gives "a/hb", and "%%" gives "%". With X unset, "%X%%" gives
        // "X%", because the trailing lone "%" is copied as it is.
        const size_t first = source.find('%', position);
        const size_t second = first == std::string::npos ? first : source.find('%', first + 1);
        if (second == std::string::npos)
            return result.append(source, position, std::string::npos);
        result.append(source, position, first - position);
        const std::string name = source.substr(first + 1, second - first - 1);
        if (name.empty())
            result += '%';
        else if (const char* value = getenv(name.c_str()); value != nullptr && strlen(value) <= kMaxExpandedValue)
            result += value;
        else
            result += name;
        position = second + 1;
    }
}

std::string passwordEntryHome()
{
    const struct passwd* entry = getpwuid(getuid());
    return entry == nullptr ? std::string() : makeString(entry->pw_dir);
}

std::string homeFolderFrom(const std::string& home)
{
    // An empty HOME falls back to the password entry, and an empty result gets no slash.
    std::string folder = home.empty() ? passwordEntryHome() : home;
    if (!folder.empty())
        addTrailingSlash(folder);
    return folder;
}

std::string homeDir()
{
    return homeFolderFrom(getEnv("HOME"));
}

void moveTransferVariablesAside()
{
    for (const char* name : kTransferVariables) {
        const std::string value = getEnv(name);
        if (value.empty())
            continue;
        setEnv(std::string(name) + kSavedSuffix, value);
        setEnv(name, "");
    }
}

void withProxyVariablesBack(const std::function<void()>& use)
{
    std::vector<std::string> putBack;
    for (const char* name : kDesktopProxyVariables) {
        const std::string saved = getEnv(std::string(name) + kSavedSuffix);
        // The variable is skipped when nothing was saved or when the name is set again now; such a
        // current value is neither replaced nor cleared afterwards.
        if (saved.empty() || !getEnv(name).empty())
            continue;
        setEnv(name, saved);
        putBack.emplace_back(name);
    }
    use();
    // Only the names put back are cleared; the _ZEMSAVED copies stay for later calls.
    for (const std::string& name : putBack)
        setEnv(name, "");
}
