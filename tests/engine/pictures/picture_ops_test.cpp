// The pixel operations behind the engine's pictures: rounded corners, the
// box filter, header sizes, and Exif orientation checked against Pillow's
// own exif_transpose of the same file.
#include "engine/pictures/exif_orientation.h"
#include "engine/pictures/picture_ops.h"
#include "foundation/mem.h"
#include "media/picture/jpeg_encode.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr own the buffers that scale() and picture_decode() return, which must go back
// through mem_free and not delete. unique_ptr does not call it for a null pointer, so a failed
// call can be wrapped first and tested afterwards.
struct pic_free {
    void operator()(uint8_t* p) const { mem_free(p); }
};
using pic_ptr = std::unique_ptr<uint8_t, pic_free>;

} // namespace

TEST(PictureOps, RoundMaskCornersAndBlend)
{
    std::vector<uint8_t> pic(40 * 40 * 3 + 1, 200);
    // Radius 6 on a 40 x 40 picture of plain 200; the colour is written with red in the high byte,
    // so 0x102030 is read back as 0x10, 0x20, 0x30.
    round_mask(pic.data(), 40, 40, 6, 0x102030);
    auto px = [&](int x, int y) { return std::vector<int>{pic[(y * 40 + x) * 3], pic[(y * 40 + x) * 3 + 1], pic[(y * 40 + x) * 3 + 2]}; };
    // By the quarter-pixel measure used below, pixel (0, 0) has its centre at (2, 2): d² = 22² +
    // 22² = 968, beyond the outer 676, so it takes the colour whole. The other three corners
    // mirror it.
    EXPECT_EQ(px(0, 0), (std::vector<int>{0x10, 0x20, 0x30}));
    EXPECT_EQ(px(39, 39), (std::vector<int>{0x10, 0x20, 0x30}));
    EXPECT_EQ(px(39, 0), (std::vector<int>{0x10, 0x20, 0x30}));
    EXPECT_EQ(px(0, 39), (std::vector<int>{0x10, 0x20, 0x30}));
    // The next three pixels must stay as they were: one inside the rounding and two on straight
    // edges, where a mask reaching past the corner squares would show.
    EXPECT_EQ(px(6, 6), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(px(20, 0), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(px(0, 20), (std::vector<int>{200, 200, 200}));
    // In quarter pixels the circle's centre is (24, 24), inner 22² = 484,
    // outer 26² = 676. Pixel (1, 3) has its centre at (6, 14): d² = 424,
    // unchanged. Pixel (0, 3) at (2, 14): d² = 584, so k = (676 - 584) * 256
    // / 192 = 122 and 200 blends with the colour.
    EXPECT_EQ(px(1, 3), (std::vector<int>{200, 200, 200}));
    int k = 122;
    // Worked out for red: (122 * 200 + 134 * 16) >> 8 = 26544 >> 8 = 103. Green gives 112 and blue
    // 120. The shift rounds down, so a rounding blend could differ by one.
    EXPECT_EQ(px(0, 3), (std::vector<int>{(k * 200 + (256 - k) * 0x10) >> 8, (k * 200 + (256 - k) * 0x20) >> 8,
                                          (k * 200 + (256 - k) * 0x30) >> 8}));
}

TEST(PictureOps, BoxFilterShrinksAndEnlarges)
{
    // 3 x 1 to 2 x 1: pixel 0 alone, then the mean of pixels 1 and 2.
    uint8_t row[9 + 1] = {10, 20, 30, 100, 101, 102, 201, 202, 203};
    pic_ptr two(scale(row, 3, 1, 2, 1));
    ASSERT_TRUE(two);
    // The means are cut, not rounded: (100 + 201) / 2 = 150.5 gives 150, and likewise 151 and 152.
    EXPECT_EQ(std::vector<int>(two.get(), two.get() + 6), (std::vector<int>{10, 20, 30, 150, 151, 152}));
    // Enlarging repeats pixels.
    uint8_t one[3 + 1] = {7, 8, 9};
    pic_ptr big(scale(one, 1, 1, 3, 2));
    ASSERT_TRUE(big);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(std::vector<int>(big.get() + i * 3, big.get() + i * 3 + 3), (std::vector<int>{7, 8, 9}));
}

TEST(PictureOps, HeaderSizesOfEveryFormat)
{
    // Files made by Pillow, read back by their headers only.
    std::string out = testkit::python(R"(
import io, sys
from PIL import Image
for fmt, size in (("JPEG", (37, 21)), ("PNG", (300, 7)), ("GIF", (5, 260))):
    b = io.BytesIO()
    Image.new("RGB", size, (1, 2, 3)).save(b, fmt)
    print(fmt, b.getvalue().hex())
)");
    // In the order the script prints them. 300 and 260 do not fit in one byte, so a reader that
    // took only the low byte of a size would fail.
    std::vector<std::pair<int, int>> want = {{37, 21}, {300, 7}, {5, 260}};
    size_t i = 0;
    for (size_t pos = 0; pos < out.size() && i < want.size(); i++) {
        // Each line is the format's name, a space and the file in hex; pos then moves past the
        // newline to the next one.
        size_t sp = out.find(' ', pos), nl = out.find('\n', pos);
        auto file = testkit::from_hex(out.substr(sp + 1, nl - sp - 1));
        int32_t w = 0, h = 0;
        EXPECT_EQ(picture_size(file.data(), int64_t(file.size()), &w, &h), 1) << out.substr(pos, sp - pos);
        EXPECT_EQ(std::make_pair(int(w), int(h)), want[i]);
        pos = nl + 1;
    }
    // The loop also ends when the output runs out, so without this check missing lines would pass
    // unnoticed.
    EXPECT_EQ(i, want.size());
    // An ILBM's bitmap header, and files that say nothing usable.
    std::string ilbm = std::string("FORM\0\0\0\x24ILBM", 12) + std::string("BMHD\0\0\0\x14\x01\x40\x00\xC8", 12) +
                       std::string(16, '\0');
    int32_t w = 0, h = 0;
    EXPECT_EQ(picture_size(reinterpret_cast<const uint8_t*>(ilbm.data()), int64_t(ilbm.size()), &w, &h), 1);
    // The header holds both sizes as big-endian 16-bit numbers: 01 40 is 320 and 00 C8 is 200.
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    // In turn: a GIF cut inside its signature, a GIF of 0 x 0, a JPEG that ends before any frame
    // header, and an ILBM without a bitmap header. The explicit lengths keep the zero bytes, at
    // which a plain literal would end.
    for (std::string bad : {std::string("GIF8"), std::string("GIF89a\0\0\0\0", 10), std::string("\xFF\xD8\xFF\xD9", 4),
                            std::string("FORM\0\0\0\x04ILBM", 12)})
        EXPECT_EQ(picture_size(reinterpret_cast<const uint8_t*>(bad.data()), int64_t(bad.size()), &w, &h), 0);
}

TEST(PictureOps, ExifOrientationMatchesPillow)
{
    // A 48 x 24 picture of four colour blocks, saved with each orientation;
    // Pillow turns it upright with exif_transpose, and so must we.
    for (int o = 1; o <= 8; o++) {
        SCOPED_TRACE(o);
        // The four blocks differ in colour, so no two of the eight orientations look alike. The
        // script prints the JPEG, the upright size and the upright pixels, parted by spaces.
        std::string out = testkit::python(R"(
import io, sys
from PIL import Image, ImageOps
o = int(sys.stdin.read())
im = Image.new("RGB", (48, 24))
for x in range(48):
    for y in range(24):
        im.putpixel((x, y), ((250, 10, 10), (10, 250, 10), (10, 10, 250), (240, 240, 20))[(x >= 24) + 2 * (y >= 12)])
exif = Image.Exif()
exif[0x0112] = o
b = io.BytesIO()
im.save(b, "JPEG", quality=95, exif=exif.tobytes())
up = ImageOps.exif_transpose(Image.open(io.BytesIO(b.getvalue()))).convert("RGB")
print(b.getvalue().hex(), up.size[0], up.size[1], up.tobytes().hex())
)", std::to_string(o));
        std::istringstream in(out);
        std::string file_hex, pixels_hex;
        int pw = 0, ph = 0;
        in >> file_hex >> pw >> ph >> pixels_hex;
        auto file = testkit::from_hex(file_hex);
        auto pixels = testkit::from_hex(pixels_hex);
        EXPECT_EQ(exif_orientation(file.data(), int64_t(file.size())), o);
        int32_t w = 0, h = 0;
        pic_ptr pic(picture_decode(file.data(), int64_t(file.size()), &w, &h, 4000000, 4000000));
        ASSERT_TRUE(pic);
        // Orientations 5 to 8 swap the sides, giving 24 x 48. A wrong size must stop the test
        // here, because the loop below indexes our pixels by the length of Pillow's.
        ASSERT_EQ(w, pw);
        ASSERT_EQ(h, ph);
        long diff = 0;
        for (size_t i = 0; i < pixels.size(); i++)
            diff += std::abs(int(pic.get()[i]) - int(pixels[i]));
        // JPEG decoders may differ by a few levels, so the mean difference per byte is bounded
        // instead of demanding equality. A misplaced block costs far more: red against green is
        // (240 + 240 + 0) / 3 = 160.
        EXPECT_LT(double(diff) / double(pixels.size()), 6.0);
    }
}

TEST(PictureOps, ExifReaderStopsAtBrokenBlocks)
{
    // Wraps a body as the only APP1 segment between the start and end markers. The big-endian
    // length counts its own two bytes: the 28 bytes of the good body give 30, stored as 00 1E.
    auto with_app1 = [](const std::string& body) {
        std::string seg = "\xFF\xE1" + std::string(1, char((body.size() + 2) >> 8)) +
                          std::string(1, char((body.size() + 2) & 0xFF)) + body;
        return std::string("\xFF\xD8", 2) + seg + std::string("\xFF\xD9", 2);
    };
    // A little-endian directory entry: tag 0x0112, type 3 (SHORT), count 1, value 6.
    std::string entry_le = std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);
    // Six bytes of Exif signature, then the TIFF header with the directory at offset 8, then an
    // entry count of 1. The entry therefore starts at byte 16, its type at 18 and its value at 24,
    // which the cuts in the table rely on.
    std::string good = std::string("Exif\0\0II*\0\x08\0\0\0\x01\0", 16) + entry_le;
    // Broken input must give 1, the upright orientation, and not an error. 9 lies outside 1 to 8;
    // offset 0xF0 = 240 lies past the 28-byte body; the cut at 22 leaves 6 of the entry's 12
    // bytes. The big-endian row holds 8, so both byte orders are covered.
    struct {
        const char* name;
        std::string file;
        int want;
    } cases[] = {
        {"good", with_app1(good), 6},
        {"value 9", with_app1(good.substr(0, 24) + std::string("\x09\0\0\0", 4)), 1},
        {"type LONG", with_app1(good.substr(0, 18) + std::string("\x04\0", 2) + good.substr(20)), 1},
        {"directory past the end", with_app1(std::string("Exif\0\0II*\0\xF0\0\0\0\x01\0", 16) + entry_le), 1},
        {"entry cut", with_app1(good.substr(0, 22)), 1},
        {"big-endian", with_app1(std::string("Exif\0\0MM\0*\0\0\0\x08\0\x01", 16) +
                                 std::string("\x01\x12\0\x03\0\0\0\x01\0\x08\0\0", 12)), 8},
        {"segment longer than the file", std::string("\xFF\xD8\xFF\xE1\x40\x00Exif", 10), 1},
        {"not a JPEG", "Exif", 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(exif_orientation(reinterpret_cast<const uint8_t*>(c.file.data()), int64_t(c.file.size())), c.want)
            << c.name;
}
