// The three pictures built into the program.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

enum BuiltInPicture {
    kBannerPicture,      // 1024 x 48, RGB
    kWindowIconPicture,  // 128 x 128, RGBA
    kHelpIconPicture,    // 20 x 20, RGBA
};

// A new reference to the picture, or none when its data cannot be read.
GdkPixbuf* loadBuiltInPicture(BuiltInPicture picture);
