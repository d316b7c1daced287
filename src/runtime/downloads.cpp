#include "runtime/downloads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <unistd.h>

#include "core/log.h"
#include "desktop/credentialsdialog.h"
#include "server/authentication.h"
#include "server/encoding.h"
#include "server/proxy.h"
#include "server/request.h"

namespace {

const char kSessionQueryKey[] = "xsessionid=";
const char kHidden[] = "********";
// What a percent-encoded value is made of: where these end, the session id ends.
const char kEncodedCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%";
constexpr long kHttpOk = 200;
constexpr long kProxyAuthenticationRequired = 407;
constexpr int64_t kTraceDumpLimit = 256;
constexpr size_t kCopyBlock = 4096;

// The file a transfer writes into. The body lands in partPath, so that the target only ever
// holds a complete answer.
struct DownloadTarget {
    std::string path;
    std::string partPath;
    FILE* file = nullptr;
    int writeError = 0;
};

std::string packageUrl(const LaunchParams& params, const std::string& base, const char* folder,
                       const std::string& fileName)
{
    std::string url = base + folder + fileName;
    if (params.credentialItem4.empty())
        return url;
    std::string sessionId;
    percentEncode(params.credentialItem4, sessionId);
    return url + "?" + kSessionQueryKey + sessionId;
}

size_t writeToTarget(char* data, size_t size, size_t count, void* userData)
{
    auto* target = static_cast<DownloadTarget*>(userData);
    errno = 0;
    const size_t written = fwrite(data, size, count, target->file);
    if (written != count && target->writeError == 0)
        target->writeError = errno != 0 ? errno : EIO;
    return written * size;
}

bool openTarget(DownloadTarget& target, DownloadStatus& status)
{
    target.writeError = 0;
    target.file = fopen(target.partPath.c_str(), "wbe");
    if (target.file != nullptr)
        return true;
    status.systemError = errno;
    status.code = kDownloadTargetNotWritable;
    logPrintf("Unable to open download target file for writing - %s.\n", target.path.c_str());
    return false;
}

void closeTarget(DownloadTarget& target)
{
    if (target.file == nullptr)
        return;
    // Buffered bytes are written here: a full disk may show up only now.
    if (fclose(target.file) != 0 && target.writeError == 0)
        target.writeError = errno;
    target.file = nullptr;
}

// A failed transfer leaves nothing at the target: neither a partial body nor what it held before.
int discardTarget(DownloadTarget& target, int result)
{
    closeTarget(target);
    unlink(target.partPath.c_str());
    unlink(target.path.c_str());
    return result;
}

int failWriting(DownloadTarget& target, DownloadStatus& status)
{
    status.systemError = target.writeError;
    status.code = kDownloadTargetNotWritable;
    logPrintf("Unable to write download target file %s - %s.\n", target.path.c_str(), strerror(target.writeError));
    return discardTarget(target, CURLE_WRITE_ERROR);
}

// The body of a refusal is kept in the error file; the target is gone.
int keepRefusal(DownloadTarget& target, const std::string& errorPath)
{
    closeTarget(target);
    unlink(target.path.c_str());
    copyFile(target.partPath, errorPath);
    unlink(target.partPath.c_str());
    return CURLE_HTTP_RETURNED_ERROR;
}

int acceptBody(DownloadTarget& target, const std::string& errorPath, DownloadStatus& status)
{
    unlink(errorPath.c_str());
    closeTarget(target);
    if (target.writeError == 0 && rename(target.partPath.c_str(), target.path.c_str()) != 0)
        target.writeError = errno;
    return target.writeError == 0 ? CURLE_OK : failWriting(target, status);
}

int settleTransfer(DownloadTarget& target, const std::string& errorPath, int result, DownloadStatus& status)
{
    if (target.writeError != 0)
        return failWriting(target, status);
    if (result != CURLE_OK)
        return discardTarget(target, result);
    if (status.code == kHttpOk)
        return acceptBody(target, errorPath, status);
    return keepRefusal(target, errorPath);
}

// One more transfer with the credentials the user gives for a proxy that refused the first.
int retryWithProxyCredentials(LaunchParams& params, DownloadTarget& target, const std::string& errorPath,
                              DownloadStatus& status)
{
    status.code = kProxyAuthenticationRequired;
    keepRefusal(target, errorPath);
    logPrintf("HTTP 407 - proxy in use and authentication required but no Basic Authentication provided.\n");
    if (askProxyCredentials(params) == 2) {
        status.code = kDownloadTargetNotWritable;
        return CURLE_HTTP_RETURNED_ERROR;
    }
    resetTransferBuffers(params);
    applyProxyOptions(&params, nullptr);
    if (!openTarget(target, status))
        return CURLE_WRITE_ERROR;
    curl_easy_setopt(params.curl, CURLOPT_WRITEDATA, &target);
    int result = curl_easy_perform(params.curl);
    evaluateCurlAttempt(&params, result, status.code);
    return settleTransfer(target, errorPath, result, status);
}

curl_slist* setUpDownload(LaunchParams& params, const std::string& url, DownloadTarget& target)
{
    CURL* curl = params.curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // The body goes straight to the file, never through the reply buffer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToTarget);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    installDebugTrace(params, kTraceDumpLimit);
    resetTransferBuffers(params);
    attachErrorBuffer(params);
    // The proxy options also switch certificate checks on: packages are trusted only from the site.
    applyProxyOptions(&params, url.c_str());
    // The header lines are not sent with a download; only the transfer options count.
    curl_slist* headers = nullptr;
    applyAuthentication(&params, headers);
    return headers;
}

}  // namespace

std::string buildPackageUrl(const LaunchParams& params, Flag bare, const std::string& fileName)
{
    return packageUrl(params, getServerBaseUrl(params, bare), "/packages/", fileName);
}

std::string launcherPackageUrl(const LaunchParams& params, const std::string& packageFileName)
{
    return packageUrl(params, getServerBaseUrl(params, 0), "/packages/launcher/", packageFileName);
}

std::string maskPackageUrl(const std::string& text)
{
    std::string masked;
    size_t position = 0;
    for (size_t found = text.find(kSessionQueryKey); found != std::string::npos;
         found = text.find(kSessionQueryKey, position)) {
        const size_t valueStart = found + strlen(kSessionQueryKey);
        masked.append(text, position, valueStart - position);
        masked += kHidden;
        position = std::min(text.find_first_not_of(kEncodedCharacters, valueStart), text.size());
    }
    masked.append(text, position, std::string::npos);
    return masked;
}

int downloadFile(LaunchParams& params, const std::string& url, const std::string& targetPath, DownloadStatus& status)
{
    const std::string errorPath = targetPath + ".downloaderror";
    unlink(errorPath.c_str());
    if (params.curl == nullptr)
        return CURLE_OK;
    status.systemError = 0;
    DownloadTarget target{targetPath, targetPath + ".part"};
    if (!openTarget(target, status))
        return CURLE_WRITE_ERROR;
    curl_slist* headers = setUpDownload(params, url, target);
    int result = curl_easy_perform(params.curl);
    evaluateCurlAttempt(&params, result, status.code);
    if (result == CURLE_OK && status.code == kProxyAuthenticationRequired)
        result = retryWithProxyCredentials(params, target, errorPath, status);
    else
        result = settleTransfer(target, errorPath, result, status);
    finishRequest(params, headers);
    return result;
}

int downloadFailureStatus(const DownloadStatus& status)
{
    return status.systemError != 0 ? status.systemError : 2;
}

void copyFile(const std::string& source, const std::string& destination)
{
    FILE* from = fopen(source.c_str(), "rbe");
    if (from == nullptr)
        return;
    FILE* to = fopen(destination.c_str(), "wbe");
    if (to == nullptr) {
        fclose(from);
        unlink(source.c_str());
        return;
    }
    char block[kCopyBlock];
    bool complete = true;
    for (size_t n; complete && (n = fread(block, 1, sizeof block, from)) > 0;)
        complete = fwrite(block, 1, n, to) == n;
    fclose(from);
    complete = fclose(to) == 0 && complete;
    if (complete) {
        unlink(source.c_str());
        return;
    }
    logPrintf("Copy file %s to %s - operation write failed.\n", source.c_str(), destination.c_str());
    unlink(destination.c_str());
}
