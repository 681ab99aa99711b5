#include <gtest/gtest.h>

#include "host/window.h"

namespace {

struct FitCase {
  const char* name;
  int window_w, window_h;
  bool aspect_4_3;
  PictureRect want;
};

const FitCase kFits[] = {
    {"3x fills its own window", 1920, 600, false, {0, 0, 1920, 600}},
    {"a bit larger keeps 3x, centred", 2000, 700, false, {40, 50, 1920, 600}},
    {"between 2x and 3x takes 2x", 1900, 1000, false, {310, 300, 1280, 400}},
    {"below 1x shrinks to the width", 500, 300, false, {0, 72, 500, 156}},
    {"4:3 limited by height", 2000, 960, true, {360, 0, 1280, 960}},
    {"4:3 limited by width", 1280, 1000, true, {0, 20, 1280, 960}},
};

TEST(FitPicture, WholeMultiplesOr43Centred) {
  for (const auto& c : kFits) {
    PictureRect got = FitPicture(c.window_w, c.window_h, c.aspect_4_3);
    EXPECT_EQ(got.x, c.want.x) << c.name;
    EXPECT_EQ(got.y, c.want.y) << c.name;
    EXPECT_EQ(got.w, c.want.w) << c.name;
    EXPECT_EQ(got.h, c.want.h) << c.name;
  }
}

}  // namespace
