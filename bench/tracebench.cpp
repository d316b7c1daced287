// Times the trace of a long reply traced in the blocks libcurl hands over, beside a plain copy and
// lower-casing of the reply: a run that knows a long secret, a reply whose launch-URL value runs
// on through every block, and a reply that echoes a long secret of the run. Also times learning
// many cookie values of 1 KiB each, with the peak memory that took, and masking a line after that.
// Usage: tracebench [rounds]; prints one line per case with both times and their ratio.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchtiming.h"
#include "core/launchparams.h"
#include "core/masking.h"
#include "core/texthelpers.h"
#include "server/debugtrace.h"
#include "server/transfer.h"

namespace {

constexpr size_t kBlock = 16 << 10;

// The reply traced block by block, as one transfer's data coming in.
void traceReply(const LaunchParams& params, const std::string& reply)
{
    TraceState trace;
    trace.params = &params;
    for (size_t offset = 0; offset < reply.size(); offset += kBlock)
        traceText(trace, CURLINFO_DATA_IN, reply.substr(offset, kBlock));
}

void report(const char* name, size_t size, double seconds, double yardstick)
{
    printf("%-46s %8zu KiB  %9.4f s  copy+lower %9.4f s  ratio %7.1f\n", name, size / 1024, seconds, yardstick,
           yardstick > 0 ? seconds / yardstick : 0.0);
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    LaunchParams longSecret;
    longSecret.credentials.credentialItem2 = std::string(4 << 20, 'k');
    const LaunchParams none;
    for (const size_t size : {1u << 20, 4u << 20}) {
        const std::string reply = repeatedTo("{\"a\":\"x%41\\n\"} ", size);
        const std::string launchValue = "zem12://h/launch?protocol=" + repeatedTo("v", size);
        std::string sink;
        const double yardstick = medianSeconds(rounds, [&] { sink = toLower(reply); });
        report("trace, run with a 4 MiB secret", size, medianSeconds(rounds, [&] { traceReply(longSecret, reply); }),
               yardstick);
        report("trace, one launch-URL value throughout", size,
               medianSeconds(rounds, [&] { traceReply(none, launchValue); }), yardstick);
        // The site echoes the secret it handed out.
        LaunchParams echoed;
        echoed.credentials.credentialItem2 = tokenText(size, 1);
        report("trace, reply echoing a secret as long", size,
               medianSeconds(rounds, [&] { traceReply(echoed, echoed.credentials.credentialItem2); }), yardstick);
    }
    // A launch reply may bring a megabyte of cookies and more: learnt once, then every text masked
    // after that costs what the text does.
    for (const size_t count : {1000u, 16000u}) {
        LaunchParams cookies;
        for (size_t i = 0; i < count; ++i) {
            const std::string value = repeatedTo(std::to_string(i) + "v", 1024);
            cookies.credentials.credentialItem3 += "c" + std::to_string(i) + "=" + value + "; ";
        }
        const long before = peakKiB();
        const double learning = medianSeconds(1, [&] { maskSecrets(cookies, ""); });
        const double line = medianSeconds(rounds, [&] { maskSecrets(cookies, "a log line"); });
        printf("%5zu cookie values of 1 KiB: learnt in %.4f s, peak memory grew by %ld MiB, a line masked in %.6f s\n",
               count, learning, (peakKiB() - before) / 1024, line);
    }
    return 0;
}
