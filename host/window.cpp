#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/external.h"
#include "host/line_display.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"
#include "pc/uart.h"
#include "pc/video.h"

namespace {

constexpr const char* kTitle = "Zentrolo 1.5";
constexpr int kPictureW = pc::kMaxWidth;
constexpr int kPictureH = pc::kMaxHeight;
constexpr int kMonitorH = kPictureW * 3 / 4;
// The status strip below the picture, in its own pixels before scaling: a
// rule on top, then two rows of 8x8 ROM glyphs.
constexpr int kGlyphPx = 8;
constexpr int kStripRows = 2;
constexpr int kStripTopPx = 2;
constexpr int kStripRowPx = 9;
constexpr int kStripPx = kStripTopPx + kStripRows * kStripRowPx;
constexpr int kStripMarginPx = 4;
constexpr int kStripMaxPx = 2 * kPictureW;
constexpr int kStripBackColour = 0;
constexpr int kStripRuleColour = 8;
constexpr int kStripTextColour = 7;
constexpr Uint64 kFramesPerSecond = 60;

constexpr uint8_t kScanEsc = 1;
constexpr uint8_t kScanBackspace = 14;
constexpr uint8_t kScanEnter = 28;
constexpr uint8_t kScanSpace = 57;

// Status reads per second, sampled once a second.
struct PollRate {
  Uint64 since = 0;
  uint64_t reads = 0;
  int64_t per_second = -1;
};

struct Presenter {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Texture* strip_texture = nullptr;
  bool aspect_4_3 = false;
  bool closed = false;
  PollRate polls;
  // What strip_texture holds, so it is drawn again only when it changes.
  StripText strip_shown;
  int strip_shown_w = 0;
};

uint32_t frame_rgb[pc::kMaxWidth * pc::kMaxHeight];
uint32_t strip_rgb[kStripMaxPx * kStripPx];
std::string strip_source;

// SDL must leave Ctrl+C and SIGTERM to the program's own handlers.
bool StartVideo() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// The window at the asked zoom, made smaller until it fits the desktop.
void InitialSize(const WindowOptions& options, int* w, int* h) {
  int picture_h = options.aspect_4_3 ? kMonitorH : kPictureH;
  SDL_Rect usable{0, 0, 0, 0};
  bool known = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
  int scale = std::max(options.scale, 1);
  while (scale > 1 && known &&
         (kPictureW * scale > usable.w || (picture_h + kStripPx) * scale > usable.h))
    --scale;
  *w = kPictureW * scale;
  *h = (picture_h + kStripPx) * scale;
}

bool OpenPresenter(const WindowOptions& options, Presenter* p) {
  int w = 0;
  int h = 0;
  InitialSize(options, &w, &h);
  Uint32 flags = SDL_WINDOW_RESIZABLE | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  p->window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!p->window) return false;
  SDL_SetWindowMinimumSize(p->window, kPictureW / 2, kPictureH / 2);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  p->renderer = SDL_CreateRenderer(p->window, -1, 0);
  if (!p->renderer) return false;
  p->texture = SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 pc::kMaxWidth, pc::kMaxHeight);
  p->strip_texture = SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_RGB888,
                                       SDL_TEXTUREACCESS_STREAMING, kStripMaxPx, kStripPx);
  p->aspect_4_3 = options.aspect_4_3;
  return p->texture != nullptr && p->strip_texture != nullptr;
}

void ClosePresenter(Presenter* p) {
  if (p->strip_texture) SDL_DestroyTexture(p->strip_texture);
  if (p->texture) SDL_DestroyTexture(p->texture);
  if (p->renderer) SDL_DestroyRenderer(p->renderer);
  if (p->window) SDL_DestroyWindow(p->window);
  *p = Presenter{};
}

void DeliverKey(uint8_t ch, uint8_t scan) {
  if (ExternalRunning())
    ExternalKey(ch, scan);
  else
    pc::KeyboardPush(ch, scan);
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
  if (enter) DeliverKey(13, kScanEnter);
  if (code == SDLK_ESCAPE) DeliverKey(27, kScanEsc);
  if (code == SDLK_BACKSPACE) DeliverKey(8, kScanBackspace);
  if (code == SDLK_F1) DeliverKey(0, pc::kScanF1);
  if (code == SDLK_PAGEUP) DeliverKey(0, pc::kScanPageUp);
  if (code == SDLK_PAGEDOWN) DeliverKey(0, pc::kScanPageDown);
}

void OnText(const char* text) {
  for (const char* c = text; *c; ++c) {
    auto ch = static_cast<uint8_t>(*c);
    if (ch >= ' ' && ch < 0x7F) DeliverKey(ch, ch == ' ' ? kScanSpace : 0);
  }
}

void AskToEnd(Presenter* p) {
  if (p->closed) return;
  p->closed = true;
  pc::RequestAbort(130);
}

void HandleEvents(Presenter* p) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) AskToEnd(p);
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) AskToEnd(p);
    if (event.type == SDL_KEYDOWN) OnKeyDown(event.key, p);
    if (event.type == SDL_TEXTINPUT) OnText(event.text.text);
  }
}

// A stale count is off by one frame's polls at most.
void SamplePollRate(PollRate* rate) {
  Uint64 now = SDL_GetPerformanceCounter();
  uint64_t reads = pc::Uart.status_reads.Get();
  Uint64 frequency = SDL_GetPerformanceFrequency();
  if (rate->since != 0 && now - rate->since < frequency) return;
  if (rate->since != 0) {
    // A machine reset starts the count again from 0.
    uint64_t polled = reads >= rate->reads ? reads - rate->reads : reads;
    rate->per_second = std::llround(static_cast<double>(polled) * static_cast<double>(frequency) /
                                    static_cast<double>(now - rate->since));
  }
  rate->since = now;
  rate->reads = reads;
}

void DrawStripRow(const std::string& text, int row, int width_px) {
  int y0 = kStripTopPx + row * kStripRowPx;
  int columns = std::min(static_cast<int>(text.size()), (width_px - kStripMarginPx) / kGlyphPx);
  uint32_t ink = pc::kStandardRgb[kStripTextColour];
  for (int column = 0; column < columns; ++column) {
    auto ch = static_cast<uint8_t>(text[column]);
    const uint8_t* glyph = pc::RomGlyph(ch >= ' ' && ch < 0x7F ? ch : '?');
    int x0 = kStripMarginPx + column * kGlyphPx;
    for (int dy = 0; dy < kGlyphPx; ++dy)
      for (int dx = 0; dx < kGlyphPx; ++dx)
        if (glyph[dy] & (0x80 >> dx)) strip_rgb[(y0 + dy) * width_px + x0 + dx] = ink;
  }
}

// strip_rgb as width_px x kStripPx pixels, rows packed.
void DrawStrip(const StripText& text, int width_px) {
  std::fill(strip_rgb, strip_rgb + width_px * kStripPx, pc::kStandardRgb[kStripBackColour]);
  std::fill(strip_rgb, strip_rgb + width_px, pc::kStandardRgb[kStripRuleColour]);
  DrawStripRow(text.reading, 0, width_px);
  DrawStripRow(text.status, 1, width_px);
}

void PresentStrip(Presenter* p, const WindowLayout& layout) {
  SamplePollRate(&p->polls);
  int scale = layout.text_scale;
  int width_px = std::min(layout.strip.w / scale, kStripMaxPx);
  if (width_px <= kStripMarginPx || layout.strip.h < kStripPx * scale) return;
  StripText text = MakeStripText(LatestReading(), strip_source, p->polls.per_second);
  SDL_Rect source{0, 0, width_px, kStripPx};
  if (width_px != p->strip_shown_w || text.reading != p->strip_shown.reading ||
      text.status != p->strip_shown.status) {
    DrawStrip(text, width_px);
    SDL_UpdateTexture(p->strip_texture, &source, strip_rgb, width_px * static_cast<int>(sizeof(uint32_t)));
    p->strip_shown = std::move(text);
    p->strip_shown_w = width_px;
  }
  SDL_Rect target{layout.strip.x, layout.strip.y, width_px * scale, kStripPx * scale};
  SDL_RenderCopy(p->renderer, p->strip_texture, &source, &target);
}

// Only frames the counter has handed over whole are shown; nothing here
// waits on the counter.
void Present(Presenter* p) {
  int picture_w = 0;
  int picture_h = 0;
  pc::VideoRender(pc::VideoLatestFrame(), frame_rgb, pc::kMaxWidth * pc::kMaxHeight, &picture_w, &picture_h);
  SDL_Rect source{0, 0, picture_w, picture_h};
  SDL_UpdateTexture(p->texture, &source, frame_rgb, picture_w * static_cast<int>(sizeof(uint32_t)));
  int window_w = 0;
  int window_h = 0;
  SDL_GetRendererOutputSize(p->renderer, &window_w, &window_h);
  WindowLayout layout = LayOutWindow(window_w, window_h, p->aspect_4_3);
  const PictureRect& fit = layout.picture;
  SDL_Rect target{fit.x, fit.y, fit.w, fit.h};
  SDL_SetRenderDrawColor(p->renderer, 0, 0, 0, 255);
  SDL_RenderClear(p->renderer);
  SDL_RenderCopy(p->renderer, p->texture, &source, &target);
  PresentStrip(p, layout);
  SDL_RenderPresent(p->renderer);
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

}  // namespace

bool WindowAvailable() {
  if (!StartVideo()) return false;
  SDL_Window* probe = SDL_CreateWindow(kTitle, 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  bool made = probe != nullptr;
  if (probe) SDL_DestroyWindow(probe);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return made;
}

PictureRect FitPicture(int window_w, int window_h, bool aspect_4_3) {
  int shape_h = aspect_4_3 ? kMonitorH : kPictureH;
  PictureRect fit{0, 0, 0, 0};
  int whole = std::min(window_w / kPictureW, window_h / shape_h);
  if (!aspect_4_3 && whole >= 1) {
    fit.w = kPictureW * whole;
    fit.h = kPictureH * whole;
  } else if (static_cast<int64_t>(window_w) * shape_h <= static_cast<int64_t>(window_h) * kPictureW) {
    fit.w = window_w;
    fit.h = static_cast<int>(static_cast<int64_t>(window_w) * shape_h / kPictureW);
  } else {
    fit.h = window_h;
    fit.w = static_cast<int>(static_cast<int64_t>(window_h) * kPictureW / shape_h);
  }
  fit.x = (window_w - fit.w) / 2;
  fit.y = (window_h - fit.h) / 2;
  return fit;
}

WindowLayout LayOutWindow(int window_w, int window_h, bool aspect_4_3) {
  int shape_h = aspect_4_3 ? kMonitorH : kPictureH;
  WindowLayout layout{};
  layout.text_scale = std::max(1, std::min(window_w / kPictureW, window_h / (shape_h + kStripPx)));
  int strip_h = std::clamp(kStripPx * layout.text_scale, 0, std::max(window_h, 0));
  layout.picture = FitPicture(window_w, window_h - strip_h, aspect_4_3);
  int top = (window_h - layout.picture.h - strip_h) / 2;
  layout.picture.y = top;
  layout.strip = PictureRect{layout.picture.x, top + layout.picture.h, layout.picture.w, strip_h};
  return layout;
}

StripText MakeStripText(const ReadingSnapshot& reading, const std::string& source,
                        int64_t polls_per_second) {
  StripText text;
  text.reading = reading.has_hires ? ReciprocalText(reading) : "-";
  std::string average = AverageText(reading);
  if (!average.empty()) text.reading += "   " + average;
  text.status = "polls/s " + (polls_per_second < 0 ? std::string("-") : std::to_string(polls_per_second));
  if (!source.empty()) text.status += "   input " + source;
  return text;
}

void SetStripSource(const std::string& source) { strip_source = source; }

void RunWindow(const WindowOptions& options, const std::atomic<bool>* finished) {
  Presenter p;
  if (!StartVideo() || !OpenPresenter(options, &p)) {
    std::fprintf(stderr, "zentrolo: cannot open the window (%s); showing readings as lines\n",
                 SDL_GetError());
    ClosePresenter(&p);
    RunLineDisplay(finished);
    return;
  }
  SDL_StartTextInput();
  pc::VideoWantFrames(true);
  Uint64 next_frame = SDL_GetPerformanceCounter();
  while (!finished->load()) {
    HandleEvents(&p);
    Present(&p);
    WaitForNextFrame(&next_frame);
  }
  pc::VideoWantFrames(false);
  ClosePresenter(&p);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
