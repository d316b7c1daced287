/*
 * Runs the launch-parameter exchange with the site. requestLaunchParameters starts a chain of
 * requestRound calls that share one ChoicesMade. Each round posts a launch, resume or join URL and
 * reads the reply. Through actOnReply it then opens the web client, applies the native launch URI,
 * or asks the user for a node group, node or session and calls requestRound again with that choice
 * in params. A 403 with auto-registration creates the user and repeats the round. Each round
 * answers 0, 1, or kWebClientOpened plus a browser status, which the entry point turns into an
 * Outcome.
 */
#include "server/launchrequest.h"

#include <bitset>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <string>

#include "core/actioncodes.h"
#include "core/encoding.h"
#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/launchurl.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"
#include "server/autoregistration.h"
#include "server/errorreply.h"
#include "server/launchreply.h"
#include "server/proxy.h"
#include "server/request.h"
#include "server/siterequest.h"
#include "server/transfer.h"

namespace {

constexpr char kApiVersion[] = "v2";
constexpr long kHttpOk = 200;
constexpr long kHttpForbidden = 403;
// The status of a run that ends without going on; requestLaunchParameters uses it for every answer
// that is neither 1 nor at least kWebClientOpened.
constexpr int kNoLaunchStatus = 87;
// A request round answers 0 (no launch parameters, or the launch ends here), 1 (the run goes on),
// or this plus the run's status once the web client's start ended the run.
constexpr int32_t kWebClientOpened = 2;

// The choices the site may ask for. Each is made at most once per run, so a site that keeps
// asking cannot keep the launcher in a loop.
enum ChoiceKind { kNodeGroupChoice, kNodeChoice, kReuseChoice, kChoiceKinds };

// What one run of requests carries from round to round.
struct ChoicesMade {
    // One bit per ChoiceKind, set by mayChoose; the bits last across the recursive rounds because
    // every round gets the same reference.
    std::bitset<kChoiceKinds> done;
};

const std::string& firstNonEmpty(const std::string& first, const std::string& second)
{
    // Returns a reference to one of the arguments, so the result must not be kept past them;
    // buildSessionLaunchUrl uses it at once.
    return first.empty() ? second : first;
}

void addQueryValue(std::string& query, const char* key, const std::string& value)
{
    // Empty values add nothing, so with no values set the query stays empty and no "?" appears.
    if (value.empty())
        return;
    // Example: CommandMacro "m" and then SelectedNodeId "n" give
    // "?CommandMacro=m&SelectedNodeId=n".
    query += query.empty() ? "?" : "&";
    query += key;
    query += "=" + percentEncoded(value);
}

// The "Failed to launch. ..." lines go to standard output.
int32_t failToLaunch(const char* text)
{
    printMessage(stdout, ownWords(text) + "\n");
    // Returns 0 so callers can hand its result back as the round's answer.
    return 0;
}

// What a chooser opened for the reply shows about the launch it belongs to.
void rememberSelectionContext(LaunchParams& params, const LaunchReply& reply)
{
    params.selections.urlSelectProfileId = reply.profileId.value_or("");
    params.selections.urlSelectSessionId = reply.id.value_or("");
}

int32_t requestRound(LaunchParams& params, ChoicesMade& made);

// False, after telling so, when the site asks for a choice that was already made in this run.
bool mayChoose(ChoicesMade& made, ChoiceKind kind)
{
    // Indexed by ChoiceKind, so the order must follow the enum.
    static const char* const kRepeated[kChoiceKinds] = {
        "Failed to launch. Server asked again for a NodeGroup selection after one was made.",
        "Failed to launch. Server asked again for a Node selection after one was made.",
        "Failed to launch. Server asked again for a Session selection after one was made.",
    };
    if (made.done.test(kind)) {
        logMessage(ownWords(kRepeated[kind]) + "\n");
        failToLaunch(kRepeated[kind]);
        return false;
    }
    // Set before the chooser runs, so a cancelled or failed choice still counts, and the site
    // cannot ask for it again in this run.
    made.done.set(kind);
    return true;
}

// A node or node-group choice: its chooser and the texts of a choice that led to no new request.
struct NodeChoice {
    ChoiceKind kind;
    // Points at a function-pointer member of Interaction; chooseNodeKind reads it from
    // interaction() and calls it with fromRequest 1.
    int32_t (*Interaction::*select)(LaunchParams* params, uint16_t fromRequest, Outcome* end);
    // The action left in params whenever the answer does not start a new round.
    int32_t quietAction;
    const char* noList;
    const char* notChosen;
};

const NodeChoice kNodeGroupChoiceTexts = {
    kNodeGroupChoice, &Interaction::selectNodeGroup, kActionQuietEnd20,
    "Failed to launch. No -selectednodegroupid argument provided and unable to generate Available NodeGroup list.",
    "Failed to launch. Did not select NodeGroup to launch."};

const NodeChoice kNodeChoiceTexts = {
    kNodeChoice, &Interaction::selectNode, kActionQuietEnd12,
    "Failed to launch. No -selectednodeid argument provided and unable to generate Available Node list.",
    "Failed to launch. Did not select Node to launch."};

// A chooser that only printed its list ends the request: asking again could only bring the same
// question back.
int32_t chooseNodeKind(LaunchParams& params, const LaunchReply& reply, ChoicesMade& made, const NodeChoice& choice)
{
    if (!mayChoose(made, choice.kind))
        return 0;
    rememberSelectionContext(params, reply);
    const bool printed = !interaction().canShowDialogs(&params);
    // Answers as handled here: 1 starts a new round unless the list was only printed, 6 lets the
    // run go on, 7 reports that no list could be built, and any other answer reports that nothing
    // was chosen.
    const int32_t answer = (interaction().*choice.select)(&params, 1, nullptr);
    if (answer == 1 && !printed)
        return requestRound(params, made);
    params.launch.action = choice.quietAction;
    if (answer == 6 || (answer == 1 && printed))
        return 1;
    return failToLaunch(answer == 7 ? choice.noList : choice.notChosen);
}

// The reply's last "sessions" array, as the reply reader takes it; the caller deletes `parsed`.
const cJSON* sessionsArray(const cJSON* parsed)
{
    const cJSON* found = nullptr;
    // Keeps the last match, as readLaunchReply keeps the last "sessions" array; a null parsed
    // yields no array.
    for (const cJSON* member = parsed != nullptr ? parsed->child : nullptr; member != nullptr; member = member->next) {
        if (member->string != nullptr && compareNoCase(member->string, "sessions") == 0 && cJSON_IsArray(member))
            found = member;
    }
    return found;
}

int32_t afterReuseChoice(LaunchParams& params, ChoicesMade& made)
{
    const SessionRecord& chosen = params.selections.chosenSharedSession;
    // Only the status-3 branch changes params; the other two only log before the next round.
    if (compareNoCase(chosen.id.c_str(), NewSessionId) == 0) {
        logPrintf("New session selected => %s.\n", chosen.id.c_str());
    } else if (chosen.status == 3) {
        logPrintf("Session selected is suspended so convert launch to reuse => %s.\n", chosen.id.c_str());
        params.launch.action = kActionResume;
    } else {
        logPrintf("Reusing session selected => %s.\n", chosen.id.c_str());
    }
    return requestRound(params, made);
}

int32_t chooseReuseSession(LaunchParams& params, const LaunchReply& reply, ChoicesMade& made)
{
    // Checked before mayChoose, so a reply without sessions does not use up the reuse choice.
    if (reply.sessions.empty()) {
        params.launch.action = kActionQuietEnd12;
        showWarning(params, "The site asked which session to reuse but sent none that can be chosen.\n"
                            "Launch again with -reuseid new for a new session, or with -reuseid and the id of the "
                            "session to reuse.\n");
        return 0;
    }
    if (!mayChoose(made, kReuseChoice))
        return 0;
    rememberSelectionContext(params, reply);
    // The stored reply is parsed a second time so the chooser gets the raw sessions array next to
    // the records; parsed is deleted right after, so that pointer is valid only during the call.
    cJSON* parsed = cJSON_ParseWithLength(params.transfer->reply.text(), params.transfer->reply.length);
    const int32_t answer = interaction().selectReuseSession(&params, reply.sessions, sessionsArray(parsed));
    cJSON_Delete(parsed);
    if (answer == 1)
        return afterReuseChoice(params, made);
    // The same answer handling as chooseNodeKind, without the printed-list case.
    params.launch.action = kActionQuietEnd12;
    if (answer == 6)
        return 1;
    return failToLaunch(answer == 7 ? "Failed to launch. No -reuseid argument provided and unable to generate "
                                      "Available Session list."
                                    : "Failed to launch. Did not select Session to reuse.");
}

// The choice the reply asks for, made; -1 when the reply asks for none and its URI is used.
int32_t settleChoice(LaunchParams& params, const LaunchReply& reply, ChoicesMade& made)
{
    switch (choiceAskedFor(reply)) {
    case ReplyChoice::kNodeGroup:
        return chooseNodeKind(params, reply, made, kNodeGroupChoiceTexts);
    case ReplyChoice::kNode:
        return chooseNodeKind(params, reply, made, kNodeChoiceTexts);
    case ReplyChoice::kSession:
        return chooseReuseSession(params, reply, made);
    case ReplyChoice::kNone:
        break;
    }
    // followNativeUri takes any value of 0 or more as the round's answer and only -1 as the signal
    // to use the URI.
    return -1;
}

int32_t checkCommandLine(LaunchParams& params, const LaunchReply& reply)
{
    // The states are the site's numbers, so values: they may echo a secret as well as a text may.
    const std::string state = std::to_string(reply.state);
    // On a resume the state goes to standard output, and the log line adds the session id.
    if (commandLineResumes(reply)) {
        printMessage(stdout, formatMessage("XSession state is: %s.\n", state.c_str()));
        logMessage(formatMessage("XSession state is: %s, resuming session id=%s.\n", state.c_str(),
                                 getReuseSessionId(params).c_str()));
    }
    // Example: "-join" with sharingState 0 and state 3 shows "Session state 0-3 is no longer
    // joinable." and ends the round with 0.
    switch (judgeCommandLine(reply)) {
    case CommandLineVerdict::kNoLongerJoinable:
        showWarning(params,
                    formatMessage("Remote session is not able to be joined. Session state %s-%s is no longer "
                                  "joinable.\n",
                                  std::to_string(reply.sharingState).c_str(), state.c_str()));
        printAndLog(formatMessage("XSession state is: %s, no zemc launch required.\n", state.c_str()));
        return 0;
    case CommandLineVerdict::kStartedInExistingSession:
        printAndLog(formatMessage("No local client launch required.  ProfileId %s started in existing session %s.\n",
                                  reply.profileId.value_or("").c_str(), reply.id.value_or("").c_str()));
        return 0;
    case CommandLineVerdict::kGoesOn:
        break;
    }
    // Logged only when the launch goes on with 1.
    logPrintf("Launcher launch call to Server was successful.\n");
    return 1;
}

int32_t followNativeUri(LaunchParams& params, const LaunchReply& reply, ChoicesMade& made)
{
    // Dereferenced without a check: this runs only on the kNativeClient path, which
    // chooseReplyPath picks only when nativeUri is present.
    const std::string& uri = *reply.nativeUri;
    // The URI is masked before logging; the command line is logged as sent, or as "null" when
    // absent.
    logPrintf("\nGot launcher properties for Profile:\n\turiZemLauncher: %s\n\tlaunchCmdLine: %s\n",
              maskLaunchUrl(params, uri).c_str(), reply.launchCmdLine ? reply.launchCmdLine->c_str() : "null");
    // A reply that asks for a choice does not get its URI applied here; the choice's answer
    // becomes the round's answer.
    const int32_t chosen = settleChoice(params, reply, made);
    if (chosen >= 0)
        return chosen;
    // A URI that cannot fill params ends the round with 0 after a warning, before the command line
    // is judged.
    if (!initFromLaunchUrl(params, uri)) {
        showWarning(params, formatMessage("Failed to initialize Launch Parameters with %s\nLaunch not possible.\n",
                                          maskLaunchUrl(params, uri).c_str()));
        return 0;
    }
    return checkCommandLine(params, reply);
}

// Why no browser shows the web client, and what the user can do instead.
Message noBrowserText(const std::string& url, bool nativeClientOffered)
{
    const Message text = formatMessage("Unable to determine browser to open %s.\n", url.c_str());
    // Non-http addresses get their own reason, without the advice to open the address by hand.
    if (!isHttpAddress(url))
        return text + "The site's web-client address is no http or https address, so no browser is started for it.\n";
    // The native-client hint appears only when the reply also carried a native URI.
    return text +
           "No browser could be started for the web client (xdg-open, chrome, chromium and firefox were tried). "
           "Open the address in a browser yourself" +
           ownWords(nativeClientOffered ? ", or launch without -web to start the native client.\n" : ".\n");
}

int32_t openWebClient(LaunchParams& params, const LaunchReply& reply)
{
    // kWebClient is chosen only when webClientUrl is present, so the dereference has a value.
    const std::string& url = *reply.webClientUrl;
    const int status = interaction().openWebClientInBrowser(url);
    if (status != 0)
        showWarning(params, noBrowserText(url, reply.nativeUri.has_value()));
    // Example: browser status 0 gives 2, which requestLaunchParameters turns into endsWith(0);
    // status 1 gives 3 and endsWith(1).
    return kWebClientOpened + status;
}

int32_t actOnReply(LaunchParams& params, const LaunchReply& reply, ChoicesMade& made)
{
    switch (chooseReplyPath(reply, params.flags.preferWebClient != 0)) {
    case ReplyPath::kReused: {
        const Message text = formatMessage("Reusing compatible session %s.  No new session will be launched.\n",
                                           reply.id.value_or("").c_str());
        logMessage(text);
        // The reuse notice is both logged and shown; the round then ends with 0, so nothing is
        // launched.
        interaction().showMessageBox(&params, 0, 0, 0, text);
        return 0;
    }
    case ReplyPath::kNoUri:
        showWarning(params, "Launch is not possible because Server did not reply with either a Native Client or "
                            "Web Client URI value.\n");
        return 0;
    case ReplyPath::kNeedsNativeClient:
        showWarning(params, "Web Client launch is not possible because session requires Native Client.\n");
        return 0;
    case ReplyPath::kWebClient:
        return openWebClient(params, reply);
    case ReplyPath::kNativeClient:
        break;
    }
    return followNativeUri(params, reply, made);
}

bool isSessionAction(const LaunchParams& params)
{
    return params.launch.action == kActionResume || params.launch.action == kActionJoin;
}

// A resume or join without a session id lets the user choose the session first.
int32_t chooseSessionFirst(LaunchParams& params, ChoicesMade& made)
{
    // Any action other than resume that reaches here is a join, since isSessionAction admits only
    // those two.
    const bool resume = params.launch.action == kActionResume;
    const int32_t answer = resume ? interaction().selectSuspendedSession(&params) : interaction().selectSharedSession(&params);
    // 1 starts a new round, 6 lets the run go on, 3 ends without a message, and 7 or any other
    // answer ends with one.
    switch (answer) {
    case 1:
        return requestRound(params, made);
    case 6:
        return 1;
    case 3:
        return 0;
    case 7:
        return failToLaunch(resume ? "Failed to launch. No -sessionid argument provided and unable to generate "
                                     "Suspend Session list."
                                   : "Failed to launch. No -sessionid argument provided and unable to generate "
                                     "Shared Session list.");
    default:
        return failToLaunch(resume ? "Failed to launch. User did not select a Suspended Session to launch."
                                   : "Failed to launch. User did not select a Shared Session to launch.");
    }
}

std::string requestUrl(const LaunchParams& params)
{
    if (!isSessionAction(params))
        return buildSessionLaunchUrl(params, kApiVersion);
    // The session id comes from getReuseSessionId, which is non-empty whenever requestRound calls
    // this.
    const char* action = params.launch.action == kActionResume ? "resume" : "join";
    return buildSessionActionUrl(params, kApiVersion, getReuseSessionId(params), action);
}

int32_t requestRound(LaunchParams& params, ChoicesMade& made)
{
    // Checked at the start of every round, including rounds started by a choice.
    if (isSessionAction(params) && getReuseSessionId(params).empty())
        return chooseSessionFirst(params, made);
    SiteRequest request;
    request.method = kRequestPost;
    request.url = requestUrl(params);
    long status = 0;
    const int result = sendSiteRequest(params, request, status);
    // A transfer error ends the round with reportRequestFailure's value, and no reply is read.
    if (result != CURLE_OK)
        return reportRequestFailure(params, result, "", "obtain launch parameters from");
    const LaunchReply reply = readLaunchReply(params.transfer->reply.text(), params.transfer->reply.length);
    // A 403 with auto-registration on tries to create the user unless the error says profile
    // access is denied; a nonzero result from autoCreateUser repeats the whole round with the same
    // ChoicesMade.
    if (status == kHttpForbidden && params.credentials.autoRegister &&
        !isProfileAccessDenied(reply.errorCode, reply.errorMessage))
        return autoCreateUser(&params) == 0 ? 0 : requestRound(params, made);
    // Only 200 is accepted; any other status, 201 included, is shown as a refusal.
    if (status != kHttpOk) {
        showWarning(params, refusalText(params, params.transfer->reply, status, false));
        return 0;
    }
    if (!reply.isJson) {
        // Nothing of such an answer can lead to a launch: going on would only fail later, blaming
        // a launch URL that the site never sent.
        showWarning(params, formatMessage("The site's answer to the launch request could not be read: %s answered with "
                                          "something other than the site's JSON reply (a web page, for example). "
                                          "Check that -url names the site.\n",
                                          getServerAddress(params, PortPart::kWhenPositive).c_str()));
        return 0;
    }
    return actOnReply(params, reply, made);
}

}  // namespace

std::string buildSessionLaunchUrl(const LaunchParams& params, const std::string& apiVersion)
{
    // Example: profileId "abc", SelectedNodeId "n1" and preferWebClient set give the API URL for
    // "v2/sessions/launch/" followed by "abc?SelectedNodeId=n1&clientPreference=2".
    std::string query;
    addQueryValue(query, "CommandMacro", params.selections.commandMacro);
    // selectedNodeId wins over chosenNode.id, which is used only when the first is empty; the
    // group and session pairs work the same way.
    addQueryValue(query, "SelectedNodeId",
                  firstNonEmpty(params.selections.selectedNodeId, params.selections.chosenNode.id));
    addQueryValue(query, "SelectedNodeGroupId",
                  firstNonEmpty(params.selections.selectedNodeGroupId, params.selections.chosenNodeGroup.id));
    addQueryValue(query, "ReuseSessionId",
                  firstNonEmpty(params.selections.sessionId, params.selections.chosenSharedSession.id));
    if (params.flags.preferWebClient)
        query += query.empty() ? "?clientPreference=2" : "&clientPreference=2";
    return getServerApiUrl(params, apiVersion + "/sessions/launch/", PortPart::kWhenPositive) +
           percentEncoded(params.selections.profileId) + query;
}

std::string buildSessionActionUrl(const LaunchParams& params, const std::string& apiVersion,
                                  const std::string& sessionId, const char* action)
{
    // action is appended without encoding; this file passes only "resume" or "join".
    return getServerApiUrl(params, apiVersion + "/sessions/", PortPart::kWhenPositive) + percentEncoded(sessionId) +
           "?action=" + action;
}

Outcome requestLaunchParameters(LaunchParams* params)
{
    // Null params ends the run with status 87 without sending any request.
    if (params == nullptr)
        return endsWith(kNoLaunchStatus);
    // A fresh ChoicesMade for each call, so each choice kind may be made once per run.
    ChoicesMade made{};
    const int32_t answer = requestRound(*params, made);
    // Answers of kWebClientOpened or more carry the browser status; 1 goes on; anything else ends
    // with status 87.
    if (answer >= kWebClientOpened)
        return endsWith(answer - kWebClientOpened);
    return answer == 1 ? goesOn() : endsWith(kNoLaunchStatus);
}
