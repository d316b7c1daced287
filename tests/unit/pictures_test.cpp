#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "desktop/dialogframe.h"
#include "desktop/pictures.h"
#include "desktop/resources/picturedata.h"

namespace {

uint32_t bigEndianWord(const unsigned char* stream, int index)
{
    const unsigned char* p = stream + 4 * index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct PictureCase {
    BuiltInPicture picture;
    const unsigned char* stream;
    int width;
    int height;
    bool alpha;
    int rowStride;
};

const PictureCase kPictures[] = {
    {kBannerPicture, kBannerPixdata, 1024, 48, false, 3072},
    {kWindowIconPicture, kWindowIconPixdata, 128, 128, true, 512},
    {kHelpIconPicture, kHelpIconPixdata, 20, 20, true, 80},
};

}  // namespace

TEST(BuiltInPictures, SizeColourTypeAndRowStride)
{
    for (const PictureCase& c : kPictures) {
        GdkPixbuf* pixbuf = loadBuiltInPicture(c.picture);
        ASSERT_NE(pixbuf, nullptr) << c.width;
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), c.height);
        EXPECT_EQ(gdk_pixbuf_get_has_alpha(pixbuf), c.alpha) << c.width;
        EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
        EXPECT_EQ(gdk_pixbuf_get_rowstride(pixbuf), c.rowStride);
        g_object_unref(pixbuf);
    }
}

TEST(BuiltInPictures, StreamsAreRunLengthEncodedPixdata)
{
    for (const PictureCase& c : kPictures) {
        EXPECT_EQ(memcmp(c.stream, "GdkP", 4), 0) << c.width;
        const uint32_t colourType = c.alpha ? 0x02 : 0x01;
        EXPECT_EQ(bigEndianWord(c.stream, 2), colourType | 0x01u << 16 | 0x02u << 24) << c.width;
        EXPECT_EQ(bigEndianWord(c.stream, 3), uint32_t(c.rowStride));
        EXPECT_EQ(bigEndianWord(c.stream, 4), uint32_t(c.width));
        EXPECT_EQ(bigEndianWord(c.stream, 5), uint32_t(c.height));
        // Run-length coding must pay off: well below the raw pixel size.
        EXPECT_LT(bigEndianWord(c.stream, 1), uint32_t(24 + c.rowStride * c.height)) << c.width;
    }
}

TEST(BuiltInPictures, NarrowBannerIsTheLeftPartUnscaled)
{
    GdkPixbuf* banner = loadBuiltInPicture(kBannerPicture);
    ASSERT_NE(banner, nullptr);
    for (int width : {650, 600, 1024}) {
        GdkPixbuf* strip = bannerStrip(width);
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(strip), width);
        EXPECT_EQ(gdk_pixbuf_get_height(strip), 48);
        EXPECT_FALSE(gdk_pixbuf_get_has_alpha(strip));
        for (int row = 0; row < 48; ++row) {
            const guchar* shown = gdk_pixbuf_get_pixels(strip) + row * gdk_pixbuf_get_rowstride(strip);
            const guchar* source = gdk_pixbuf_get_pixels(banner) + row * gdk_pixbuf_get_rowstride(banner);
            ASSERT_EQ(memcmp(shown, source, size_t(width) * 3), 0) << width << " row " << row;
        }
        g_object_unref(strip);
    }
    g_object_unref(banner);
}
