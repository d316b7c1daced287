/*
 * Asks the desktop's proxy configuration which proxy serves a URL, through libproxy opened with
 * dlopen on first use. libproxy() finds the library once and keeps its three entry points in a
 * function-local static. askDesktopProxy makes a factory, queries it while the proxy variables are
 * back in place, and hands the returned list to firstAnswer, which keeps the first entry and frees
 * the whole list.
 */
#include "server/systemproxy.h"

#include <cstdlib>
#include <dlfcn.h>

#include "core/environment.h"

namespace {

using FactoryNew = void* (*)();
using FactoryGetProxies = char** (*)(void*, const char*);
using FactoryFree = void (*)(void*);

constexpr size_t kAnswerLimit = 1023;

struct Libproxy {
    bool tried = false;
    FactoryNew factoryNew = nullptr;
    FactoryGetProxies getProxies = nullptr;
    FactoryFree factoryFree = nullptr;
};

// The library stays loaded for the rest of the process.
const Libproxy& libproxy()
{
    static Libproxy library;
    if (library.tried)
        return library;
    // Set before any dlopen, so a search that found nothing is not repeated: later calls return
    // the empty record at once.
    library.tried = true;
    // The first name that opens wins. A library without px_proxy_factory_free still serves, since
    // askDesktopProxy calls it only when present.
    for (const char* name : {"libproxy.so", "libproxy.so.0", "libproxy.so.1"}) {
        void* handle = dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
        if (handle == nullptr)
            continue;
        library.factoryNew = reinterpret_cast<FactoryNew>(dlsym(handle, "px_proxy_factory_new"));
        library.getProxies = reinterpret_cast<FactoryGetProxies>(dlsym(handle, "px_proxy_factory_get_proxies"));
        library.factoryFree = reinterpret_cast<FactoryFree>(dlsym(handle, "px_proxy_factory_free"));
        break;
    }
    return library;
}

std::string firstAnswer(char** proxies)
{
    std::string answer;
    if (proxies[0] != nullptr) {
        answer = std::string(proxies[0]).substr(0, kAnswerLimit);
        // Only the last blank is replaced: an entry "a b" reads "a:b", and an entry with two
        // blanks keeps its first.
        const size_t blank = answer.rfind(' ');
        if (blank != std::string::npos)
            answer[blank] = ':';
    }
    // Every entry and then the array itself are freed, whether or not an answer was kept, so
    // `proxies` must not be touched after this call.
    for (char** entry = proxies; *entry != nullptr; ++entry)
        free(*entry);
    free(proxies);
    return answer;
}

}  // namespace

bool askDesktopProxy(const std::string& url, std::string& answer)
{
    const Libproxy& library = libproxy();
    if (library.factoryNew == nullptr || library.getProxies == nullptr)
        return false;
    bool answered = false;
    // Outside GNOME and KDE the settings are the proxy variables that start-up moved aside.
    withProxyVariablesBack([&] {
        void* factory = library.factoryNew();
        if (factory == nullptr)
            return;
        char** proxies = library.getProxies(factory, url.c_str());
        if (proxies != nullptr) {
            answer = firstAnswer(proxies);
            // An empty list or an empty first entry counts as no answer.
            answered = !answer.empty();
        }
        if (library.factoryFree != nullptr)
            library.factoryFree(factory);
    });
    return answered;
}
