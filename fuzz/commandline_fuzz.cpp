// A command line of hostile arguments (cut at NUL bytes): the early scan, then the full parse.
#include <curl/curl.h>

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
    commandLineErrorName(parseCommandLine(params, argc, argv.data()));
    splitBracketList(arguments.back());
    // The launcher keeps its one transfer handle until it exits; here every input makes its own.
    curl_easy_cleanup(params.curl);
    curl_slist_free_all(params.proxyHeaderList);
    return 0;
}
