// Times the text steps that site and launch-URL text passes through, on texts made of what
// each step replaces most, beside a plain copy of the same text as the yardstick.
// Every large text takes fresh memory, as a run that reads one reply does: both the step and the
// copy pay for it alike, whatever was freed before.
// Usage: textbench [rounds]; prints one line per step and text size with both times and their ratio.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include "benchtiming.h"
#include "core/launchurlparse.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "runtime/signature.h"

namespace {

struct TextStep {
    const char* name;
    std::string piece;
    std::function<std::string(const std::string&)> run;
};

std::string replacedEncodedAmpersands(std::string text)
{
    replaceAll(text, "%26", "&");
    return text;
}

void report(const char* name, size_t size, double step, double copy)
{
    printf("%-36s %6zu KiB  %9.4f s  copy %9.6f s  ratio %7.1f\n", name, size >> 10, step, copy,
           copy > 0 ? step / copy : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
    const std::vector<TextStep> steps = {
        {"signature decoding, padded by \"\\n\"", "\n", [](const std::string& text) { return decodeSignature(text + "QUJD"); }},
        {"log line ends, \"\\r\\n\"", "\r\n", normaliseLineEnds},
        {"log line ends, \"a\\n\"", "a\n", normaliseLineEnds},
        {"launch URL value, \"%7B\"", "%7B", unwrapUrlValue},
        {"launch URL items, \"%26\"", "%26", replacedEncodedAmpersands},
    };
    for (const size_t size : {1u << 20, 4u << 20}) {
        for (const TextStep& step : steps) {
            const std::string text = repeatedTo(step.piece, size);
            std::string sink;
            const double copy = medianSeconds(rounds, [&] { sink = std::string(text); });
            report(step.name, size, medianSeconds(rounds, [&] { sink = step.run(text); }), copy);
        }
    }
    return 0;
}
