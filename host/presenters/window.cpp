#include "host/presenters/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/presenters/external.h"
#include "host/presenters/line_display.h"
#include "host/readings/input.h"
#include "host/readings/messages.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"
#include "pc/uart.h"
#include "pc/video.h"

namespace {

constexpr const char* kTitle = "Zentrolo " ZENTROLO_VERSION;
constexpr int kPictureW = pc::kMaxWidth;
constexpr int kPictureH = pc::kMaxHeight;
// A 4:3 picture of k x 200 lines is k x 800 / 3 pixels wide.
constexpr int kMonitorW3 = 800;
// The status strip below the picture, in its own pixels before scaling: a
// rule on top, then rows of 8x8 ROM glyphs.
constexpr int kGlyphPx = 8;
constexpr int kStripTopPx = 2;
constexpr int kStripRowPx = 9;
constexpr int kStripMarginPx = 4;
constexpr int kStripMaxRows = 14;
constexpr int kStripMaxPx = 3840;
constexpr int kStripMaxH = kStripTopPx + kStripMaxRows * kStripRowPx;
constexpr int kStripBackColour = 0;
constexpr int kStripRuleColour = 8;
constexpr int kStripTextColour = 7;
// The precise reading, the number to trust, in the strip's largest text:
// glyphs three times the size of the other figures', in bright white.
constexpr int kPreciseGlyphScale = 3;
constexpr int kPreciseColour = 15;
// A reading outside the limits (--limits, a SCPI client's) in light red.
constexpr int kOutsideColour = 12;
constexpr const char* kFigureGap = "   ";
constexpr Uint64 kFramesPerSecond = 60;
constexpr int kMinWindowW = 320;
constexpr int kMinWindowH = 240;
// After the window is closed: ESC this often until the program has ended,
// and after this long the run is ended from outside as a last resort.
constexpr Uint64 kCloseEscMs = 100;
constexpr Uint64 kCloseGiveUpMs = 5000;
constexpr int kMaxPrescalePx = 8192;
// A whole multiple of 200 lines is taken when it is at least this share of
// the largest picture that fits: sharper, for a little less size.
constexpr int kSnapPercent = 90;

// The ROM font's plus-minus sign (code page 437).
constexpr uint8_t kRomPlusMinus = 0xF1;

// The strip's lines as drawn: the precise reading's large ones, then the
// others.
struct StripShown {
  std::vector<std::string> precise;
  std::vector<std::string> trouble;
  std::vector<std::string> lines;
  bool outside = false;
  bool operator==(const StripShown&) const = default;
};

StripShown ShownStrip(const StripText& text, int columns) {
  return StripShown{PreciseLines(text, columns), TroubleLines(text, columns), StripLines(text, columns),
                    text.outside};
}

// Status reads per second of machine time, sampled once a second.
struct PollRate {
  Uint64 since = 0;
  uint64_t reads = 0;
  int64_t machine_ns = 0;
  int64_t per_second = -1;
};

// What the window's picture is drawn on: a window's renderer, or a
// software one onto pixels in memory for a snapshot of the window. Each
// canvas has pixels of its own to fill its textures from, so that a
// snapshot drawn on the counter's thread shares nothing with the window.
struct Canvas {
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Texture* prescaled = nullptr;
  PixelSize prescaled_size{0, 0};
  SDL_Texture* strip_texture = nullptr;
  bool aspect_4_3 = true;
  StripSetup strip;
  std::vector<uint32_t> frame_rgb;
  std::vector<uint32_t> strip_rgb;
  // What strip_texture holds, so it is drawn again only when it changes.
  StripShown strip_shown;
  int strip_shown_w = 0;
};

struct Presenter {
  SDL_Window* window = nullptr;
  Canvas canvas;
  bool closed = false;
  Uint64 closed_ms = 0;
  Uint64 last_esc_ms = 0;
  PollRate polls;
};

// The window's size while it is open, for a snapshot of what it shows.
std::atomic<int> shown_window_w{0};
std::atomic<int> shown_window_h{0};

// SDL must leave Ctrl+C and SIGTERM to the program's own handlers.
bool StartVideo() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// The last SDL user lets SDL free what video started with it (its D-Bus
// connection among them).
void StopVideo() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(0) == 0) SDL_Quit();
}

int PictureWidth(int lines_k, bool aspect_4_3) {
  return aspect_4_3 ? (kMonitorW3 * lines_k + 1) / 3 : kPictureW * lines_k;
}

int StripHeightPx(int rows) { return kStripTopPx + rows * kStripRowPx; }

// Text in the strip grows with the window: one strip pixel a screen pixel
// up to about 900 lines, two up to 1500, and so on.
constexpr int kLinesPerTextScale = 600;
int TextScaleFor(int window_h) { return std::max(1, (window_h + kLinesPerTextScale / 2) / kLinesPerTextScale); }

int StripColumns(int strip_w, int text_scale) {
  return std::max(0, (strip_w / text_scale - kStripMarginPx) / kGlyphPx);
}

// The window of lines_k x 200 lines of picture and its strip.
void SizeAt(const WindowOptions& options, int lines_k, int* w, int* h) {
  int scale = TextScaleFor(kPictureH * lines_k);
  *w = PictureWidth(lines_k, options.aspect_4_3);
  int rows = StripRowsAtWidth(StripColumns(*w, scale), options.strip);
  *h = kPictureH * lines_k + StripHeightPx(rows) * scale;
}

// The window at the asked scale, made smaller until it fits the desktop.
void InitialSize(const WindowOptions& options, int* w, int* h) {
  SDL_Rect usable{0, 0, 0, 0};
  bool known = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
  int k = std::max(options.scale, 1);
  SizeAt(options, k, w, h);
  while (k > 1 && known && (*w > usable.w || *h > usable.h)) SizeAt(options, --k, w, h);
}

// The textures and pixels a canvas draws with, on its renderer.
bool OpenCanvas(const WindowOptions& options, Canvas* c) {
  if (!c->renderer) return false;
  c->texture = SDL_CreateTexture(c->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 pc::kMaxWidth, pc::kMaxHeight);
  c->strip_texture = SDL_CreateTexture(c->renderer, SDL_PIXELFORMAT_RGB888,
                                       SDL_TEXTUREACCESS_STREAMING, kStripMaxPx, kStripMaxH);
  if (!c->texture || !c->strip_texture) return false;
  SDL_SetTextureScaleMode(c->texture, SDL_ScaleModeNearest);
  SDL_SetTextureScaleMode(c->strip_texture, SDL_ScaleModeNearest);
  c->aspect_4_3 = options.aspect_4_3;
  c->strip = options.strip;
  c->frame_rgb.assign(pc::kMaxWidth * pc::kMaxHeight, 0);
  c->strip_rgb.assign(kStripMaxPx * kStripMaxH, 0);
  return true;
}

void CloseCanvas(Canvas* c) {
  if (c->prescaled) SDL_DestroyTexture(c->prescaled);
  if (c->strip_texture) SDL_DestroyTexture(c->strip_texture);
  if (c->texture) SDL_DestroyTexture(c->texture);
  if (c->renderer) SDL_DestroyRenderer(c->renderer);
  *c = Canvas{};
}

bool OpenPresenter(const WindowOptions& options, Presenter* p) {
  int w = 0;
  int h = 0;
  InitialSize(options, &w, &h);
  Uint32 flags = SDL_WINDOW_RESIZABLE | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  p->window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!p->window) return false;
  SDL_SetWindowMinimumSize(p->window, kMinWindowW, kMinWindowH);
  p->canvas.renderer = SDL_CreateRenderer(p->window, -1, 0);
  return OpenCanvas(options, &p->canvas);
}

void ClosePresenter(Presenter* p) {
  CloseCanvas(&p->canvas);
  if (p->window) SDL_DestroyWindow(p->window);
  *p = Presenter{};
  shown_window_w.store(0);
  shown_window_h.store(0);
}

void DeliverKey(pc::KeyPress key) {
  if (ExternalRunning())
    ExternalKey(key.ch, key.scan);
  else
    pc::KeyboardPush(key.ch, key.scan);
}

void ToggleFullscreen(Presenter* p) {
  bool full = SDL_GetWindowFlags(p->window) & SDL_WINDOW_FULLSCREEN;
  SDL_SetWindowFullscreen(p->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Special keys come as key events; printable characters as text input.
void OnKeyDown(const SDL_KeyboardEvent& key, Presenter* p) {
  SDL_Keycode code = key.keysym.sym;
  bool enter = code == SDLK_RETURN || code == SDLK_KP_ENTER;
  if (enter && (key.keysym.mod & KMOD_ALT)) {
    if (!key.repeat) ToggleFullscreen(p);
    return;
  }
  if (enter) DeliverKey(pc::kEnterKey);
  if (code == SDLK_ESCAPE) DeliverKey(pc::kEscKey);
  if (code == SDLK_BACKSPACE) DeliverKey(pc::kBackspaceKey);
  if (code == SDLK_F1) DeliverKey(pc::kF1Key);
  if (code == SDLK_PAGEUP) DeliverKey(pc::kPageUpKey);
  if (code == SDLK_PAGEDOWN) DeliverKey(pc::kPageDownKey);
}

void OnText(const char* text) {
  for (const char* c = text; *c; ++c) {
    auto ch = static_cast<uint8_t>(*c);
    if (ch >= ' ' && ch < 0x7F) DeliverKey(pc::KeyPress{ch, ch == ' ' ? pc::kSpaceKey.scan : uint8_t{0}});
  }
}

void AskToEnd(Presenter* p) {
  if (p->closed) return;
  p->closed = true;
  p->closed_ms = SDL_GetTicks64();
  SDL_HideWindow(p->window);
}

// Closing is ESC: each one leaves a hold, a view or the chart, the next ends
// the program with its farewell. The manual reads no ESC of ours: it is
// ended, and the counter then finds the ESC keys waiting.
void PressEscUntilTheEnd(Presenter* p) {
  Uint64 now = SDL_GetTicks64();
  if (now - p->closed_ms > kCloseGiveUpMs) {
    pc::RequestAbort(130);
    return;
  }
  if (p->last_esc_ms != 0 && now - p->last_esc_ms < kCloseEscMs) return;
  p->last_esc_ms = now;
  if (ExternalRunning()) EndExternal();
  pc::KeyboardPush(pc::kEscKey.ch, pc::kEscKey.scan);
}

// Returns true when the window must be drawn again (it was exposed,
// resized or shown).
bool HandleEvents(Presenter* p) {
  bool redraw = false;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) AskToEnd(p);
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) AskToEnd(p);
    if (event.type == SDL_WINDOWEVENT || event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET)
      redraw = true;
    if (p->closed) continue;
    if (event.type == SDL_KEYDOWN) OnKeyDown(event.key, p);
    if (event.type == SDL_TEXTINPUT) OnText(event.text.text);
  }
  return redraw;
}

// The machine's own rate: status reads over the machine time they took
// (on the paced clock the PC sleeps between bursts of polls, and catches up
// faster after a stall). A stale count is off by one frame's polls at most.
void SamplePollRate(PollRate* rate) {
  Uint64 now = SDL_GetPerformanceCounter();
  uint64_t reads = pc::Uart.status_reads.Get();
  int64_t machine_ns = pc::PublishedNowNs.load(std::memory_order_relaxed);
  Uint64 frequency = SDL_GetPerformanceFrequency();
  if (rate->since != 0 && now - rate->since < frequency) return;
  if (rate->since != 0) {
    // A machine reset starts the count again from 0.
    uint64_t polled = reads >= rate->reads ? reads - rate->reads : reads;
    int64_t took_ns = machine_ns - rate->machine_ns;
    if (took_ns > 0) rate->per_second = std::llround(static_cast<double>(polled) * 1e9 / static_cast<double>(took_ns));
    else if (polled == 0) rate->per_second = 0;
  }
  rate->since = now;
  rate->reads = reads;
  rate->machine_ns = machine_ns;
}

// Which clock runs, as a figure before the poll rate.
void AddClockFigure(StripText* text, pc::ClockKind kind) {
  text->status.insert(text->status.end() - 1, std::string("clock ") + pc::ClockName(kind));
}

// A strip text as ROM character codes; UTF-8 "±" is the ROM's plus-minus
// sign.
std::vector<uint8_t> RomCodes(const std::string& text) {
  std::vector<uint8_t> codes;
  for (size_t i = 0; i < text.size(); ++i) {
    auto ch = static_cast<uint8_t>(text[i]);
    if (ch == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) == 0xB1) {
      ch = kRomPlusMinus;
      ++i;
    } else if (ch < ' ' || ch >= 0x7F) {
      ch = '?';
    }
    codes.push_back(ch);
  }
  return codes;
}

// One strip line in ROM glyphs of `glyph_scale` strip pixels each, centred,
// from the top of row `row`.
void DrawStripLine(uint32_t* strip_rgb, const std::string& text, int row, int width_px, int glyph_scale,
                   int colour) {
  const int y0 = kStripTopPx + row * kStripRowPx;
  const int cell = kGlyphPx * glyph_scale;
  const int columns = std::max(0, (width_px - kStripMarginPx) / cell);
  std::vector<uint8_t> codes = RomCodes(text);
  if (static_cast<int>(codes.size()) > columns) codes.resize(static_cast<size_t>(columns));
  const int x_start = (width_px - static_cast<int>(codes.size()) * cell) / 2;
  const uint32_t ink = pc::kStandardRgb[colour];
  for (size_t column = 0; column < codes.size(); ++column) {
    const uint8_t* glyph = pc::RomGlyph(codes[column]);
    const int x0 = x_start + static_cast<int>(column) * cell;
    for (int y = 0; y < cell; ++y)
      for (int x = 0; x < cell; ++x)
        if (glyph[y / glyph_scale] & (0x80 >> (x / glyph_scale))) strip_rgb[(y0 + y) * width_px + x0 + x] = ink;
  }
}

// strip_rgb as width_px x height pixels, rows packed: the large lines, each
// kPreciseGlyphScale rows high, then the others.
void DrawStrip(uint32_t* strip_rgb, const StripShown& shown, int width_px, int rows) {
  int height = StripHeightPx(rows);
  std::fill(strip_rgb, strip_rgb + width_px * height, pc::kStandardRgb[kStripBackColour]);
  std::fill(strip_rgb, strip_rgb + width_px, pc::kStandardRgb[kStripRuleColour]);
  int row = 0;
  for (const std::string& line : shown.precise) {
    if (row + kPreciseGlyphScale > rows) return;
    DrawStripLine(strip_rgb, line, row, width_px, kPreciseGlyphScale, shown.outside ? kOutsideColour : kPreciseColour);
    row += kPreciseGlyphScale;
  }
  for (const std::string& line : shown.trouble) {
    if (row >= rows) return;
    DrawStripLine(strip_rgb, line, row++, width_px, 1, kOutsideColour);
  }
  for (const std::string& line : shown.lines) {
    if (row >= rows) return;
    DrawStripLine(strip_rgb, line, row++, width_px, 1, kStripTextColour);
  }
}

// Held at the end of its file: that the input has ended and how to leave.
std::string EndedText(const StripSetup& setup) { return setup.source + " has ended: ESC quits"; }

StripShown StripOf(const ReadingSnapshot& reading, ViewRecord view, int64_t polls_per_second, pc::ClockKind clock,
                   const StripSetup& setup, const WindowLayout& layout) {
  const bool ended = setup.input_ended && setup.input_ended->load();
  StripText text = MakeStripText(reading, view, setup.source, polls_per_second,
                                 ended ? EndedText(setup) : setup.input ? setup.input->Trouble() : std::string());
  AddClockFigure(&text, clock);
  return ShownStrip(text, layout.columns);
}

StripShown StripNow(Presenter* p, const WindowLayout& layout) {
  SamplePollRate(&p->polls);
  return StripOf(LatestReading(), CurrentView(), p->polls.per_second,
                 pc::PublishedClockKind.load(std::memory_order_relaxed), p->canvas.strip, layout);
}

WindowLayout LayoutOf(Canvas* c) {
  int window_w = 0;
  int window_h = 0;
  SDL_GetRendererOutputSize(c->renderer, &window_w, &window_h);
  const StripSetup& setup = c->strip;
  return LayOutWindow(window_w, window_h, c->aspect_4_3,
                      [&setup](int columns) { return StripRowsAtWidth(columns, setup); });
}

void PresentStrip(Canvas* p, const WindowLayout& layout, StripShown lines) {
  int scale = layout.text_scale;
  int width_px = std::min(layout.strip.w / scale, kStripMaxPx);
  int rows = std::min(layout.rows, kStripMaxRows);
  if (width_px <= kStripMarginPx || rows <= 0) return;
  int height = StripHeightPx(rows);
  SDL_Rect source{0, 0, width_px, height};
  if (width_px != p->strip_shown_w || lines != p->strip_shown) {
    DrawStrip(p->strip_rgb.data(), lines, width_px, rows);
    SDL_UpdateTexture(p->strip_texture, &source, p->strip_rgb.data(), width_px * static_cast<int>(sizeof(uint32_t)));
    p->strip_shown = std::move(lines);
    p->strip_shown_w = width_px;
  }
  SDL_Rect target{layout.strip.x, layout.strip.y, width_px * scale, height * scale};
  SDL_RenderCopy(p->renderer, p->strip_texture, &source, &target);
}

// The picture as sharp blocks at whole multiples in a texture of its own,
// which is then smoothed to its place; false without render targets (the
// picture then goes straight to its place).
bool Prescale(Canvas* p, const SDL_Rect& source, const SDL_Rect& target) {
  PixelSize size = PrescaleSize(source.w, source.h, target.w, target.h);
  if (size.w != p->prescaled_size.w || size.h != p->prescaled_size.h) {
    if (p->prescaled) SDL_DestroyTexture(p->prescaled);
    p->prescaled = SDL_RenderTargetSupported(p->renderer)
                       ? SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, size.w, size.h)
                       : nullptr;
    if (p->prescaled) SDL_SetTextureScaleMode(p->prescaled, SDL_ScaleModeLinear);
    p->prescaled_size = size;
  }
  if (!p->prescaled || SDL_SetRenderTarget(p->renderer, p->prescaled) != 0) return false;
  SDL_RenderCopy(p->renderer, p->texture, &source, nullptr);
  SDL_SetRenderTarget(p->renderer, nullptr);
  return true;
}

// Only frames the counter has handed over whole are shown; nothing here
// waits on the counter. The window is drawn again only when something in
// it changed: a new frame, the strip's text, the window itself (redraw);
// else the presenter just waits for the next frame time.
// The picture in its place and the strip under it, on the canvas.
void DrawCanvas(Canvas* c, const WindowLayout& layout, const pc::VideoState& frame, StripShown lines) {
  int picture_w = 0;
  int picture_h = 0;
  pc::VideoRender(frame, c->frame_rgb.data(), static_cast<int>(c->frame_rgb.size()), &picture_w, &picture_h);
  SDL_Rect source{0, 0, picture_w, picture_h};
  SDL_UpdateTexture(c->texture, &source, c->frame_rgb.data(), picture_w * static_cast<int>(sizeof(uint32_t)));
  const PictureRect& fit = layout.picture;
  SDL_Rect target{fit.x, fit.y, fit.w, fit.h};
  bool prescaled = fit.w > 0 && fit.h > 0 && Prescale(c, source, target);
  SDL_SetRenderDrawColor(c->renderer, 0, 0, 0, 255);
  SDL_RenderClear(c->renderer);
  if (prescaled)
    SDL_RenderCopy(c->renderer, c->prescaled, nullptr, &target);
  else if (fit.w > 0 && fit.h > 0)
    SDL_RenderCopy(c->renderer, c->texture, &source, &target);
  PresentStrip(c, layout, std::move(lines));
}

void Present(Presenter* p, bool redraw) {
  const bool new_frame = pc::VideoFrameWaiting();
  WindowLayout layout = LayoutOf(&p->canvas);
  int window_w = 0;
  int window_h = 0;
  SDL_GetRendererOutputSize(p->canvas.renderer, &window_w, &window_h);
  shown_window_w.store(window_w);
  shown_window_h.store(window_h);
  StripShown lines = StripNow(p, layout);
  if (!redraw && !new_frame && lines == p->canvas.strip_shown) return;
  DrawCanvas(&p->canvas, layout, pc::VideoLatestFrame(), std::move(lines));
  SDL_RenderPresent(p->canvas.renderer);
}

void WaitForNextFrame(Uint64* next_frame) {
  Uint64 frequency = SDL_GetPerformanceFrequency();
  *next_frame += frequency / kFramesPerSecond;
  Uint64 now = SDL_GetPerformanceCounter();
  if (now >= *next_frame) {
    *next_frame = now;
    return;
  }
  int wait_ms = static_cast<int>((*next_frame - now) * 1000 / frequency);
  if (wait_ms > 0) SDL_WaitEventTimeout(nullptr, wait_ms);
}

bool NonEmpty(const char* value) { return value && *value; }

size_t ShownLength(const std::string& text) {
  size_t length = 0;
  for (unsigned char c : text) length += (c & 0xC0) != 0x80;
  return length;
}

// The bytes of the first `shown` characters of text.
size_t BytesOf(const std::string& text, size_t shown) {
  size_t bytes = 0;
  for (size_t seen = 0; bytes < text.size(); ++bytes) {
    if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80 && seen++ == shown) break;
  }
  return bytes;
}

// Lines of figures joined by gaps, each line at most columns long. A figure
// longer than a line goes on over the next lines, broken at a blank; only a
// word longer than a line is cut.
void PackFigures(const std::vector<std::string>& figures, size_t columns, std::vector<std::string>* lines) {
  std::string line;
  const size_t gap = std::string(kFigureGap).size();
  for (std::string piece : figures) {
    while (ShownLength(piece) > columns) {
      if (!line.empty()) lines->push_back(line);
      line.clear();
      std::string head = piece.substr(0, BytesOf(piece, columns));
      size_t blank = piece[BytesOf(piece, columns)] == ' ' ? head.size() : head.rfind(' ');
      if (blank == std::string::npos || blank == 0) {
        lines->push_back(head);
        piece.clear();
        break;
      }
      lines->push_back(piece.substr(0, blank));
      piece.erase(0, blank + 1);
    }
    if (piece.empty()) continue;
    if (!line.empty() && ShownLength(line) + gap + ShownLength(piece) > columns) {
      lines->push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : kFigureGap) + piece;
  }
  if (!line.empty()) lines->push_back(line);
}

std::string FourDecimals(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string PollRateFigure(ViewRecord view, bool held, int64_t polls_per_second) {
  if (view.view == ProgramView::Hold || (held && polls_per_second <= 0)) return "poll rate held";
  if (view.view == ProgramView::Manual || polls_per_second == 0) return "poll rate paused";
  if (polls_per_second < 0) return "poll rate -";
  return "poll rate " + std::to_string(polls_per_second) + "/s";
}

// A picture of the window without SDL, so that it can be drawn on any
// thread beside an open window: the screen as sharp blocks at the whole
// multiples PrescaleSize gives, smoothed bilinearly to its place as the
// window's renderer smooths its prescaled texture.
void ComposePicture(const uint32_t* frame, int frame_w, int frame_h, const PictureRect& fit, WindowPicture* out) {
  if (fit.w <= 0 || fit.h <= 0 || frame_w <= 0 || frame_h <= 0) return;
  const PixelSize blocks = PrescaleSize(frame_w, frame_h, fit.w, fit.h);
  const int per_x = blocks.w / frame_w;
  const int per_y = blocks.h / frame_h;
  auto block = [&](int x, int y) {
    x = std::clamp(x, 0, blocks.w - 1);
    y = std::clamp(y, 0, blocks.h - 1);
    return frame[(y / per_y) * frame_w + x / per_x];
  };
  for (int ty = 0; ty < fit.h; ++ty) {
    const double v = (ty + 0.5) * blocks.h / fit.h - 0.5;
    const int y0 = static_cast<int>(std::floor(v));
    const double wy = v - y0;
    const int oy = fit.y + ty;
    if (oy < 0 || oy >= out->h) continue;
    for (int tx = 0; tx < fit.w; ++tx) {
      const int ox = fit.x + tx;
      if (ox < 0 || ox >= out->w) continue;
      const double u = (tx + 0.5) * blocks.w / fit.w - 0.5;
      const int x0 = static_cast<int>(std::floor(u));
      const double wx = u - x0;
      const uint32_t corners[4] = {block(x0, y0), block(x0 + 1, y0), block(x0, y0 + 1), block(x0 + 1, y0 + 1)};
      const double weights[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
      uint32_t rgb = 0;
      for (int shift : {16, 8, 0}) {
        double channel = 0;
        for (int i = 0; i < 4; ++i) channel += weights[i] * ((corners[i] >> shift) & 0xFF);
        rgb |= static_cast<uint32_t>(std::lround(channel)) << shift;
      }
      out->rgb[static_cast<size_t>(oy) * out->w + ox] = rgb;
    }
  }
}

// The strip drawn as PresentStrip draws it, each of its pixels a block of
// text_scale screen pixels.
void ComposeStrip(const StripShown& lines, const WindowLayout& layout, uint32_t* strip_rgb, WindowPicture* out) {
  const int scale = layout.text_scale;
  const int width_px = std::min(layout.strip.w / scale, kStripMaxPx);
  const int rows = std::min(layout.rows, kStripMaxRows);
  if (width_px <= kStripMarginPx || rows <= 0) return;
  const int height = StripHeightPx(rows);
  DrawStrip(strip_rgb, lines, width_px, rows);
  for (int y = 0; y < height * scale; ++y) {
    const int oy = layout.strip.y + y;
    if (oy < 0 || oy >= out->h) continue;
    for (int x = 0; x < width_px * scale; ++x) {
      const int ox = layout.strip.x + x;
      if (ox >= 0 && ox < out->w) out->rgb[static_cast<size_t>(oy) * out->w + ox] = strip_rgb[(y / scale) * width_px + x / scale];
    }
  }
}

}  // namespace

bool WindowAvailable() {
  if (!StartVideo()) return false;
  SDL_Window* probe = SDL_CreateWindow(kTitle, 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  bool made = probe != nullptr;
  if (probe) SDL_DestroyWindow(probe);
  StopVideo();
  return made;
}

std::string NamedDisplay() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (NonEmpty(wayland)) return std::string("WAYLAND_DISPLAY=") + wayland;
  const char* x = std::getenv("DISPLAY");
  return std::string("DISPLAY=") + (x ? x : "");
}

bool IsRealDisplayDriver(const std::string& driver) {
  return !driver.empty() && driver != "offscreen" && driver != "dummy";
}

DisplayFacts ProbeDisplay(bool look_further) {
  DisplayFacts facts;
  facts.display_named = NonEmpty(std::getenv("DISPLAY")) || NonEmpty(std::getenv("WAYLAND_DISPLAY"));
  facts.driver_asked = NonEmpty(std::getenv("SDL_VIDEODRIVER"));
  if (!look_further || !(facts.display_named || facts.driver_asked)) return facts;
  facts.probed = true;
  if (!StartVideo()) {
    facts.error = SDL_GetError();
    return facts;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  facts.driver = driver ? driver : "";
  if (IsRealDisplayDriver(facts.driver)) {
    SDL_Window* probe = SDL_CreateWindow(kTitle, 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    facts.window_made = probe != nullptr;
    if (probe)
      SDL_DestroyWindow(probe);
    else
      facts.error = SDL_GetError();
  }
  StopVideo();
  // SDL takes its invisible driver when the named display cannot be
  // opened: that display's own driver says why.
  if (facts.display_named && !facts.driver_asked && !IsRealDisplayDriver(facts.driver)) {
    const char* own = NonEmpty(std::getenv("WAYLAND_DISPLAY")) ? "wayland" : "x11";
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_VideoInit(own) == 0) {
      SDL_VideoQuit();
    } else {
      facts.named_display_error = std::string("SDL's ") + own + " driver: " + SDL_GetError();
    }
    if (SDL_WasInit(0) == 0) SDL_Quit();
  }
  return facts;
}

std::string ChooseDisplay(const std::string& asked, const DisplayFacts& facts, std::string* reason) {
  const bool usable = IsRealDisplayDriver(facts.driver) && facts.window_made;
  if (asked == "auto") return facts.display_named && usable ? "window" : "line";
  if (asked != "window" || usable) return asked;
  if (!facts.display_named && !facts.driver_asked)
    *reason = "no display: DISPLAY and WAYLAND_DISPLAY are not set (use --display line in a terminal)";
  else if (!facts.probed || facts.driver.empty())
    *reason = "no display: SDL video does not start (" + facts.error + ")";
  else if (!facts.named_display_error.empty())
    *reason = "no display: the display named (" + NamedDisplay() + ") cannot be opened (" +
              facts.named_display_error + ")";
  else if (!IsRealDisplayDriver(facts.driver))
    *reason = "no display: SDL found only its '" + facts.driver + "' driver, which shows nothing";
  else
    *reason = "cannot open a window on SDL's '" + facts.driver + "' driver (" + facts.error + ")";
  return "";
}

PictureRect FitPicture(int window_w, int window_h, bool aspect_4_3) {
  PictureRect fit{0, 0, 0, 0};
  // The shape's width over height is shape_w / shape_h.
  const int64_t shape_w = aspect_4_3 ? 4 : kPictureW;
  const int64_t shape_h = aspect_4_3 ? 3 : kPictureH;
  const int64_t w = std::max(window_w, 0);
  const int64_t h = std::max(window_h, 0);
  if (w * shape_h <= h * shape_w) {
    fit.w = static_cast<int>(w);
    fit.h = static_cast<int>(w * shape_h / shape_w);
  } else {
    fit.h = static_cast<int>(h);
    fit.w = static_cast<int>(h * shape_w / shape_h);
  }
  int lines_k = fit.h / kPictureH;
  if (lines_k >= 1 && kPictureH * lines_k * 100 >= fit.h * kSnapPercent) {
    fit.w = PictureWidth(lines_k, aspect_4_3);
    fit.h = kPictureH * lines_k;
  }
  fit.x = static_cast<int>((w - fit.w) / 2);
  fit.y = static_cast<int>((h - fit.h) / 2);
  return fit;
}

WindowLayout LayOutWindow(int window_w, int window_h, bool aspect_4_3, const StripRowsFor& strip_rows) {
  WindowLayout layout{};
  window_w = std::max(window_w, 0);
  window_h = std::max(window_h, 0);
  layout.text_scale = TextScaleFor(window_h);
  layout.columns = StripColumns(std::min(window_w, kStripMaxPx * layout.text_scale), layout.text_scale);
  layout.rows = std::min(strip_rows(layout.columns), kStripMaxRows);
  layout.strip.h = std::min(StripHeightPx(layout.rows) * layout.text_scale, window_h);
  layout.strip.w = std::min(window_w, kStripMaxPx * layout.text_scale);
  layout.picture = FitPicture(window_w, window_h - layout.strip.h, aspect_4_3);
  int top = (window_h - layout.picture.h - layout.strip.h) / 2;
  layout.picture.x = (window_w - layout.picture.w) / 2;
  layout.picture.y = top;
  layout.strip.x = (window_w - layout.strip.w) / 2;
  layout.strip.y = top + layout.picture.h;
  return layout;
}

PixelSize PrescaleSize(int source_w, int source_h, int target_w, int target_h) {
  auto whole = [](int source, int target) {
    if (source <= 0) return 1;
    int factor = std::max(1, (target + source - 1) / source);
    return std::min(factor, std::max(1, kMaxPrescalePx / source));
  };
  return PixelSize{source_w * whole(source_w, target_w), source_h * whole(source_h, target_h)};
}

StripText MakeStripText(const ReadingSnapshot& reading, ViewRecord view, const std::string& source,
                        int64_t polls_per_second, const std::string& trouble) {
  StripText text;
  if (!trouble.empty()) text.trouble.push_back("input " + trouble);
  const std::string reciprocal = "reciprocal " + (reading.has_hires ? FourDecimals(reading.hires_hz) + " Hz" : "-");
  const std::string corrected = CorrectedText(reading);
  const std::string fitted = FittedText(reading);
  // The fitted reading with its uncertainty where the gate has one, then
  // the corrected and the reciprocal reading.
  if (!fitted.empty()) text.precise.push_back(fitted);
  if (corrected.empty()) {
    (fitted.empty() ? text.precise : text.reading).push_back(reciprocal);
  } else {
    (fitted.empty() ? text.precise : text.reading).push_back(corrected);
    text.reading.push_back(reciprocal);
  }
  text.outside = reading.limit != kLimitInside;
  if (text.outside) text.reading.push_back(reading.limit == kLimitLow ? "below the limit" : "above the limit");
  for (const std::string& figure :
       {ClockErrorText(reading), CardClockText(reading), RfText(reading), DeviationText(reading), SegmentText(reading)})
    if (!figure.empty()) text.reading.push_back(figure);
  if (reading.averaged > 0)
    text.reading.push_back("mean ± sd " + FourDecimals(reading.mean_hz) + " ± " + FourDecimals(reading.sd_hz) +
                           " Hz (N=" + std::to_string(reading.averaged) + ")");
  if (reading.quality != GateWord::None) text.status.push_back(std::string("quality ") + GateWordText(reading.quality));
  if (reading.has_level) {
    text.status.push_back(LevelText(reading));
    text.status.push_back(SnrText(reading));
  }
  if (!source.empty()) text.status.push_back("input " + source);
  text.status.push_back(PollRateFigure(view, reading.held, polls_per_second));
  return text;
}

std::vector<std::string> StripLines(const StripText& text, int columns) {
  std::vector<std::string> lines;
  const size_t width = static_cast<size_t>(std::max(columns, 1));
  PackFigures(text.reading, width, &lines);
  PackFigures(text.status, width, &lines);
  return lines;
}

std::vector<std::string> TroubleLines(const StripText& text, int columns) {
  std::vector<std::string> lines;
  PackFigures(text.trouble, static_cast<size_t>(std::max(columns, 1)), &lines);
  return lines;
}

std::vector<std::string> PreciseLines(const StripText& text, int columns) {
  const size_t width = static_cast<size_t>(std::max(columns / kPreciseGlyphScale, 1));
  // Too long for a line, a reading goes on under its label: the number and
  // its unit stay together.
  std::vector<std::string> pieces;
  for (const std::string& figure : text.precise) {
    const size_t label_end = figure.find(' ');
    if (ShownLength(figure) <= width || label_end == std::string::npos) {
      pieces.push_back(figure);
    } else {
      pieces.push_back(figure.substr(0, label_end));
      pieces.push_back(figure.substr(label_end + 1));
    }
  }
  std::vector<std::string> lines;
  for (const std::string& piece : pieces) PackFigures({piece}, width, &lines);
  return lines;
}

int StripRowsAtWidth(int columns, const StripSetup& setup) {
  ReadingSnapshot widest;
  widest.has_hires = true;
  widest.hires_hz = 99999.9999;
  widest.has_fit = setup.figures.fit;
  widest.fit_hz = 99999.9999;
  widest.u_hz = 0.00012;
  widest.referenced = widest.has_reference = widest.has_corrected = setup.figures.reference;
  widest.corrected_hz = 99999.9999;
  widest.clock_ppm = -9999.99;
  widest.has_card = setup.figures.card;
  widest.card_ppm = -9999.99;
  widest.card_u_ppm = 999.99;
  widest.has_deviation = setup.figures.deviation;
  widest.deviation_hz = -99999.9999;
  widest.deviation_ppm = -999999.99;
  widest.has_level = setup.figures.level;
  widest.segment = 9999;
  widest.segment_gates = 65536;
  widest.has_rf = setup.figures.rf;
  widest.rf_hz = 999999999999.9999;
  widest.segment_mean_hz = 99999.9999;
  widest.segment_rf_mean_hz = 999999999999.9999;
  widest.segment_sem_hz = 9999.9999;
  widest.level_dbfs = -100.0;
  widest.snr_db = -100.0;
  if (setup.figures.limits) widest.limit = kLimitHigh;
  if (setup.figures.averaging) {
    widest.averaged = 100000;
    widest.mean_hz = 99999.9999;
    widest.sd_hz = 9999.9999;
  }
  widest.quality = GateWord::TwoTones;
  // A live input may come to be unreadable (a port that cannot be opened, an
  // adapter pulled out), a file end: room for saying why.
  const bool may_fail = setup.input && setup.input->Live();
  StripText text = MakeStripText(widest, ViewRecord{ProgramView::Counter, 0}, setup.source, 999999999,
                                 may_fail ? "/dev/ttyUSB0: Permission denied: add yourself to the dialout group"
                                 : setup.input_ended ? EndedText(setup)
                                                     : "");
  AddClockFigure(&text, pc::ClockKind::Virtual);
  return static_cast<int>(kPreciseGlyphScale * PreciseLines(text, columns).size() + TroubleLines(text, columns).size() +
                          StripLines(text, columns).size());
}

void OpeningWindowSize(const WindowOptions& options, int* w, int* h) {
  SizeAt(options, std::max(options.scale, 1), w, h);
}

bool ShownWindowSize(int* w, int* h) {
  *w = shown_window_w.load();
  *h = shown_window_h.load();
  return *w > 0 && *h > 0;
}

bool DrawWindowPicture(const WindowOptions& options, int w, int h, const WindowScene& scene, WindowPicture* out,
                       std::string* error) {
  if (!scene.screen || w <= 0 || h <= 0) {
    *error = "nothing to draw";
    return false;
  }
  const StripSetup& setup = options.strip;
  const WindowLayout layout =
      LayOutWindow(w, h, options.aspect_4_3, [&setup](int columns) { return StripRowsAtWidth(columns, setup); });
  out->w = w;
  out->h = h;
  out->rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h), pc::kStandardRgb[kStripBackColour]);
  std::vector<uint32_t> frame(pc::kMaxWidth * pc::kMaxHeight);
  int frame_w = 0;
  int frame_h = 0;
  if (!pc::VideoRender(*scene.screen, frame.data(), static_cast<int>(frame.size()), &frame_w, &frame_h)) {
    *error = "the screen cannot be drawn";
    return false;
  }
  ComposePicture(frame.data(), frame_w, frame_h, layout.picture, out);
  std::vector<uint32_t> strip(kStripMaxPx * kStripMaxH);
  ComposeStrip(StripOf(scene.reading, scene.view, scene.polls_per_second, scene.clock, setup, layout), layout,
               strip.data(), out);
  return true;
}

void RunWindow(WindowOptions options, const std::atomic<bool>* finished) {
  Presenter p;
  if (!StartVideo() || !OpenPresenter(options, &p)) {
    Say("zentrolo: cannot open the window (%s); showing readings as lines\n", SDL_GetError());
    ClosePresenter(&p);
    RunLineDisplay(finished, stdout, options.strip.input);
    return;
  }
  SDL_StartTextInput();
  pc::VideoWantFrames(true);
  Uint64 next_frame = SDL_GetPerformanceCounter();
  bool redraw = true;
  while (!finished->load()) {
    redraw = HandleEvents(&p) || redraw;
    if (p.closed) {
      PressEscUntilTheEnd(&p);
    } else {
      Present(&p, redraw);
      redraw = false;
    }
    WaitForNextFrame(&next_frame);
  }
  pc::VideoWantFrames(false);
  ClosePresenter(&p);
  StopVideo();
}
