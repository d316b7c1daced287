// What every dialog shares: the banner with its help button, centring, the error-box handler.
#pragma once

#include <gtk/gtk.h>
#include <string>

struct LaunchParams;

// The dialog that message boxes are made transient for while a chooser or the shortcut dialog runs.
extern GtkWidget* messageBoxParent;

// The left `width` pixels of the banner picture, unscaled (a new reference).
GdkPixbuf* bannerStrip(int width);

// The banner strip, already shown: the left `width` pixels of the banner picture and, with a
// help topic, a help button at its end (F1 presses it when an accelerator group is given).
GtkWidget* createDialogBanner(int width, int spacing, const char* helpTopic, GtkAccelGroup* accelGroup);

// "clicked" handler of the help button; the topic is the user data.
void onHelpClicked(GtkWidget* button, gpointer helpTopic);

// The help page of a topic on the run's site; no topic means the node chooser's page.
std::string helpPageAddress(const LaunchParams& params, const char* helpTopic);

// Every window is placed as if it were 600 x 420, centred on the default screen.
void centerWindowOnScreen(GtkWidget* window);

// "response" handler that destroys the non-modal error box it is connected to.
void onErrorBoxResponse(GtkDialog* dialog, gint response, gpointer data);

// A modal, fixed-size dialog with the banner picture as its icon and `accelGroup` for its keys.
GtkWidget* newBannerDialog(const char* title, GtkAccelGroup* accelGroup);
// An entry that can be typed into, focused and looks usable, or none of these.
void setEntryUsable(GtkWidget* entry, bool usable);
