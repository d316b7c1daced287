// The parsed launch URL.
#pragma once

#include <string>
#include <vector>

struct LaunchUrlParams {
    std::string scheme;
    std::string host;
    std::string port;
    // The path word, matched with or without a leading slash against launch, verify, cleanup,
    // selectnode, selectnodegroup and shortcut.
    std::string actionPath;
    std::string subaction;
    std::string version;
    std::string param1;
    std::string param2;
    std::string extraParams;
    std::string protocol;
    std::string requiresParam;
    std::string sessionIdParam;
    std::string profileIdParam;
    std::string proxyParam;
    std::string serverUriParam;
    std::string launcherProxyParam;
    // Pieces of param2 and protocol; the launch URL code reads only the first piece of each.
    std::vector<std::string> param2Pieces;
    std::vector<std::string> protocolPieces;
};
