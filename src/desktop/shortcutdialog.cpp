/*
 * Runs the create-shortcut dialog and, on Create, writes the user's choices back into
 * LaunchParams. initShortcutState seeds one file-scope state from the params, buildShortcutWindow
 * makes the widgets, and selectStartMode switches on the radio of the starting mode. gtk_main then
 * runs until the window is destroyed, which Cancel, a passed Create or closing the window each
 * cause. Every entry's "changed" signal mirrors its text into the state's strings.
 * storeShortcutChoice copies them into params only when the result is 1, and refusalOfCreate must
 * have passed before that result is set.
 */
#include "desktop/shortcutdialog.h"

#include <cstdint>
#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <string>

#include "core/commandline.h"
#include "core/launchparams.h"
#include "core/launchurl.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "desktop/dialogframe.h"
#include "desktop/shortcutprompt.h"

namespace {

// authMode takes these values, but the radios are built in another order (radios[0] API key, [1]
// basic, [2] Kerberos, [3] prompt), so two tables translate between the two.
enum ShortcutAuthMode : int32_t { kPromptMode = 0, kApiKeyMode = 1, kBasicMode = 2, kKerberosMode = 3 };

const char* const kShortcutTitle = "Vastrel Korvane Client Launcher - Create Client Launcher shortcut";

struct ShortcutDialogState {
    LaunchParams* launchParams = nullptr;
    // The result starts at 2, so a window closed by its frame counts as Cancel; only a Create that
    // passes every check sets 1.
    int32_t result = 2;
    int32_t authMode = kPromptMode;
    // A URL is locked when the site URL is already set: its entry is disabled, and refusalOfCreate
    // neither checks nor splits it.
    bool urlLocked = false;
    // A locked profile is shown but never written back by storeShortcutChoice.
    bool profileLocked = false;
    GtkWidget* window = nullptr;
    GtkWidget* locationEntry = nullptr;
    GtkWidget* urlEntry = nullptr;
    GtkWidget* profileEntry = nullptr;
    GtkWidget* apiKeyEntry = nullptr;
    GtkWidget* userEntry = nullptr;
    GtkWidget* extraEntry = nullptr;
    GtkWidget* apiKeyLabel = nullptr;
    GtkWidget* userLabel = nullptr;
    GtkWidget* radios[4] = {};
    GtkWidget* scriptCheck = nullptr;
    GtkWidget* browseButton = nullptr;
    GtkWidget* createButton = nullptr;
    GtkWidget* cancelButton = nullptr;
    int32_t scriptFlag = 0;
    std::string userText;
    std::string apiKeyText;
    std::string profileText;
    std::string urlText;
    std::string destinationText;
    std::string extraText;
    // These three parts are filled only by checkShortcutServerUrl during Create; with a locked URL
    // they stay empty from the reset in initShortcutState and go to setServerUrl that way.
    std::string schemeText;
    std::string hostText;
    std::string portText;
};

// The GTK callbacks receive no pointer to this state, so every handler reaches it here, and each
// call of initShortcutState replaces it.
ShortcutDialogState shortcutState;

// A launch URL given as the server shows as the server's base URL, a verify URL cut before its query.
std::string startUrlText(const LaunchParams& params)
{
    std::string url = params.site.serverUrl;
    if (startsWithNoCase(url, "zem12://"))
        url = getServerBaseUrl(params, 0);
    const size_t verify = url.find("verify?subaction=shortcut");
    if (verify != std::string::npos && verify > 0)
        url.resize(verify);
    return url;
}

void initShortcutState(LaunchParams& params)
{
    // Resetting first drops the widget pointers and texts of any earlier run of the dialog.
    shortcutState = ShortcutDialogState{};
    ShortcutDialogState& state = shortcutState;
    state.launchParams = &params;
    state.scriptFlag = params.storage.shortcutScript;
    state.urlLocked = !params.site.siteUrl.empty();
    state.urlText = state.urlLocked ? params.site.siteUrl : startUrlText(params);
    state.destinationText = params.storage.shortcutDestination;
    state.extraText = params.storage.shortcutExtraArguments;
    state.profileText = params.selections.profileId;
    state.profileLocked = !state.profileText.empty();
    // Basic beats Kerberos, which beats an API key. With both basicAuth and an API key set, the
    // mode is basic and apiKeyText stays empty.
    if (params.credentials.basicAuth) {
        state.userText = params.credentials.userName;
        state.authMode = kBasicMode;
    } else if (params.credentials.kerberosAuth) {
        state.authMode = kKerberosMode;
    } else if (!params.credentials.apiKey.empty()) {
        state.apiKeyText = params.credentials.apiKey;
        state.authMode = kApiKeyMode;
    } else {
        // Prompt mode still shows the user name, although its entry is disabled in this mode.
        state.userText = params.credentials.userName;
    }
}

// Runs after every change of mode: each credential entry and its label are usable only in their
// own mode, and the lock flags fix the URL and profile entries.
void updateShortcutAuthWidgets()
{
    const ShortcutDialogState& state = shortcutState;
    setEntryUsable(state.urlEntry, !state.urlLocked);
    setEntryUsable(state.profileEntry, !state.profileLocked);
    setEntryUsable(state.userEntry, state.authMode == kBasicMode);
    gtk_widget_set_sensitive(state.userLabel, state.authMode == kBasicMode);
    setEntryUsable(state.apiKeyEntry, state.authMode == kApiKeyMode);
    gtk_widget_set_sensitive(state.apiKeyLabel, state.authMode == kApiKeyMode);
}

void onShortcutAuthToggled(GtkToggleButton* radio, gpointer)
{
    // "toggled" fires both on the radio being switched off and on the one switched on, so only the
    // one that is now active acts.
    if (!gtk_toggle_button_get_active(radio))
        return;
    // The group list holds the newest radio first: prompt, Kerberos, basic, API key.
    static const int32_t kModeOfPosition[] = {kPromptMode, kKerberosMode, kBasicMode, kApiKeyMode};
    // The position comes from the group list, whose order is fixed by newRadio building the radios
    // in index order. A position outside 0..3 leaves the mode as it was but still refreshes the
    // widgets.
    const gint position = g_slist_index(gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio)), radio);
    if (position >= 0 && position < 4)
        shortcutState.authMode = kModeOfPosition[position];
    updateShortcutAuthWidgets();
}

// newEntry passes each entry as its own user data, so this one handler tells the entries apart by
// pointer.
void onShortcutEntryChanged(GtkEditable*, gpointer entry)
{
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (text == nullptr)
        return;
    ShortcutDialogState& state = shortcutState;
    if (entry == state.locationEntry)
        state.destinationText = text;
    else if (entry == state.urlEntry)
        state.urlText = text;
    else if (entry == state.profileEntry)
        state.profileText = text;
    else if (entry == state.extraEntry)
        state.extraText = text;
    else if (entry == state.apiKeyEntry && state.authMode == kApiKeyMode)
        state.apiKeyText = text;
    else if (entry == state.userEntry && state.authMode == kBasicMode)
        state.userText = text;
}

// The first check that Create fails, or none; a typed URL is split on the way.
const char* refusalOfCreate()
{
    ShortcutDialogState& state = shortcutState;
    if (state.destinationText.empty())
        return "Please provide a path to created Shortcut.";
    if (state.profileText.empty())
        return "Please provide an profile ID to launch.";
    if (state.urlText.empty())
        return "Please provide server URL.";
    // The checks run in a fixed order (destination, profile, URL present, URL form, API key,
    // username), and only the first failure is reported.
    if (!state.urlLocked) {
        if (const char* refusal =
                checkShortcutServerUrl(state.urlText, state.schemeText, state.hostText, state.portText, true))
            return refusal;
    }
    if (state.authMode == kApiKeyMode && state.apiKeyText.empty())
        return "Please provide an API Key";
    if (state.authMode == kBasicMode && state.userText.empty())
        return "Please provide a username";
    return nullptr;
}

void showRefusal(const char* message)
{
    // The modal error box runs over the dialog and blocks until OK, and the dialog then stays open
    // for correction.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(shortcutState.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", message);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_dialog_response(GTK_DIALOG(box), 2);
    gtk_widget_destroy(box);
}

void browseForLocation()
{
    // The save action lets the user type a file name that does not exist yet; the current folder
    // is only logged.
    GtkWidget* chooser = gtk_file_chooser_dialog_new("Open File", GTK_WINDOW(shortcutState.window),
                                                     GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                     "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
        gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        logPrintf("selected folder = %s\n", folder != nullptr ? folder : "");
        logPrintf("selected file = %s\n", file != nullptr ? file : "");
        if (file != nullptr) {
            shortcutState.destinationText = file;
            // Setting the entry text also fires its "changed" handler, which stores the same path
            // again.
            gtk_entry_set_text(GTK_ENTRY(shortcutState.locationEntry), file);
        }
        g_free(folder);
        g_free(file);
    }
    gtk_widget_destroy(chooser);
}

// This one handler serves Browse, the script check button's "toggled" signal, Cancel and Create,
// telling them apart by widget pointer.
void onShortcutButtonClicked(GtkWidget* widget, gpointer)
{
    ShortcutDialogState& state = shortcutState;
    if (widget == state.browseButton) {
        browseForLocation();
    } else if (widget == state.scriptCheck) {
        state.scriptFlag = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? 1 : 0;
    } else if (widget == state.cancelButton) {
        state.result = 2;
        // Destroying the window triggers onShortcutDialogDestroy, which ends gtk_main, so
        // showCreateShortcutDialog then reads the result.
        gtk_widget_destroy(state.window);
    } else if (widget == state.createButton) {
        if (const char* message = refusalOfCreate()) {
            logMessage("Create Shortcut Dialog: " + ownWords(message) + "\n");
            showRefusal(message);
            // A refused Create leaves the result and the window as they were, so the user can
            // correct the fields and try again.
            return;
        }
        state.result = 1;
        gtk_widget_destroy(state.window);
    }
}

void onShortcutDialogDestroy(GtkWidget*, gpointer)
{
    // The pointer is cleared because the widgets are gone, and quitting the main loop lets
    // showCreateShortcutDialog go on past gtk_main.
    shortcutState.window = nullptr;
    gtk_main_quit();
}

struct Cell {
    guint left, right, top, bottom;
    GtkAttachOptions xOptions, yOptions;
    guint xPadding, yPadding;
};

constexpr GtkAttachOptions kShrink = GTK_SHRINK;
constexpr GtkAttachOptions kFill = GTK_FILL;

void attach(GtkWidget* table, GtkWidget* widget, const Cell& cell)
{
    gtk_table_attach(GTK_TABLE(table), widget, cell.left, cell.right, cell.top, cell.bottom, cell.xOptions,
                     cell.yOptions, cell.xPadding, cell.yPadding);
}

// The text is set before "changed" is connected, so the initial fill does not run the handler.
// Activates-default makes Enter in any entry press the default button, which is Create.
GtkWidget* newEntry(int maxLength, const std::string& startText)
{
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), maxLength);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 30);
    gtk_entry_set_text(GTK_ENTRY(entry), startText.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    g_signal_connect(entry, "changed", G_CALLBACK(onShortcutEntryChanged), entry);
    return entry;
}

// With an entry, an underscore in the markup marks the mnemonic that focuses that entry; without
// one, the text is shown as plain text.
GtkWidget* newLabel(const char* markup, GtkWidget* entry, float xAlign)
{
    GtkWidget* label = gtk_label_new(nullptr);
    if (entry != nullptr) {
        gtk_label_set_markup_with_mnemonic(GTK_LABEL(label), markup);
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    } else {
        gtk_label_set_text(GTK_LABEL(label), markup);
    }
    gtk_misc_set_alignment(GTK_MISC(label), xAlign, 0.5f);
    return label;
}

GtkWidget* newRadio(int index, const char* mnemonic, GtkWidget* table, guint row)
{
    // The first radio starts the group and every later one joins radios[0], so radios[0] must be
    // stored before any other index is built.
    GtkWidget* radio = index == 0 ? gtk_radio_button_new_with_mnemonic(nullptr, mnemonic)
                                  : gtk_radio_button_new_with_mnemonic_from_widget(
                                        GTK_RADIO_BUTTON(shortcutState.radios[0]), mnemonic);
    attach(table, radio, {0, 2, row, row + 1, kFill, kFill, 15, 0});
    return radio;
}

// Rows 0 to 2 hold location, URL and profile; the entries span columns 2 to 4, and Browse sits in
// column 5.
void fillLocationRows(GtkWidget* table)
{
    ShortcutDialogState& state = shortcutState;
    state.locationEntry = newEntry(4096, state.destinationText);
    gtk_widget_set_size_request(state.locationEntry, 450, 30);
    attach(table, newLabel("Desktop file _location:", state.locationEntry, 0.0f), {0, 1, 0, 1, kShrink, kFill, 5, 0});
    attach(table, state.locationEntry, {2, 5, 0, 1, kFill, kFill, 0, 0});
    state.browseButton = gtk_button_new_with_mnemonic("   Bro_wse   ");
    g_signal_connect(state.browseButton, "clicked", G_CALLBACK(onShortcutButtonClicked), nullptr);
    attach(table, state.browseButton, {5, 6, 0, 1, kShrink, kFill, 0, 0});

    state.urlEntry = newEntry(4096, state.urlText);
    GtkWidget* urlLabel = newLabel("Ser_ver URL:", state.urlEntry, 0.0f);
    gtk_widget_set_size_request(urlLabel, 100, 30);
    attach(table, urlLabel, {0, 1, 1, 2, kShrink, kFill, 0, 0});
    attach(table, state.urlEntry, {2, 5, 1, 2, kFill, kFill, 0, 0});
    state.profileEntry = newEntry(4096, state.profileText);
    attach(table, newLabel("Pr_ofile ID:", state.profileEntry, 0.0f), {0, 1, 2, 3, kShrink, kFill, 0, 0});
    attach(table, state.profileEntry, {2, 5, 2, 3, kFill, kFill, 0, 0});
}

// Rows 3 to 9 hold the authentication label and the four radios, each radio followed by its entry
// row where one exists.
void fillAuthenticationRows(GtkWidget* table)
{
    ShortcutDialogState& state = shortcutState;
    attach(table, newLabel("Authentication:", nullptr, 0.0f), {0, 1, 3, 4, kFill, kFill, 0, 15});
    state.radios[0] = newRadio(0, "_API key authentication", table, 4);
    state.apiKeyEntry = newEntry(220, state.apiKeyText);
    state.apiKeyLabel = newLabel("API _Key:", state.apiKeyEntry, 1.0f);
    attach(table, state.apiKeyLabel, {0, 2, 5, 6, kFill, kFill, 0, 0});
    attach(table, state.apiKeyEntry, {2, 5, 5, 6, kFill, kFill, 0, 0});
    state.radios[1] = newRadio(1, "_Basic authentication", table, 6);
    state.userEntry = newEntry(220, state.userText);
    state.userLabel = newLabel("_Username:", state.userEntry, 1.0f);
    attach(table, state.userLabel, {0, 2, 7, 8, kFill, kFill, 0, 0});
    attach(table, state.userEntry, {2, 5, 7, 8, kFill, kFill, 0, 0});
    state.radios[2] = newRadio(2, "_Kerberos authentication", table, 8);
    state.radios[3] = newRadio(3, "_Prompt", table, 9);
    // Connected only after all four radios exist; the initial active radio is set later by
    // selectStartMode, whose toggle runs this handler.
    for (GtkWidget* radio : state.radios)
        g_signal_connect(radio, "toggled", G_CALLBACK(onShortcutAuthToggled), state.window);
}

void fillExtraRows(GtkWidget* table)
{
    ShortcutDialogState& state = shortcutState;
    state.extraEntry = newEntry(4096, state.extraText);
    attach(table, newLabel("A_dditional parameters:", state.extraEntry, 0.0f), {0, 2, 10, 11, kFill, kFill, 0, 15});
    attach(table, state.extraEntry, {2, 5, 10, 11, kFill, kFill, 0, 0});
    state.scriptCheck = gtk_check_button_new_with_mnemonic("_Create shell script instead of Desktop file");
    // The check starts active for any non-zero script flag, and "toggled" is connected afterwards,
    // so this setup is not fed back into the state.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.scriptCheck), state.scriptFlag);
    g_signal_connect(state.scriptCheck, "toggled", G_CALLBACK(onShortcutButtonClicked), nullptr);
    attach(table, state.scriptCheck, {0, 5, 11, 12, kFill, kFill, 15, 5});
}

void addShortcutButtons(GtkWidget* window, GtkAccelGroup* accelGroup)
{
    ShortcutDialogState& state = shortcutState;
    state.createButton = gtk_button_new_with_mnemonic("C_reate");
    state.cancelButton = gtk_button_new_with_label("Cancel");
    // Both buttons get response id 0, so their effect comes from the "clicked" handler, not from a
    // dialog response.
    gtk_dialog_add_action_widget(GTK_DIALOG(window), state.createButton, 0);
    gtk_dialog_add_action_widget(GTK_DIALOG(window), state.cancelButton, 0);
    gtk_widget_set_can_default(state.createButton, TRUE);
    gtk_widget_grab_default(state.createButton);
    const GdkModifierType none = static_cast<GdkModifierType>(0);
    // Return presses Create and Escape presses Cancel through the window's accelerator group.
    gtk_widget_add_accelerator(state.createButton, "clicked", accelGroup, GDK_Return, none, GTK_ACCEL_VISIBLE);
    gtk_widget_add_accelerator(state.cancelButton, "clicked", accelGroup, GDK_Escape, none, GTK_ACCEL_VISIBLE);
    g_signal_connect(state.createButton, "clicked", G_CALLBACK(onShortcutButtonClicked), nullptr);
    g_signal_connect(state.cancelButton, "clicked", G_CALLBACK(onShortcutButtonClicked), nullptr);
}

GtkWidget* buildShortcutWindow()
{
    GtkAccelGroup* accelGroup = gtk_accel_group_new();
    GtkWidget* window = newBannerDialog(kShortcutTitle, accelGroup);
    g_object_unref(accelGroup);
    // The window is stored before the rows are built, so the state already holds it when the rows
    // are filled.
    shortcutState.window = window;
    GtkBox* content = GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window)));
    gtk_box_pack_start(content, createDialogBanner(790, 0, nullptr, nullptr), TRUE, TRUE, 0);
    GtkWidget* box = gtk_vbox_new(FALSE, 7);
    gtk_container_set_border_width(GTK_CONTAINER(box), 5);
    gtk_box_pack_start(content, box, TRUE, TRUE, 0);
    // The grid has 12 rows and 6 columns: rows 0 to 11 as laid out by the three fill functions.
    GtkWidget* table = gtk_table_new(12, 6, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 7);
    gtk_box_pack_start(GTK_BOX(box), table, TRUE, TRUE, 5);
    gtk_box_pack_start(content, gtk_hseparator_new(), TRUE, TRUE, 7);
    fillLocationRows(table);
    fillAuthenticationRows(table);
    fillExtraRows(table);
    addShortcutButtons(window, accelGroup);
    g_signal_connect(window, "destroy", G_CALLBACK(onShortcutDialogDestroy), nullptr);
    gtk_widget_grab_focus(shortcutState.createButton);
    return window;
}

void selectStartMode()
{
    // Indexed by authMode, this gives the radio of each mode, for example prompt (0) → radios[3]
    // and basic (2) → radios[1]; authMode must be within 0..3.
    static const int kRadioOfMode[] = {3, 0, 1, 2};
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(shortcutState.radios[kRadioOfMode[shortcutState.authMode]]), TRUE);
    updateShortcutAuthWidgets();
}

// Auth flags are cleared first and then set from the mode, so at most one of basic, Kerberos or
// API key stays on, and prompt mode leaves all three off.
void storeShortcutChoice(LaunchParams& params)
{
    const ShortcutDialogState& state = shortcutState;
    params.storage.shortcutDestination = state.destinationText;
    params.storage.shortcutExtraArguments = state.extraText;
    if (!state.profileLocked)
        params.selections.profileId = state.profileText;
    setServerUrl(params, state.urlText, state.schemeText, state.hostText, state.portText);
    params.credentials.basicAuth = 0;
    params.credentials.kerberosAuth = 0;
    // Outside API key mode an empty key is set, so a key given at start is dropped when another
    // mode is chosen.
    setApiKeys(params, state.authMode == kApiKeyMode ? state.apiKeyText : "");
    if (state.authMode == kBasicMode) {
        params.credentials.basicAuth = 1;
        params.credentials.userName = state.userText;
    } else {
        // The user name survives only in basic mode; any other mode, prompt included, empties it.
        params.credentials.userName.clear();
    }
    params.credentials.kerberosAuth = state.authMode == kKerberosMode ? 1 : 0;
    params.storage.shortcutScript = static_cast<Flag>(state.scriptFlag);
}

}  // namespace

int showCreateShortcutDialog(LaunchParams& params)
{
    initShortcutState(params);
    GtkWidget* window = buildShortcutWindow();
    selectStartMode();
    // No maximum size below the dialog's own width: GTK would re-size the window without end.
    logPrintf("Creating Create Shortcut Dialog [w = %p]\n", static_cast<void*>(window));
    if (window == nullptr)
        return -1;
    gtk_window_set_title(GTK_WINDOW(window), dgettext("zemc", kShortcutTitle));
    // While the dialog runs, messageBoxParent points at its window, and it is cleared again after
    // the main loop returns.
    messageBoxParent = window;
    centerWindowOnScreen(window);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    messageBoxParent = nullptr;
    if (shortcutState.result != 1) {
        logPrintf("User exit or cancel from Create Shortcut Dialog.\n");
        // This is 2 for Cancel or a closed window, and then params is left untouched.
        return shortcutState.result;
    }
    storeShortcutChoice(params);
    return 1;
}
