// Times the log's masking of large site texts full of "://" (and a launch URL full of
// "protocol="), beside a plain copy and lower-casing of the same text as the yardstick.
// Usage: maskingbench [rounds]; prints one line per text size with both times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/launchparams.h"
#include "core/masking.h"
#include "core/texthelpers.h"

namespace {

double medianSeconds(int rounds, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string repeatedTo(const std::string& piece, size_t size)
{
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    text.resize(size);
    return text;
}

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

void report(const char* name, size_t size, double masked, double yardstick)
{
    printf("%-34s %8zu KiB  %9.4f s  copy+lower %9.4f s  ratio %7.1f\n", name, size / 1024, masked, yardstick,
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
    return 0;
}
