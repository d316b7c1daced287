/*
 * Builds the pieces the dialogs share: a banner strip cut from the built-in banner picture, a help
 * button that opens its topic's page in the browser, a modal fixed-size dialog shell, screen
 * placement and an error-box close handler. createDialogBanner packs bannerImage and helpButton. A
 * click goes through onHelpClicked and helpPageAddress to the browser, reading the run's
 * parameters from getLaunchParams. messageBoxParent is a global that starts as null.
 */
#include "desktop/dialogframe.h"

#include <gdk/gdkkeysyms.h>

#include "core/launchparams.h"
#include "desktop/browser.h"
#include "desktop/pictures.h"

GtkWidget* messageBoxParent = nullptr;

namespace {

// The strip's height in pixels, whatever width is asked for.
const int kBannerHeight = 48;
// The size centerWindowOnScreen assumes for every window instead of measuring it.
const int kPlacedWidth = 600;
const int kPlacedHeight = 420;

GtkWidget* bannerImage(int width)
{
    // The image takes its own reference to the strip, so ours is dropped once the widget exists.
    GdkPixbuf* strip = bannerStrip(width);
    GtkWidget* image = gtk_image_new_from_pixbuf(strip);
    if (strip != nullptr)
        g_object_unref(strip);
    return image;
}

GtkWidget* helpButton(const char* helpTopic, GtkAccelGroup* accelGroup)
{
    GtkWidget* button = gtk_button_new();
    GtkWidget* alignment = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
    GdkPixbuf* icon = loadBuiltInPicture(kHelpIconPicture);
    gtk_container_add(GTK_CONTAINER(alignment), gtk_image_new_from_pixbuf(icon));
    if (icon != nullptr)
        g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(button), alignment);
    if (accelGroup != nullptr)
        gtk_widget_add_accelerator(button, "clicked", accelGroup, GDK_F1, static_cast<GdkModifierType>(0),
                                   GTK_ACCEL_VISIBLE);
    // The topic pointer itself is the handler's user data and is not copied here, so the string
    // must outlive the button.
    g_signal_connect(button, "clicked", G_CALLBACK(onHelpClicked), const_cast<char*>(helpTopic));
    return button;
}

}  // namespace

GdkPixbuf* bannerStrip(int width)
{
    GdkPixbuf* banner = loadBuiltInPicture(kBannerPicture);
    GdkPixbuf* strip = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, kBannerHeight);
    // The banner is copied at scale 1.0 from its top-left corner, so the strip shows the picture's
    // left part at its own size rather than shrunk.
    if (banner != nullptr && strip != nullptr)
        gdk_pixbuf_scale(banner, strip, 0, 0, width, kBannerHeight, 0.0, 0.0, 1.0, 1.0, GDK_INTERP_NEAREST);
    if (banner != nullptr)
        g_object_unref(banner);
    return strip;
}

GtkWidget* createDialogBanner(int width, int spacing, const char* helpTopic, GtkAccelGroup* accelGroup)
{
    GtkWidget* box = gtk_hbox_new(FALSE, spacing);
    gtk_box_pack_start(GTK_BOX(box), bannerImage(width), FALSE, FALSE, 0);
    if (helpTopic != nullptr)
        gtk_box_pack_end(GTK_BOX(box), helpButton(helpTopic, accelGroup), FALSE, FALSE, 0);
    gtk_widget_show_all(box);
    return box;
}

std::string helpPageAddress(const LaunchParams& params, const char* helpTopic)
{
    // For example, a null topic gives the base URL followed by
    // /help/dashboard/jsframe.htm?session-select-node.
    return getServerBaseUrl(params, 0) + "/help/dashboard/jsframe.htm?" +
           (helpTopic != nullptr ? helpTopic : "session-select-node");
}

void onHelpClicked(GtkWidget*, gpointer helpTopic)
{
    const std::string address = helpPageAddress(getLaunchParams(), static_cast<const char*>(helpTopic));
    openUrlInBrowser(address.c_str());
}

void centerWindowOnScreen(GtkWidget* window)
{
    if (window == nullptr || !GTK_IS_WINDOW(window))
        return;
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr)
        return;
    const int width = gdk_screen_get_width(screen);
    const int height = gdk_screen_get_height(screen);
    if (width <= 0 || height <= 0)
        return;
    gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_STATIC);
    // On a 1920 x 1080 screen the window is moved to (660, 330), whatever size it really has.
    // Static gravity makes the move place the window's own top-left corner rather than its
    // frame's.
    gtk_window_move(GTK_WINDOW(window), (width - kPlacedWidth) / 2, (height - kPlacedHeight) / 2);
}

void onErrorBoxResponse(GtkDialog* dialog, gint, gpointer)
{
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget* newBannerDialog(const char* title, GtkAccelGroup* accelGroup)
{
    GtkWidget* window = gtk_dialog_new();
    // Attaching the caller's group lets accelerators added to it, such as the help button's F1,
    // act in this window.
    gtk_window_add_accel_group(GTK_WINDOW(window), accelGroup);
    if (GdkPixbuf* icon = loadBuiltInPicture(kBannerPicture)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_CENTER);
    return window;
}

void setEntryUsable(GtkWidget* entry, bool usable)
{
    gtk_editable_set_editable(GTK_EDITABLE(entry), usable);
    gtk_widget_set_can_focus(entry, usable);
    gtk_widget_set_sensitive(entry, usable);
}
