// The built-in pictures as GdkPixdata streams (magic, length and format in the header).
#pragma once

extern const unsigned char kBannerPixdata[];
extern const unsigned char kWindowIconPixdata[];
extern const unsigned char kHelpIconPixdata[];
