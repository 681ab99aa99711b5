#include "host/snapshot.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "pc/video.h"

namespace {

// Static so that a snapshot taken while the counter runs allocates nothing of
// its own; libpng's own buffers are its business.
uint32_t frame_rgb[pc::kMaxWidth * pc::kMaxHeight];
png_byte row_bytes[pc::kMaxWidth * 3];

void PackRow(const uint32_t* rgb, int width) {
  for (int x = 0; x < width; ++x) {
    row_bytes[3 * x] = static_cast<png_byte>(rgb[x] >> 16);
    row_bytes[3 * x + 1] = static_cast<png_byte>(rgb[x] >> 8);
    row_bytes[3 * x + 2] = static_cast<png_byte>(rgb[x]);
  }
}

// libpng reports errors by longjmp: nothing with a destructor lives here.
bool Encode(std::FILE* file, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    PackRow(frame_rgb + y * width, width);
    png_write_row(png, row_bytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path) {
  int width = 0;
  int height = 0;
  if (!pc::VideoRender(frame_rgb, pc::kMaxWidth * pc::kMaxHeight, &width, &height)) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool encoded = Encode(file, width, height);
  bool closed = std::fclose(file) == 0;
  if (encoded && closed) return true;
  std::remove(path.c_str());
  return false;
}
