/*
 * Shows one modal GTK message box and maps its response to the program's answer codes.
 */
#include "desktop/messageboxwindow.h"

#include <gtk/gtk.h>

#include "core/version.h"
#include "desktop/dialogframe.h"

int showMessageBoxWindow(int warning, int yesNo, const std::string& text)
{
    GtkMessageType type = GTK_MESSAGE_INFO;
    GtkButtonsType buttons = GTK_BUTTONS_OK;
    // A question wins over a warning: a yes/no box is always a question box, never an error box.
    if (yesNo) {
        type = GTK_MESSAGE_QUESTION;
        buttons = GTK_BUTTONS_YES_NO;
    } else if (warning) {
        type = GTK_MESSAGE_ERROR;
    }
    // Modal over the running dialog when messageBoxParent is set, otherwise without a parent.
    GtkWindow* parent = messageBoxParent != nullptr ? GTK_WINDOW(messageBoxParent) : nullptr;
    // The text goes in through "%s", so any % in it is shown rather than read as a format.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), ZEM_PRODUCT_NAME);
    centerWindowOnScreen(box);
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (yesNo)
        return response == GTK_RESPONSE_YES ? 6 : 7;
    return 1;
}
