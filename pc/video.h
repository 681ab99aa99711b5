// The video adapter: text mode 0 (80 x 25 cells of character and attribute),
// modes 7 and 13 (320 x 200) and 8 (640 x 200), 16 attributes shown through
// a palette onto the standard colours. Presenters only read it.
#pragma once
#include <cstdint>

namespace pc {

constexpr int kTextRows = 25;
constexpr int kTextColumns = 80;
constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 200;

// The 16 standard colours as 0xRRGGBB.
extern const uint32_t kStandardRgb[16];

struct VideoState {
  int mode = 0;
  int width = 640;               // pixels; text mode is drawn at 640 x 200
  int height = 200;
  uint8_t palette[16];           // attribute -> standard colour
  uint8_t pixels[kMaxWidth * kMaxHeight];
  uint8_t text_char[kTextRows * kTextColumns];
  uint8_t text_attr[kTextRows * kTextColumns];
};
extern VideoState Video;

void VideoReset();
void VideoSetMode(int mode);
bool VideoIsText();
void VideoSetPalette(int attribute, int colour);
void VideoPutPixel(int x, int y, int attribute);
int VideoGetPixel(int x, int y);
// Fills a clipped rectangle, corners included in any order.
void VideoFill(int x1, int y1, int x2, int y2, int attribute);
// One character cell (row, column from 0): a text cell, or in graphics modes
// the ROM glyph in fg with the rest of the cell in bg.
void VideoPutCell(int row, int column, uint8_t ch, int fg, int bg);
uint8_t VideoCellChar(int row, int column);
// Text mode: moves every row up one and blanks the last.
void VideoScrollText();
// The screen as the monitor shows it: width x height pixels of 0xRRGGBB.
// Returns false when out is too small. Without a screen: the live Video.
bool VideoRender(const VideoState& screen, uint32_t* out, int capacity, int* width, int* height);
bool VideoRender(uint32_t* out, int capacity, int* width, int* height);

// Frames for a presenter on another thread. The counter's thread hands over
// a finished copy of the screen (mode, palette, memory) at the points where a
// drawing is done; it copies only while a presenter wants frames and the
// screen changed since the last copy.
void VideoWantFrames(bool wanted);      // any thread
// The counter's thread: VideoPublish hands the screen over; VideoOffer only
// when the presenter has taken the last frame, which bounds the copies of a
// loop that looks at the keyboard after every dot to the presenter's rate.
void VideoPublish();
void VideoOffer();
// The one presenter thread: the newest frame handed over (a blank text
// screen before the first).
const VideoState& VideoLatestFrame();
// The one presenter thread: a frame has been handed over that
// VideoLatestFrame has not given yet.
bool VideoFrameWaiting();
// The text mode screen as lines of text (trailing blanks and empty rows at
// the end dropped), CR-less, each line ended by '\n'; of the live screen or
// of a frame.
int VideoTextDump(char* out, int capacity);
int VideoTextDump(const VideoState& screen, char* out, int capacity);

// The machine's 8x8 ROM font: 8 bytes per code, top row first, bit 7 left.
const uint8_t* RomGlyph(uint8_t code);

}  // namespace pc
