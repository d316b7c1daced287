/*
 * Shows two modal GTK dialogs, one for authenticating to the server and one for proxy credentials,
 * which share the single file-scope LoginDialogState. initLoginDialog resets that state before
 * each dialog is built. While a dialog is up, the entries' changed handlers copy their text into
 * the state, but only for the authentication mode that is active. OK is checked by refusalOfOk,
 * and the destroy handler quits gtk_main. Only after gtk_main returns does the caller copy the
 * state into LaunchParams. The result starts at -1, so closing the window answers -1, Cancel
 * answers 2 and an accepted OK answers 1.
 */
#include "desktop/credentialsdialog.h"

#include <cstdint>
#include <cstdlib>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <string>

#include "core/commandline.h"
#include "core/launchparams.h"
#include "core/texthelpers.h"
#include "core/version.h"
#include "desktop/dialogframe.h"
#include "desktop/pictures.h"

namespace {

// Positions of the radios in their GTK group list, which holds the newest first.
enum AuthMode : int32_t { kKerberosMode = 0, kBasicMode = 1, kApiKeyMode = 2 };

// One record for both dialogs: the handlers know only what they find here.
struct LoginDialogState {
    // Stays -1 unless Cancel or an accepted OK sets it.
    int32_t result = -1;
    // False in the proxy dialog, which makes basicChosen true whatever authMode holds.
    bool apiKeyAllowed = false;
    // Starts as basic, matching the radio that is made active by default.
    int32_t authMode = kBasicMode;
    bool noAuthFirst = false;
    GtkWidget* window = nullptr;
    GtkWidget* okButton = nullptr;
    GtkWidget* cancelButton = nullptr;
    GtkWidget* userEntry = nullptr;
    GtkWidget* passwordEntry = nullptr;
    GtkWidget* apiKeyEntry = nullptr;
    GtkWidget* userLabel = nullptr;
    GtkWidget* passwordLabel = nullptr;
    GtkWidget* apiKeyLabel = nullptr;
    GtkWidget* noAuthFirstCheck = nullptr;
    // These texts mirror the entries. They are filled in before the window is built and then kept
    // up to date by the changed handlers.
    std::string userText;
    std::string passwordText;
    std::string apiKeyText;
};

// One state for the whole program, so only one login dialog can be up at a time.
LoginDialogState loginState;

void initLoginDialog(LaunchParams& params, int keyMode)
{
    // The whole state is reset, including widget pointers and texts from the previous dialog.
    loginState = LoginDialogState{};
    loginState.apiKeyAllowed = keyMode > 0;
    loginState.noAuthFirst = params.credentials.noAuthFirst != 0;
}

bool apiKeyChosen()
{
    return loginState.apiKeyAllowed && loginState.authMode == kApiKeyMode;
}

bool basicChosen()
{
    // True in the proxy dialog, which has no radios, or when the basic radio is active.
    return !loginState.apiKeyAllowed || loginState.authMode == kBasicMode;
}

void updateLoginAuthWidgets()
{
    const bool basic = loginState.authMode == kBasicMode;
    const bool apiKey = loginState.authMode == kApiKeyMode;
    const bool kerberos = loginState.authMode == kKerberosMode;
    // User name and password are usable only in basic mode, the API key only in API key mode, and
    // the check box only with Kerberos.
    setEntryUsable(loginState.userEntry, basic);
    setEntryUsable(loginState.passwordEntry, basic);
    gtk_widget_set_sensitive(loginState.userLabel, basic);
    gtk_widget_set_sensitive(loginState.passwordLabel, basic);
    setEntryUsable(loginState.apiKeyEntry, apiKey);
    gtk_widget_set_sensitive(loginState.apiKeyLabel, apiKey);
    gtk_widget_set_can_focus(loginState.noAuthFirstCheck, kerberos);
    gtk_widget_set_sensitive(loginState.noAuthFirstCheck, kerberos);
}

void onLoginAuthToggled(GtkToggleButton* radio, gpointer)
{
    // toggled fires on the radio being left as well; only the radio that became active is acted
    // on.
    if (!gtk_toggle_button_get_active(radio))
        return;
    // Its position in the group list is the mode. Given the creation order, that is 0 for
    // Kerberos, 1 for basic and 2 for API key.
    loginState.authMode = g_slist_index(gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio)), radio);
    updateLoginAuthWidgets();
}

void onLoginEntryChanged(GtkEditable*, gpointer entry)
{
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (text == nullptr)
        return;
    // In API key mode only the key entry is recorded, and in Kerberos mode nothing is.
    if (apiKeyChosen()) {
        if (entry == loginState.apiKeyEntry)
            loginState.apiKeyText = text;
        return;
    }
    if (!basicChosen())
        return;
    if (entry == loginState.userEntry)
        loginState.userText = text;
    else if (entry == loginState.passwordEntry)
        loginState.passwordText = text;
}

// The first check that an OK fails, or none.
const char* refusalOfOk()
{
    // Checks stop at the first gap. For example, basic mode with both fields empty reports only
    // the missing username.
    if (apiKeyChosen())
        return loginState.apiKeyText.empty() ? "Please provide an API key" : nullptr;
    // Kerberos needs no text.
    if (!basicChosen())
        return nullptr;
    if (loginState.userText.empty())
        return "Please provide a username";
    if (loginState.passwordText.empty())
        return "Please provide a password";
    return nullptr;
}

void showRefusal(const char* message)
{
    // The error box is modal over the login window, so the user answers it before going on.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(loginState.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", message);
    g_signal_connect(box, "response", G_CALLBACK(onErrorBoxResponse), nullptr);
    gtk_widget_show(box);
}

void onLoginButtonClicked(GtkWidget* widget, gpointer)
{
    // The check box shares this handler and is told apart by the widget argument, since its data
    // is null.
    if (widget == loginState.noAuthFirstCheck) {
        loginState.noAuthFirst = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
        return;
    }
    if (widget == loginState.cancelButton) {
        // The result is set before destroying because the destroy handler does not touch it.
        loginState.result = 2;
        gtk_widget_destroy(loginState.window);
        return;
    }
    if (widget != loginState.okButton)
        return;
    // A refused OK is no answer: closing the window afterwards still answers -1.
    if (const char* message = refusalOfOk()) {
        showRefusal(message);
        return;
    }
    loginState.result = 1;
    gtk_widget_destroy(loginState.window);
}

void onLoginDialogDestroy(GtkWidget*, gpointer)
{
    // Clearing the pointer marks the window as gone; quitting ends the gtk_main that the public
    // functions run.
    loginState.window = nullptr;
    gtk_main_quit();
}

GtkWidget* newLoginWindow(GtkAccelGroup** accelGroup)
{
    *accelGroup = gtk_accel_group_new();
    GtkWidget* window = newBannerDialog(ZEM_PRODUCT_NAME, *accelGroup);
    g_object_unref(*accelGroup);
    // No size limit below the dialog's own size: GTK then re-sizes the window without end, and
    // a window that is not resizable keeps its natural size anyway.
    loginState.window = window;
    return window;
}

GtkWidget* newEntry(int maxLength, int widthChars, const std::string& startText, bool secret, bool activatesDefault)
{
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), maxLength);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), widthChars);
    // Set before any changed handler is connected, so the start text is not recorded again; the
    // state already holds it.
    gtk_entry_set_text(GTK_ENTRY(entry), startText.c_str());
    gtk_entry_set_visibility(GTK_ENTRY(entry), !secret);
    // An entry that activates the default presses OK on Enter, since OK is made able to default.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), activatesDefault);
    return entry;
}

// A row with a mnemonic label at its start and the entry it names at its end.
GtkWidget* entryRow(int spacing, const char* markup, int labelPadding, GtkWidget* entry, GtkWidget** label)
{
    GtkWidget* row = gtk_hbox_new(FALSE, spacing);
    GtkWidget* text = gtk_label_new(nullptr);
    // The underscore in the markup gives an Alt key that moves the focus to the entry.
    gtk_label_set_markup_with_mnemonic(GTK_LABEL(text), markup);
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), entry);
    gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, labelPadding);
    gtk_box_pack_end(GTK_BOX(row), entry, TRUE, TRUE, 10);
    if (label != nullptr)
        *label = text;
    return row;
}

GtkWidget* wrappedLabel(const char* text)
{
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
    return label;
}

void addActionButtons(GtkWidget* window, GtkAccelGroup* accelGroup, const char* ok, const char* cancel,
                      bool mnemonic)
{
    GtkWidget* actionArea = gtk_dialog_get_action_area(GTK_DIALOG(window));
    gtk_button_box_set_layout(GTK_BUTTON_BOX(actionArea), GTK_BUTTONBOX_END);
    // The proxy dialog passes labels with underscores and asks for mnemonics; the authentication
    // dialog uses plain labels.
    loginState.okButton = mnemonic ? gtk_button_new_with_mnemonic(ok) : gtk_button_new_with_label(ok);
    loginState.cancelButton = mnemonic ? gtk_button_new_with_mnemonic(cancel) : gtk_button_new_with_label(cancel);
    // Both buttons have response 0; clicks are handled through their clicked signals, not through
    // the dialog's response.
    gtk_dialog_add_action_widget(GTK_DIALOG(window), loginState.okButton, 0);
    gtk_dialog_add_action_widget(GTK_DIALOG(window), loginState.cancelButton, 0);
    gtk_widget_set_can_default(loginState.okButton, TRUE);
    const GdkModifierType none = static_cast<GdkModifierType>(0);
    gtk_widget_add_accelerator(loginState.okButton, "clicked", accelGroup, GDK_Return, none, GTK_ACCEL_VISIBLE);
    gtk_widget_add_accelerator(loginState.cancelButton, "clicked", accelGroup, GDK_Escape, none,
                               GTK_ACCEL_VISIBLE);
    // The handler tells the buttons apart by its widget argument, not by this data.
    g_signal_connect(loginState.okButton, "clicked", G_CALLBACK(onLoginButtonClicked), loginState.okButton);
    g_signal_connect(loginState.cancelButton, "clicked", G_CALLBACK(onLoginButtonClicked),
                     loginState.cancelButton);
}

void watchEntry(GtkWidget* entry)
{
    // The entry is passed as data so the shared handler knows which text to record.
    g_signal_connect(entry, "changed", G_CALLBACK(onLoginEntryChanged), entry);
}

void showLoginWindow(GtkWidget* window)
{
    g_signal_connect(window, "destroy", G_CALLBACK(onLoginDialogDestroy), nullptr);
    gtk_widget_show_all(window);
    centerWindowOnScreen(window);
}

void buildAuthenticationWindow()
{
    GtkAccelGroup* accelGroup = nullptr;
    GtkWidget* window = newLoginWindow(&accelGroup);
    GtkBox* content = GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window)));
    gtk_box_pack_start(content, createDialogBanner(650, 0, nullptr, nullptr), TRUE, TRUE, 0);

    GtkWidget* intro = gtk_hbox_new(FALSE, 0);
    GtkWidget* introLabel = wrappedLabel("Please provide authentication to the ZEM Server.\n\n"
                                         "Provide command line authentication options to skip this dialog.");
    gtk_label_set_width_chars(GTK_LABEL(introLabel), 69);
    gtk_misc_set_alignment(GTK_MISC(introLabel), 0.0f, 0.0f);
    gtk_box_pack_start(GTK_BOX(intro), introLabel, TRUE, TRUE, 5);
    gtk_box_pack_start(content, intro, TRUE, TRUE, 10);

    // The key hides its text like the password: it is a secret as well.
    loginState.apiKeyEntry = newEntry(220, 30, loginState.apiKeyText, true, true);
    // The user entry activates the default but the password entry does not.
    loginState.userEntry = newEntry(220, 30, loginState.userText, false, true);
    loginState.passwordEntry = newEntry(220, 30, loginState.passwordText, true, false);

    GtkWidget* keyBox = gtk_vbox_new(FALSE, 20);
    gtk_container_set_border_width(GTK_CONTAINER(keyBox), 10);
    // Created first, so it ends last in the group list, where new radios are put in front. The
    // list then reads Kerberos, basic, API key, matching AuthMode.
    GtkWidget* apiKeyRadio = gtk_radio_button_new_with_mnemonic(nullptr, "_API key authentication");
    gtk_box_pack_start(GTK_BOX(keyBox), apiKeyRadio, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(keyBox), entryRow(0, "API _key:", 8, loginState.apiKeyEntry, &loginState.apiKeyLabel),
                       TRUE, TRUE, 5);
    GtkWidget* basicRadio =
        gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(apiKeyRadio), "_Basic authentication");
    // The toggled handlers are not connected yet, so this does not change authMode; it is already
    // basic.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(basicRadio), TRUE);
    gtk_box_pack_start(GTK_BOX(keyBox), basicRadio, TRUE, TRUE, 0);
    gtk_box_pack_start(content, keyBox, TRUE, TRUE, 0);

    GtkWidget* basicBox = gtk_vbox_new(FALSE, 7);
    gtk_container_set_border_width(GTK_CONTAINER(basicBox), 5);
    gtk_box_pack_start(GTK_BOX(basicBox), entryRow(0, "_Username:", 8, loginState.userEntry, &loginState.userLabel),
                       TRUE, TRUE, 5);
    gtk_box_pack_start(GTK_BOX(basicBox),
                       entryRow(0, "_Password:", 8, loginState.passwordEntry, &loginState.passwordLabel), TRUE, TRUE,
                       5);
    GtkWidget* kerberosRadio =
        gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(apiKeyRadio), "_Kerberos authentication");
    gtk_box_pack_start(GTK_BOX(basicBox), kerberosRadio, TRUE, TRUE, 0);
    loginState.noAuthFirstCheck = gtk_check_button_new_with_mnemonic("Connect _with no authentication first");
    // Shows the value taken from the launch parameters. It stays insensitive until Kerberos is
    // chosen.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(loginState.noAuthFirstCheck), loginState.noAuthFirst);
    gtk_widget_set_sensitive(loginState.noAuthFirstCheck, FALSE);
    GtkWidget* checkRow = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(checkRow), loginState.noAuthFirstCheck, TRUE, TRUE, 8);
    gtk_box_pack_start(GTK_BOX(basicBox), checkRow, TRUE, TRUE, 5);
    gtk_box_pack_start(content, basicBox, TRUE, TRUE, 0);
    gtk_box_pack_start(content, gtk_hseparator_new(), TRUE, TRUE, 7);

    addActionButtons(window, accelGroup, "OK", "Cancel", false);
    for (GtkWidget* radio : {apiKeyRadio, basicRadio, kerberosRadio})
        g_signal_connect(radio, "toggled", G_CALLBACK(onLoginAuthToggled), nullptr);
    for (GtkWidget* entry : {loginState.apiKeyEntry, loginState.userEntry, loginState.passwordEntry})
        watchEntry(entry);
    // The check box's toggled signal uses the button handler, which records its state.
    g_signal_connect(loginState.noAuthFirstCheck, "toggled", G_CALLBACK(onLoginButtonClicked), nullptr);
    gtk_widget_grab_focus(loginState.userEntry);
    showLoginWindow(window);
    // Applies basic mode's usable widgets once, since the basic radio was activated before any
    // handler could react.
    updateLoginAuthWidgets();
}

void storeAuthenticationChoice(LaunchParams& params)
{
    if (basicChosen()) {
        params.credentials.basicAuth = 1;
        params.credentials.kerberosAuth = 0;
        // The fields are copied only when both are filled; otherwise the launch parameters keep
        // their own.
        if (!loginState.userText.empty() && !loginState.passwordText.empty()) {
            params.credentials.userName = loginState.userText;
            params.credentials.password = loginState.passwordText;
        }
    } else if (apiKeyChosen()) {
        // An empty key changes nothing, not even the mode flags.
        if (!loginState.apiKeyText.empty()) {
            params.credentials.basicAuth = 0;
            params.credentials.kerberosAuth = 0;
            setApiKeys(params, loginState.apiKeyText);
        }
    } else {
        // Neither basic nor API key, so Kerberos is the active radio.
        params.credentials.basicAuth = 0;
        params.credentials.kerberosAuth = 1;
        params.credentials.noAuthFirst = loginState.noAuthFirst ? 1 : 0;
    }
}

void buildProxyWindow()
{
    GtkAccelGroup* accelGroup = nullptr;
    GtkWidget* window = newLoginWindow(&accelGroup);
    GtkBox* content = GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window)));
    gtk_box_pack_start(content, createDialogBanner(600, 5, nullptr, nullptr), TRUE, TRUE, 0);

    GtkWidget* intro = gtk_hbox_new(FALSE, 7);
    gtk_box_pack_start(GTK_BOX(intro), gtk_image_new_from_stock(GTK_STOCK_DIALOG_QUESTION, GTK_ICON_SIZE_DIALOG),
                       FALSE, TRUE, 7);
    gtk_box_pack_start(GTK_BOX(intro), wrappedLabel("Please provide credentials to the Proxy Server."), TRUE, TRUE, 7);
    gtk_box_pack_start(content, intro, TRUE, TRUE, 7);

    // The proxy entries take up to 256 characters, against 220 in the authentication dialog.
    loginState.userEntry = newEntry(256, 40, loginState.userText, false, true);
    loginState.passwordEntry = newEntry(256, 40, loginState.passwordText, true, false);
    gtk_box_pack_start(content, entryRow(7, "_Username:", 8, loginState.userEntry, nullptr), TRUE, TRUE, 0);
    gtk_box_pack_start(content, entryRow(7, "_Password:", 10, loginState.passwordEntry, nullptr), TRUE, TRUE, 10);
    gtk_box_pack_start(content, gtk_hseparator_new(), TRUE, TRUE, 7);

    addActionButtons(window, accelGroup, "_OK", "_Cancel", true);
    watchEntry(loginState.userEntry);
    watchEntry(loginState.passwordEntry);
    // The focus starts on OK rather than on the user name.
    gtk_widget_grab_focus(loginState.okButton);
    showLoginWindow(window);
}

}  // namespace

int showAuthenticationDialog(LaunchParams& params)
{
    // The 1 allows API key mode; entries start with any user name and password the launch
    // parameters already hold.
    initLoginDialog(params, 1);
    if (!params.credentials.userName.empty())
        loginState.userText = params.credentials.userName;
    if (!params.credentials.password.empty())
        loginState.passwordText = params.credentials.password;
    buildAuthenticationWindow();
    gtk_main();
    // Only an accepted OK changes the launch parameters.
    if (loginState.result == 1)
        storeAuthenticationChoice(params);
    return loginState.result;
}

int askProxyCredentialsInWindow(LaunchParams& params)
{
    // Without API key mode, basicChosen is always true, so both entries are always recorded.
    initLoginDialog(params, 0);
    buildProxyWindow();
    gtk_main();
    // Cancel, closing the window and an empty field all answer 2 and leave the proxy settings as
    // they were.
    if (loginState.result != 1 || loginState.userText.empty() || loginState.passwordText.empty())
        return 2;
    params.proxy.proxyUser = loginState.userText;
    params.proxy.proxyPassword = loginState.passwordText;
    return 1;
}
