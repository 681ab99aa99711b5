#include "pc/video.h"

#include <algorithm>
#include <cstring>

#include "pc/clock.h"
#include "pc/handover.h"

namespace pc {

VideoState Video;

const uint32_t kStandardRgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

namespace {

constexpr int kCellPixels = 8;
constexpr uint8_t kTextDefaultAttr = 0x07;

void ResetPalette() {
  for (int a = 0; a < 16; ++a) Video.palette[a] = static_cast<uint8_t>(a);
}

int CellIndex(int row, int column) { return row * kTextColumns + column; }

void DrawGlyph(int row, int column, uint8_t ch, int fg, int bg) {
  const uint8_t* glyph = RomGlyph(ch);
  int x0 = column * kCellPixels;
  int y0 = row * kCellPixels;
  for (int dy = 0; dy < kCellPixels; ++dy)
    for (int dx = 0; dx < kCellPixels; ++dx)
      VideoPutPixel(x0 + dx, y0 + dy, (glyph[dy] & (0x80 >> dx)) ? fg : bg);
}

uint32_t AttributeRgb(const VideoState& screen, int attribute) {
  return kStandardRgb[screen.palette[attribute & 15]];
}

TripleBuffer<VideoState> frames;
std::atomic<bool> frames_wanted{false};
// Video changed since the last frame was handed over (counter's thread).
bool changed = true;

// Only the memory the mode shows is copied.
void CopyScreen(const VideoState& from, VideoState* to) {
  to->mode = from.mode;
  to->width = from.width;
  to->height = from.height;
  std::memcpy(to->palette, from.palette, sizeof to->palette);
  if (from.mode == 0) {
    std::memcpy(to->text_char, from.text_char, sizeof to->text_char);
    std::memcpy(to->text_attr, from.text_attr, sizeof to->text_attr);
  } else {
    std::memcpy(to->pixels, from.pixels, static_cast<size_t>(from.width) * from.height);
  }
}

}  // namespace

void VideoReset() {
  Video.mode = -1;
  VideoSetMode(0);
}

void VideoSetMode(int mode) {
  changed = true;
  Video.mode = mode;
  Video.width = (mode == 7 || mode == 13) ? 320 : 640;
  Video.height = 200;
  ResetPalette();
  std::memset(Video.pixels, 0, sizeof Video.pixels);
  std::memset(Video.text_char, ' ', sizeof Video.text_char);
  std::memset(Video.text_attr, kTextDefaultAttr, sizeof Video.text_attr);
  ClockSpend(kCallCostNs);
}

bool VideoIsText() { return Video.mode == 0; }

void VideoSetPalette(int attribute, int colour) {
  if (attribute < 0 || attribute > 15) return;
  changed = true;
  Video.palette[attribute] = static_cast<uint8_t>(colour & 15);
  ClockSpend(kCallCostNs);
}

void VideoPutPixel(int x, int y, int attribute) {
  if (VideoIsText() || x < 0 || y < 0 || x >= Video.width || y >= Video.height) return;
  changed = true;
  Video.pixels[y * Video.width + x] = static_cast<uint8_t>(attribute);
}

int VideoGetPixel(int x, int y) {
  if (VideoIsText() || x < 0 || y < 0 || x >= Video.width || y >= Video.height) return 0;
  return Video.pixels[y * Video.width + x];
}

void VideoFill(int x1, int y1, int x2, int y2, int attribute) {
  if (VideoIsText()) return;
  int left = std::max(std::min(x1, x2), 0);
  int right = std::min(std::max(x1, x2), Video.width - 1);
  int top = std::max(std::min(y1, y2), 0);
  int bottom = std::min(std::max(y1, y2), Video.height - 1);
  changed = true;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) Video.pixels[y * Video.width + x] = static_cast<uint8_t>(attribute);
  ClockSpend(kCallCostNs);
}

void VideoPutCell(int row, int column, uint8_t ch, int fg, int bg) {
  int columns = VideoIsText() ? kTextColumns : Video.width / kCellPixels;
  if (row < 0 || row >= kTextRows || column < 0 || column >= columns) return;
  if (VideoIsText()) {
    changed = true;
    Video.text_char[CellIndex(row, column)] = ch;
    Video.text_attr[CellIndex(row, column)] = static_cast<uint8_t>((fg & 15) | ((bg & 15) << 4));
  } else {
    DrawGlyph(row, column, ch, fg, bg);
  }
  ClockSpend(kCallCostNs);
}

uint8_t VideoCellChar(int row, int column) {
  if (!VideoIsText() || row < 0 || row >= kTextRows || column < 0 || column >= kTextColumns) return ' ';
  return Video.text_char[CellIndex(row, column)];
}

void VideoScrollText() {
  changed = true;
  std::memmove(Video.text_char, Video.text_char + kTextColumns, (kTextRows - 1) * kTextColumns);
  std::memmove(Video.text_attr, Video.text_attr + kTextColumns, (kTextRows - 1) * kTextColumns);
  std::memset(Video.text_char + (kTextRows - 1) * kTextColumns, ' ', kTextColumns);
  std::memset(Video.text_attr + (kTextRows - 1) * kTextColumns, kTextDefaultAttr, kTextColumns);
}

bool VideoRender(const VideoState& screen, uint32_t* out, int capacity, int* width, int* height) {
  *width = screen.width;
  *height = screen.height;
  if (capacity < screen.width * screen.height) return false;
  if (screen.mode != 0) {
    for (int i = 0; i < screen.width * screen.height; ++i) out[i] = AttributeRgb(screen, screen.pixels[i]);
    return true;
  }
  for (int row = 0; row < kTextRows; ++row)
    for (int column = 0; column < kTextColumns; ++column) {
      uint8_t attr = screen.text_attr[CellIndex(row, column)];
      const uint8_t* glyph = RomGlyph(screen.text_char[CellIndex(row, column)]);
      for (int dy = 0; dy < kCellPixels; ++dy)
        for (int dx = 0; dx < kCellPixels; ++dx) {
          bool on = glyph[dy] & (0x80 >> dx);
          out[(row * kCellPixels + dy) * screen.width + column * kCellPixels + dx] =
              AttributeRgb(screen, on ? attr & 15 : attr >> 4);
        }
    }
  return true;
}

bool VideoRender(uint32_t* out, int capacity, int* width, int* height) {
  return VideoRender(Video, out, capacity, width, height);
}

void VideoWantFrames(bool wanted) { frames_wanted.store(wanted, std::memory_order_relaxed); }

void VideoPublish() {
  if (!changed || !frames_wanted.load(std::memory_order_relaxed)) return;
  CopyScreen(Video, &HandoverBack(frames));
  HandoverPublish(frames);
  changed = false;
}

void VideoOffer() {
  if (HandoverTaken(frames)) VideoPublish();
}

const VideoState& VideoLatestFrame() { return HandoverLatest(frames); }

bool VideoFrameWaiting() { return !HandoverTaken(frames); }

int VideoTextDump(char* out, int capacity) { return VideoTextDump(Video, out, capacity); }

int VideoTextDump(const VideoState& screen, char* out, int capacity) {
  int last_row = -1;
  for (int row = 0; row < kTextRows; ++row)
    for (int column = 0; column < kTextColumns; ++column)
      if (screen.text_char[CellIndex(row, column)] != ' ') last_row = row;
  int used = 0;
  for (int row = 0; row <= last_row; ++row) {
    int end = kTextColumns;
    while (end > 0 && screen.text_char[CellIndex(row, end - 1)] == ' ') --end;
    for (int column = 0; column < end && used < capacity - 1; ++column) {
      uint8_t ch = screen.text_char[CellIndex(row, column)];
      out[used++] = static_cast<char>(ch < 32 ? ' ' : ch);
    }
    if (used < capacity - 1) out[used++] = '\n';
  }
  if (capacity > 0) out[used] = '\0';
  return used;
}

}  // namespace pc
