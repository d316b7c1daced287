// What the lower layers ask of the user: message boxes, credentials, the trust question, the
// choosers and the browser. The desktop fills the table once at start-up, so that the lower layers
// need not know it. Answer codes are the desktop's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/message.h"
#include "core/records.h"

struct cJSON;
struct LaunchParams;
struct Outcome;

struct Interaction {
    // Dialogs are shown only with a display and outside console mode (no LaunchParams: the display decides).
    bool (*canShowDialogs)(const LaunchParams* params);
    // 1 (OK, or any box without a question), 6 (Yes) or 7 (No).
    int (*showMessageBox)(LaunchParams* params, int warning, int yesNo, int toStderr, const Message& text);
    // 1 OK with its checks passed, 2 Cancel, -1 closed otherwise.
    int (*showAuthenticationDialog)(LaunchParams& params);
    // 1 when proxyUser and proxyPassword are both set afterwards, 2 when the user cancelled.
    int (*askProxyCredentials)(LaunchParams& params);
    // The Yes/No question whether to go on with a site whose manifest cannot be checked: 6 or 7.
    int (*askTrustQuestion)(LaunchParams& params, const Message& question);
    // 1 chosen or list printed, 2 left, 3 printing failed, 6 list printed, 7 no list, -1 no state or window.
    int32_t (*selectNode)(LaunchParams* params, uint16_t fromRequest, Outcome* end);
    int32_t (*selectNodeGroup)(LaunchParams* params, uint16_t fromRequest, Outcome* end);
    int32_t (*selectSuspendedSession)(LaunchParams* params);
    int32_t (*selectSharedSession)(LaunchParams* params);
    int32_t (*selectReuseSession)(LaunchParams* params, const std::vector<SessionRecord>& records,
                                  const cJSON* sessions);
    // Opens the web client in a browser: the run's status, 0 when one started, 2 when none did.
    int (*openWebClientInBrowser)(const std::string& url);
};

// Installs `table`; an entry left null keeps the answer given without a user interface (the
// message logged only, every dialog cancelled, the trust question answered No). An empty table
// goes back to those answers everywhere.
void setInteraction(const Interaction& table);

// The installed table, every entry set.
const Interaction& interaction();
