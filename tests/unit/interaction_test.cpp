/*
 * Tests the replaceable table of user-interaction entries that setInteraction installs and
 * interaction() returns. An empty table makes each call log its text and give a declining answer.
 * A partly filled table answers through its filled entries while the rest keep those answers. The
 * desktop table fills every entry, and without a display its trust question writes to standard
 * error and declines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capturedlog.h"
#include "core/interaction.h"
#include "core/launchparams.h"
#include "desktop/desktopinteraction.h"
#include "desktop/messagebox.h"

namespace {

// The test runner puts back the table each test found.
class InteractionTest : public testing::Test {
protected:
    LaunchParams params;
};

// Collects the texts recordMessage receives, so a test can tell whether the installed entry or the
// fallback answered.
std::vector<std::string> shownTexts;

int recordMessage(LaunchParams*, int, int yesNo, int, const Message& text)
{
    shownTexts.push_back(messageText(text));
    // Gives 6 to a yes/no question where the fallback gives 7, which is how the second test tells
    // the two apart.
    return yesNo ? 6 : 1;
}

}  // namespace

TEST_F(InteractionTest, WithoutUserInterfaceMessagesAreLoggedAndEveryQuestionDeclined)
{
    setInteraction({});
    const CapturedLog log;
    const Interaction& ui = interaction();
    EXPECT_FALSE(ui.canShowDialogs(&params));
    EXPECT_FALSE(ui.canShowDialogs(nullptr));
    EXPECT_EQ(ui.showMessageBox(&params, 1, 0, 1, "Disk full"), 1);
    // The empty table answers 1 to a plain message, 7 to a yes/no or trust question, and 2 to
    // every dialog, prompt and selection below.
    EXPECT_EQ(ui.showMessageBox(&params, 0, 1, 0, "Go on?"), 7);
    EXPECT_EQ(ui.askTrustQuestion(params, "Trust site?"), 7);
    EXPECT_EQ(ui.showAuthenticationDialog(params), 2);
    params.proxy.proxyUser = "kept";
    EXPECT_EQ(ui.askProxyCredentials(params), 2);
    // A declined credential prompt leaves the stored proxy user as it was.
    EXPECT_EQ(params.proxy.proxyUser, "kept");
    EXPECT_EQ(ui.selectNode(&params, 1, nullptr), 2);
    EXPECT_EQ(ui.selectNodeGroup(&params, 0, nullptr), 2);
    EXPECT_EQ(ui.selectSuspendedSession(&params), 2);
    EXPECT_EQ(ui.selectSharedSession(&params), 2);
    EXPECT_EQ(ui.selectReuseSession(&params, {}, nullptr), 2);
    EXPECT_EQ(ui.openWebClientInBrowser("https://site/web"), 2);
    const std::string logged = log.text();
    // Each message and question text must reach the log followed by a line end.
    for (const char* text : {"Disk full\n", "Go on?\n", "Trust site?\n"})
        EXPECT_NE(logged.find(text), std::string::npos) << text;
}

TEST_F(InteractionTest, AnInstalledEntryAnswersAndEmptyEntriesKeepTheSafeAnswers)
{
    Interaction fake{};
    fake.showMessageBox = recordMessage;
    setInteraction(fake);
    shownTexts.clear();
    EXPECT_EQ(interaction().showMessageBox(&params, 0, 1, 0, "Go on?"), 6);
    EXPECT_EQ(shownTexts, std::vector<std::string>{"Go on?"});
    EXPECT_EQ(interaction().askTrustQuestion(params, "Trust site?"), 7);
    EXPECT_EQ(interaction().selectNode(&params, 1, nullptr), 2);

    setInteraction({});
    // Once the table is emptied again the fallback answers 7 and recordMessage is not called, so
    // the list still holds one text.
    EXPECT_EQ(interaction().showMessageBox(&params, 0, 1, 0, "Go on?"), 7);
    EXPECT_EQ(shownTexts.size(), 1U);
}

TEST_F(InteractionTest, TheDesktopFillsEveryEntryAndDeclinesTheTrustQuestionWithoutADisplay)
{
    const Interaction& desktop = desktopInteraction();
    const std::vector<const void*> entries = {
        reinterpret_cast<const void*>(desktop.canShowDialogs),
        reinterpret_cast<const void*>(desktop.showMessageBox),
        reinterpret_cast<const void*>(desktop.showAuthenticationDialog),
        reinterpret_cast<const void*>(desktop.askProxyCredentials),
        reinterpret_cast<const void*>(desktop.askTrustQuestion),
        reinterpret_cast<const void*>(desktop.selectNode),
        reinterpret_cast<const void*>(desktop.selectNodeGroup),
        reinterpret_cast<const void*>(desktop.selectSuspendedSession),
        reinterpret_cast<const void*>(desktop.selectSharedSession),
        reinterpret_cast<const void*>(desktop.selectReuseSession),
        reinterpret_cast<const void*>(desktop.openWebClientInBrowser),
    };
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;
    // Ties the list to the struct: an entry added to Interaction but not to this list changes the
    // size and fails the test.
    EXPECT_EQ(sizeof(Interaction), entries.size() * sizeof(void (*)()));

    // guiAvailable is shared state, so it is saved here and put back afterwards for the tests that
    // follow.
    const uint8_t savedGui = guiAvailable;
    guiAvailable = 0;
    setInteraction(desktop);
    testing::internal::CaptureStderr();
    EXPECT_EQ(interaction().askTrustQuestion(params, "Trust site?"), 7);
    // Without a display the question goes to standard error after a blank line and is declined
    // with 7.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nTrust site?\n");
    guiAvailable = savedGui;
}
