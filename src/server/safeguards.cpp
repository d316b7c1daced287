#include "server/safeguards.h"

#include <curl/curl.h>

#include "core/environment.h"
#include "core/launchparams.h"
#include "server/callbacks.h"
#include "server/transfer.h"

namespace {

constexpr long kConnectTimeoutSeconds = 30;

}  // namespace

void applyTransferSafeguards(LaunchParams& params)
{
    CURL* curl = params.transfer->handle;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // Users behind TLS inspection trust the inspecting CA through these variables.
    const std::string caFile = getEnvironmentString("SSL_CERT_FILE");
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, caFile.c_str());
    }
    const std::string caFolder = getEnvironmentString("SSL_CERT_DIR");
    if (!caFolder.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAPATH, caFolder.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, caFolder.c_str());
    }
    if (params.flags.allowLegacyRenegotiation)
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, sslContextCallback);

    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(kStallBytesPerSecond));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallWindowSeconds));
    // A site URL or a redirect naming gopher, dict, file and the like would hand libcurl raw
    // bytes for a local service: only the web's own two protocols are spoken.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}
