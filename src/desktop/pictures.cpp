#include "desktop/pictures.h"

#include "desktop/resources/picturedata.h"

GdkPixbuf* loadBuiltInPicture(BuiltInPicture picture)
{
    const unsigned char* data = kBannerPixdata;
    if (picture == kWindowIconPicture)
        data = kWindowIconPixdata;
    else if (picture == kHelpIconPicture)
        data = kHelpIconPixdata;
    // Deprecated, but still the one loader that reads a GdkPixdata stream.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_inline(-1, data, FALSE, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return pixbuf;
}
