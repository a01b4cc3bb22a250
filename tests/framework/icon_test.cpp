/*
 * Checks the icon assets in three ways: the window icon compiled into the program, the ICO
 * expander run against a hand-built 4-bit ICO, and the header fields of the packaged PNG icons on
 * disk. Pixel buffers are read as rows of 32 RGBA quads, top row first, through the shared index
 * helper. The ICO builder writes its rows bottom-up, as the format stores them, so the expansion
 * test also checks the row order and the AND mask.
 */
#include <gtest/gtest.h>

#include "app/embedded_assets.hpp"
#include "support/test_support.hpp"
#include "tools/page_table.hpp"

namespace studvane::framework {
namespace {

namespace fs = std::filesystem;

// The byte offset is (y * width + x) * 4, with y widened first so the product is computed in
// size_t. For example, (3, 16) in a 32-wide icon starts at byte (16 * 32 + 3) * 4 = 2060.
const std::uint8_t* pixel(const WindowIcon& icon, std::uint32_t x, std::uint32_t y) {
  return &icon.rgba[(static_cast<std::size_t>(y) * icon.width + x) * 4];
}

TEST(DefaultWindowIcon, ThirtyTwoSquareOpaqueOrClearWithClearCorners) {
  const WindowIcon icon = generated::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels * 4 bytes = 4096; the ASSERT stops the test before any pixel read could run
  // past the buffer.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::size_t opaque = 0;
  std::size_t light = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const std::uint8_t* p = pixel(icon, x, y);
      // Every pixel must be either fully clear or fully opaque, and a clear pixel must also carry
      // black colour bytes.
      ASSERT_TRUE(p[3] == 0 || p[3] == 255) << x << "," << y;
      if (p[3] == 0) {
        EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
        continue;
      }
      ++opaque;
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++light;
    }
  }
  // The four corners lie outside any disc inscribed in the square, so each must be clear.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
    EXPECT_EQ(pixel(icon, x, y)[3], 0) << x << "," << y;
  }
  // A dark disc carrying light lettering.
  EXPECT_GT(opaque, 700u);
  EXPECT_LT(opaque, 1024u);
  EXPECT_GT(light, 40u);
  EXPECT_LT(light, opaque / 2);
  // (3, 16) sits just inside the left edge at mid-height, so it must be opaque and have a dark red
  // channel.
  const std::uint8_t* centre_left = pixel(icon, 3, 16);
  EXPECT_EQ(centre_left[3], 255);
  EXPECT_LT(centre_left[0], 60);
}

// A hand-made ICO: 32 x 32, 4 bits a pixel, palette {black, red, ..., white}; the top-left pixel is
// masked, the one beside it red, the bottom-right white.
std::vector<std::uint8_t> sample_ico() {
  // ICONDIR: reserved 0, type 1, count 1. Then the single directory entry: width 32, height 32, 16
  // colours, reserved 0, 1 plane, 4 bits a pixel.
  std::vector<std::uint8_t> ico = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 1, 0, 4, 0};
  // The image holds a 40-byte header, 16 palette entries of 4 bytes, 32 rows of 16 bytes (32
  // pixels at 4 bits) and 32 mask rows of 4 bytes, so 40 + 64 + 512 + 128 = 744.
  const std::uint32_t image_size = 40 + 16 * 4 + 16 * 32 + 4 * 32;
  // The image size and its offset 22 (a 6-byte header plus a 16-byte entry) are written
  // little-endian, lowest byte first.
  for (const std::uint32_t value : {image_size, 22u}) {
    for (int i = 0; i < 4; ++i) ico.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  // Bitmap header: size 40, width 32, height 64 (the colour image and the mask stacked), 1 plane,
  // 4 bits, no compression, and 16 colours used at byte 32.
  const std::uint8_t header[40] = {40, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 1,  0, 4, 0, 0, 0, 0, 0,
                                   0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  ico.insert(ico.end(), std::begin(header), std::end(header));
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t colours[16][3] = {{0, 0, 0}, {255, 0, 0}, {}, {}, {}, {}, {}, {},
                                         {},        {},          {}, {}, {}, {}, {}, {255, 255, 255}};
    ico.insert(ico.end(), {colours[i][2], colours[i][1], colours[i][0], 0});  // BGRX
  }
  std::vector<std::uint8_t> pixels(16 * 32, 0);
  // Each byte holds two pixels, the left one in the high nibble, so 0x01 gives x=0 index 0 and x=1
  // index 1.
  pixels[31 * 16 + 0] = 0x01;  // top row (stored last): x=0 black (masked), x=1 red
  // Here x=30 keeps index 0, black, which the test expects to come out opaque.
  pixels[0 * 16 + 15] = 0x0F;  // bottom row (stored first): x=31 white
  ico.insert(ico.end(), pixels.begin(), pixels.end());
  std::vector<std::uint8_t> mask(4 * 32, 0);
  // 0x80 sets the mask bit of the leftmost pixel, most significant bit first; a set mask bit makes
  // that pixel clear.
  mask[31 * 4] = 0x80;  // top row, x=0
  ico.insert(ico.end(), mask.begin(), mask.end());
  return ico;
}

TEST(IconExpansion, MaskedPixelsAreClearOthersTakeTheirPaletteColour) {
  const auto rgba = tools::expand_icon(sample_ico());
  ASSERT_TRUE(rgba) << rgba.error();
  ASSERT_EQ(rgba->size(), 4096u);
  auto at = [&](std::size_t x, std::size_t y) {
    const auto* p = &(*rgba)[(y * 32 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(at(1, 0), (std::vector<int>{255, 0, 0, 255}));
  // An unmasked index-0 pixel is opaque black, unlike the masked one at (0, 0).
  EXPECT_EQ(at(2, 0), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(at(31, 31), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(at(30, 31), (std::vector<int>{0, 0, 0, 255}));
}

TEST(IconExpansion, RejectsWhatIsNotA32SquarePaletteIcon) {
  EXPECT_EQ(tools::expand_icon(std::vector<std::uint8_t>{1, 2, 3}).error(), "not an ICO file");
  auto small = sample_ico();
  // Bytes 6 and 7 are the entry's width and height, so setting them to 16 leaves no 32 x 32 entry.
  small[6] = small[7] = 16;
  EXPECT_EQ(tools::expand_icon(small).error(), "the ICO file has no 32 x 32 image");
  auto cut = sample_ico();
  // Dropping 10 bytes cuts into the mask, so the image's declared extent runs past the data.
  cut.resize(cut.size() - 10);
  EXPECT_EQ(tools::expand_icon(cut).error(), "the 32 x 32 image is cut short");
}

// Width, height and colour type from a PNG's header.
std::tuple<std::uint32_t, std::uint32_t, int> png_header(const fs::path& path) {
  const std::string data = support::read_file(path);
  EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
  auto big = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(data[at])) << 24) | (std::uint32_t(std::uint8_t(data[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(data[at + 2])) << 8) | std::uint32_t(std::uint8_t(data[at + 3]));
  };
  // Width and height are big-endian at bytes 16 and 20, after the 8-byte signature and the IHDR
  // chunk's length and type; the colour type sits at byte 25, after the bit depth.
  return {big(16), big(20), std::uint8_t(data[25])};
}

TEST(IconFiles, PackagingIconsAndTheProgramIcon) {
  const fs::path root(STUDVANE_SOURCE_DIR);
  // Colour type 6 is truecolour with alpha.
  EXPECT_EQ(png_header(root / "config/icons/32x32.png"), std::make_tuple(32u, 32u, 6));
  EXPECT_EQ(png_header(root / "config/icons/128x128.png"), std::make_tuple(128u, 128u, 6));
  EXPECT_EQ(png_header(root / "config/icons/128x128@2x.png"), std::make_tuple(256u, 256u, 6));
  EXPECT_EQ(png_header(root / "ui/public/STUDVANE_icon.png"), std::make_tuple(512u, 512u, 6));
}

}  // namespace
}  // namespace studvane::framework
