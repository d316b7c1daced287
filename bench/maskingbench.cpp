// Times the log's masking of large site texts full of "://" (and a launch URL full of
// "protocol="), of a text that repeats a long cookie value whose shorter ends are cookie values
// too, and of a launch reply that carries a credential item as long as itself, each beside a
// plain copy and lower-casing of the same text as the yardstick.
// Usage: maskingbench [rounds]; prints one line per text size with both times and their ratio.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "benchtiming.h"
#include "core/launchparams.h"
#include "core/masking.h"
#include "core/texthelpers.h"

namespace {

// A run with every kind of secret set, so every form is searched for.
LaunchParams paramsWithSecrets()
{
    LaunchParams params;
    params.credentials.userName = "alice";
    params.credentials.password = "Pa55word!";
    params.credentials.credentialItem2 = "item-two-secret";
    params.credentials.credentialItem3 = "sid=c00kieValue; lang=en";
    params.credentials.credentialItem4 = "item4/session+id";
    params.proxy.proxyUser = "pu";
    params.proxy.proxyPassword = "pr@xy pw";
    params.credentials.headerAuthLines = {"X-Sso-Token: t0kenvalue"};
    return params;
}

// 480 cookies, each value one letter longer than the one before: inside a run of that letter, a
// value ends at every byte with all the shorter ones.
constexpr size_t kNestedValues = 480;

LaunchParams paramsWithNestedCookies(const std::string& longest)
{
    LaunchParams params = paramsWithSecrets();
    std::string cookies;
    for (size_t length = 1; length <= kNestedValues; ++length)
        cookies += "c" + std::to_string(length) + "=" + longest.substr(0, length) + "; ";
    params.credentials.credentialItem3 = cookies;
    return params;
}

void report(const char* name, size_t size, double masked, double yardstick)
{
    printf("%-46s %8zu KiB  %9.4f s  copy+lower %9.4f s  ratio %7.1f\n", name, size / 1024, masked, yardstick,
           yardstick > 0 ? masked / yardstick : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const LaunchParams params = paramsWithSecrets();
    for (const size_t size : {64u << 10, 256u << 10, 1u << 20}) {
        const std::string site = repeatedTo("x://h/%3A%2F%2Fu:p@h ", size);
        const std::string launch = "zem12://h/launch?" + repeatedTo("protocol=S/u/i2&zem_proxy=enc{x}&", size);
        std::string sink;
        const double yardstick = medianSeconds(rounds, [&] { sink = toLower(std::string(site)); });
        report("log masking, site text of \"://\"", size,
               medianSeconds(rounds, [&] { sink = maskSecrets(params, site); }), yardstick);
        report("launch URL masking, \"protocol=\"", size,
               medianSeconds(rounds, [&] { sink = maskLaunchUrl(launch); }), yardstick);
    }
    const std::string longest(kNestedValues, 'z');
    const LaunchParams nested = paramsWithNestedCookies(longest);
    // Learnt once, as a run learns its secrets once.
    maskSecrets(nested, "");
    for (const size_t size : {1u << 20, 4u << 20}) {
        const std::string text = repeatedTo(longest + " ", size);
        std::string sink;
        const double yardstick = medianSeconds(rounds, [&] { sink = toLower(std::string(text)); });
        report("log masking, 480 nested cookie values", size,
               medianSeconds(rounds, [&] { sink = maskSecrets(nested, text); }), yardstick);
    }
    // Each round with an item of its own, so the masking learns the item's forms every time.
    for (const size_t size : {1u << 20, 4u << 20}) {
        std::vector<LaunchParams> runs(static_cast<size_t>(rounds), paramsWithSecrets());
        for (size_t i = 0; i < runs.size(); ++i)
            runs[i].credentials.credentialItem2 = tokenText(size, static_cast<unsigned>(i));
        const std::string reply = "{\"launchUrl\":\"zem12://h/launch?protocol=S/alice/" +
                                  runs[0].credentials.credentialItem2 + "/x/y\"}";
        std::string sink;
        const double yardstick = medianSeconds(rounds, [&] { sink = toLower(std::string(reply)); });
        size_t round = 0;
        report("launch reply masking, credential item as long", size,
               medianSeconds(rounds, [&] { sink = maskSecrets(runs[round++], reply); }), yardstick);
    }
    return 0;
}
