/*
 * Keeps the process's one installed Interaction table and fills any entry the desktop leaves null
 * with an answer that needs no user interface. The fallback table logs message boxes and question
 * texts, cancels every dialog and chooser, answers No to the trust question and reports that no
 * browser started. setInteraction copies the table entry by entry, so each call replaces all
 * entries, and interaction() hands out that installed copy.
 */
#include "core/interaction.h"

#include "core/log.h"

namespace {

// Answer codes from the header's table: 1 OK, 2 Cancel, 7 No.
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerNo = 7;
// The run's status when no browser started.
constexpr int kNoBrowserStatus = 2;

bool noDialogs(const LaunchParams*)
{
    return false;
}

int logBoxText(LaunchParams*, int, int yesNo, int, const Message& text)
{
    logMessage(text + "\n");
    // A Yes/No box is answered No, any other box OK.
    return yesNo ? kAnswerNo : kAnswerOk;
}

int cancelDialog(LaunchParams&)
{
    return kAnswerCancel;
}

int answerNo(LaunchParams&, const Message& question)
{
    logMessage(question + "\n");
    return kAnswerNo;
}

int32_t leaveNodeChooser(LaunchParams*, uint16_t, Outcome*)
{
    return kAnswerCancel;
}

int32_t leaveSessionChooser(LaunchParams*)
{
    return kAnswerCancel;
}

int32_t leaveReuseChooser(LaunchParams*, const std::vector<SessionRecord>&, const cJSON*)
{
    return kAnswerCancel;
}

int noBrowser(const std::string&)
{
    return kNoBrowserStatus;
}

constexpr Interaction kWithoutUserInterface = {
    .canShowDialogs = noDialogs,
    .showMessageBox = logBoxText,
    .showAuthenticationDialog = cancelDialog,
    .askProxyCredentials = cancelDialog,
    .askTrustQuestion = answerNo,
    .selectNode = leaveNodeChooser,
    .selectNodeGroup = leaveNodeChooser,
    .selectSuspendedSession = leaveSessionChooser,
    .selectSharedSession = leaveSessionChooser,
    .selectReuseSession = leaveReuseChooser,
    .openWebClientInBrowser = noBrowser,
};

// Starts as the fallback table, so interaction() has every entry set even before setInteraction is
// called.
Interaction installed = kWithoutUserInterface;

template <typename Entry>
void take(Entry& entry, Entry given, Entry fallback)
{
    // A null entry takes the fallback: a table with only showMessageBox set keeps the fallback for
    // the other ten entries.
    entry = given != nullptr ? given : fallback;
}

}  // namespace

void setInteraction(const Interaction& table)
{
    const Interaction& none = kWithoutUserInterface;
    take(installed.canShowDialogs, table.canShowDialogs, none.canShowDialogs);
    take(installed.showMessageBox, table.showMessageBox, none.showMessageBox);
    take(installed.showAuthenticationDialog, table.showAuthenticationDialog, none.showAuthenticationDialog);
    take(installed.askProxyCredentials, table.askProxyCredentials, none.askProxyCredentials);
    take(installed.askTrustQuestion, table.askTrustQuestion, none.askTrustQuestion);
    take(installed.selectNode, table.selectNode, none.selectNode);
    take(installed.selectNodeGroup, table.selectNodeGroup, none.selectNodeGroup);
    take(installed.selectSuspendedSession, table.selectSuspendedSession, none.selectSuspendedSession);
    take(installed.selectSharedSession, table.selectSharedSession, none.selectSharedSession);
    take(installed.selectReuseSession, table.selectReuseSession, none.selectReuseSession);
    take(installed.openWebClientInBrowser, table.openWebClientInBrowser, none.openWebClientInBrowser);
}

const Interaction& interaction()
{
    return installed;
}
