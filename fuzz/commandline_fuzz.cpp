// A command line of hostile arguments (cut at NUL bytes): the early scan, then the full parse.
#include "core/commandline.h"
#include "core/launchparams.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments = splitAtNul(inputText(data, size));
    arguments.insert(arguments.begin(), "zemlauncher");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());
    LaunchParams params;
    prescanCommandLine(params, argc, argv.data());
    CommandLineRequests requests;
    commandLineErrorName(parseCommandLine(params, argc, argv.data(), requests));
    splitBracketList(arguments.back());
    return 0;
}
