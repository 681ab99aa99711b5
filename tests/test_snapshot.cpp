#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/run/snapshot.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[y * width + x]; }
};

// Reads an 8-bit RGB PNG back; false when it is anything else.
bool ReadPng(const std::string& path, Picture* picture) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  bool rgb8 = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
  picture->width = static_cast<int>(png_get_image_width(png, info));
  picture->height = static_cast<int>(png_get_image_height(png, info));
  picture->rgb.assign(static_cast<size_t>(picture->width) * picture->height, 0);
  png_bytepp rows = png_get_rows(png, info);
  for (int y = 0; rgb8 && y < picture->height; ++y)
    for (int x = 0; x < picture->width; ++x) {
      const png_byte* p = rows[y] + 3 * x;
      picture->rgb[y * picture->width + x] = (p[0] << 16) | (p[1] << 8) | p[2];
    }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return rgb8;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::MachineReset(); }
  Picture Snap() {
    Picture picture;
    std::string reason;
    NewFile out;
    EXPECT_TRUE(NewFileOpen(&out, "snap.png", kPngMostBytes)) << out.failure;
    EXPECT_TRUE(WritePng(&out, &reason)) << reason;
    EXPECT_TRUE(ReadPng(dir_.path() + "/snap.png", &picture));
    return picture;
  }
  fixture::WorkDir dir_{false};
};

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x0000AA;
constexpr uint32_t kBrown = 0xAA5500;
constexpr uint32_t kLightRed = 0xFF5555;
constexpr uint32_t kYellow = 0xFFFF55;

TEST_F(SnapshotTest, GraphicsModeShowsAttributesThroughThePalette) {
  pc::VideoSetMode(8);
  pc::VideoFill(0, 0, 639, 199, 1);
  pc::VideoPutPixel(639, 199, 6);
  pc::VideoPutPixel(10, 20, 3);
  pc::VideoSetPalette(3, 12);
  Picture picture = Snap();
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 200);
  EXPECT_EQ(picture.At(0, 0), kBlue);
  EXPECT_EQ(picture.At(639, 199), kBrown);
  EXPECT_EQ(picture.At(10, 20), kLightRed) << "attribute 3 shown as colour 12";
}

TEST_F(SnapshotTest, LowResolutionModesKeepTheirNativeWidth) {
  for (int mode : {7, 13}) {
    pc::VideoSetMode(mode);
    pc::VideoPutPixel(319, 0, 14);
    Picture picture = Snap();
    EXPECT_EQ(picture.width, 320) << "mode " << mode;
    EXPECT_EQ(picture.height, 200) << "mode " << mode;
    EXPECT_EQ(picture.At(319, 0), kYellow) << "mode " << mode;
    EXPECT_EQ(picture.At(0, 0), kBlack) << "mode " << mode;
  }
}

TEST_F(SnapshotTest, TextModeDrawsCellsWithTheRomFontAt640By200) {
  pc::VideoSetMode(0);
  pc::VideoPutCell(24, 79, 0xDB, 14, 1);
  pc::VideoPutCell(0, 0, ' ', 14, 1);
  Picture picture = Snap();
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 200);
  const uint8_t* block = pc::RomGlyph(0xDB);
  int lit_row = 0;
  while (lit_row < 8 && block[lit_row] != 0xFF) ++lit_row;
  ASSERT_LT(lit_row, 8) << "the full block has a fully lit row";
  EXPECT_EQ(picture.At(79 * 8, 24 * 8 + lit_row), kYellow);
  EXPECT_EQ(picture.At(79 * 8 + 7, 24 * 8 + lit_row), kYellow);
  EXPECT_EQ(picture.At(3, 3), kBlue) << "a blank shows its background";
  EXPECT_EQ(picture.At(100, 100), kBlack) << "an untouched cell is black";
}

// The room set aside for the picture goes back once it is written.
TEST_F(SnapshotTest, TheFileHoldsThePictureAloneNotTheRoomSetAside) {
  pc::VideoSetMode(0);
  Snap();
  const auto size = std::filesystem::file_size(dir_.path() + "/snap.png");
  EXPECT_LT(size, 20000u);
  EXPECT_GT(size, 100u);
}

// --snap-window: what the window shows, strip included, drawn without a
// display at the size the window opens with; the picture above the strip
// is the screen --snap saves, and the strip's bright white is the precise
// reading.
TEST(WindowSnapshot, TheWindowWithItsStripWithoutADisplay) {
  fixture::WorkDir dir;
  std::string out, err;
  ASSERT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 3s "
                                   "--snap 2500ms=screen.png --snap-window 2500ms=window.png",
                                   &out, &err),
            0)
      << err;
  Picture screen, window;
  ASSERT_TRUE(ReadPng(dir.path() + "/screen.png", &screen));
  ASSERT_TRUE(ReadPng(dir.path() + "/window.png", &window));
  EXPECT_EQ(window.width, 800);
  ASSERT_GT(window.height, 600) << "the picture and the strip under it";
  auto colours = [](const Picture& p, int from_y, int to_y) {
    std::set<uint32_t> seen;
    for (int y = from_y; y < to_y; ++y)
      for (int x = 0; x < p.width; ++x) seen.insert(p.At(x, y));
    return seen;
  };
  // At the default scale the picture is 600 lines high, the strip under it.
  const int strip_top = 600;
  const std::set<uint32_t> in_screen = colours(screen, 0, screen.height);
  const std::set<uint32_t> in_picture = colours(window, 0, strip_top);
  for (uint32_t colour : in_screen) EXPECT_TRUE(in_picture.count(colour)) << std::hex << colour;
  EXPECT_TRUE(colours(window, strip_top, window.height).count(0xFFFFFF)) << "the precise reading";

  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 1s "
                                   "--snap-window 1s=window.jpg",
                                   &out, &err),
            2);
  EXPECT_NE(err.find("--snap-window writes PNG pictures"), std::string::npos) << err;
}

}  // namespace
