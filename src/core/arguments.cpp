/*
 * Argument-vector helpers: which options consume the next argument, how to step between option
 * positions and find the first verbose switch through them, and how to quote one argument for a
 * shell.
 */
#include "core/arguments.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/launchparams.h"
#include "core/texthelpers.h"

namespace {

// Every option of the command line that is followed by its value.
const char* const kValueOptions[] = {
    "-action",     "-profileid", "-commandmacro", "-selectednodeid", "-selectednodegroupid", "-reuseid",
    "-sessionid",  "-destination", "-runtime",    "-INSTALLDIR",     "-plat",                "-url",
    "-launcherproxyurl", "-proxyurl", "-proxyheaderauth", "-fullname", "-email",             "-keyauth",
    "-headerauth", "-username",  "-password",
};

bool applyVerboseSwitch(LaunchParams& params, const char* argument)
{
    const bool debugVerbose = compareNoCase(argument, "-dv") == 0;
    if (!debugVerbose && compareNoCase(argument, "-v") != 0)
        return false;
    params.flags.verbose = 1;
    if (debugVerbose)
        params.flags.debugVerbose = 1;
    return true;
}

}  // namespace

void removeArgument(int& argc, char** argv, int index)
{
    // Also copies argv[argc] down, so argv must end with the null entry a standard argv carries;
    // the vector stays null-terminated.
    for (int i = index; i < argc; ++i)
        argv[i] = argv[i + 1];
    --argc;
}

bool optionTakesValue(const char* argument)
{
    for (const char* option : kValueOptions) {
        if (strcmp(argument, option) == 0)
            return true;
    }
    return false;
}

int nextOptionIndex(char** argv, int index)
{
    return index + (optionTakesValue(argv[index]) ? 2 : 1);
}

int applyFirstVerboseSwitch(LaunchParams& params, int argc, char** argv)
{
    // Starts at 0, the program name. For {"prog","-password","-v","-dv"} the "-v" is stepped over
    // as the password's value and 3 is returned.
    for (int i = 0; i < argc; i = nextOptionIndex(argv, i)) {
        if (applyVerboseSwitch(params, argv[i]))
            return i;
    }
    return argc;
}

bool isPlainWord(const std::string& argument)
{
    return !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
        return isalnum(static_cast<unsigned char>(c)) != 0 || strchr("_-.,/:=@+%", c) != nullptr;
    });
}

std::string shellQuote(const std::string& argument)
{
    if (isPlainWord(argument))
        return argument;
    // Example: it's becomes 'it'\''s'; an empty argument is not a plain word and becomes ''.
    std::string quoted = "'";
    for (const char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
