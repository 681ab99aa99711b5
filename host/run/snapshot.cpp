#include "host/run/snapshot.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "host/readings/messages.h"
#include "pc/cpu.h"
#include "host/files/new_file.h"
#include "pc/printable.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "records/view_report.h"

namespace {

// Static so that a snapshot of the screen taken while the counter runs
// allocates nothing of its own; libpng's own buffers are its business. (A
// picture of the window is drawn by SDL, which allocates as it draws.)
uint32_t frame_rgb[pc::kMaxWidth * pc::kMaxHeight];
png_byte screen_row[pc::kMaxWidth * 3];

void PackRow(const uint32_t* rgb, int width, png_byte* row_bytes) {
  for (int x = 0; x < width; ++x) {
    row_bytes[3 * x] = static_cast<png_byte>(rgb[x] >> 16);
    row_bytes[3 * x + 1] = static_cast<png_byte>(rgb[x] >> 8);
    row_bytes[3 * x + 2] = static_cast<png_byte>(rgb[x]);
  }
}

// Every byte goes through the checked writes, so a failure keeps its reason.
void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
  if (!NewFileWrite(static_cast<NewFile*>(png_get_io_ptr(png)), data, size)) png_error(png, "write");
}
void FlushNothing(png_structp) {}
// The failure is reported once, by the caller, with its reason.
void Quietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: nothing with a destructor lives here.
bool Encode(NewFile* out, const uint32_t* rgb, int width, int height, png_byte* row_bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Quietly, IgnoreWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, WriteBytes, FlushNothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    PackRow(rgb + static_cast<size_t>(y) * width, width, row_bytes);
    png_write_row(png, row_bytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct Snapshot {
  int64_t at_ns;
  std::string path;
  bool of_window;
};

struct SnapshotSeries {
  std::vector<Snapshot> snaps;      // by time
  std::vector<NewFile> files;   // made at the start, one per snapshot
  size_t next = 0;
  WindowOptions window;
};
SnapshotSeries Series;

// The picture encoded into its new file and put in place; false with the
// reason. The new file is closed or removed either way.
bool WritePicture(NewFile* out, const uint32_t* rgb, int width, int height, png_byte* row_bytes,
                  std::string* reason) {
  if (!Encode(out, rgb, width, height, row_bytes)) {
    *reason = out->failure.empty() ? "the picture could not be encoded" : out->failure;
    NewFileAbandon(out);
    return false;
  }
  bool written = NewFileCommit(out);
  *reason = out->failure;
  NewFileAbandon(out);
  return written;
}

// Status reads per second of machine time so far: the window samples its
// own each second, a picture of it has the run's.
int64_t PollsPerSecondSoFar() {
  const int64_t now_ns = pc::Now();
  if (now_ns <= 0) return -1;
  return static_cast<int64_t>(static_cast<double>(pc::Uart.status_reads.Get()) * 1e9 / static_cast<double>(now_ns));
}

// What the window shows now, at the size of the window open, else of the
// one this run would open.
bool WriteWindowPng(NewFile* out, std::string* reason) {
  int w = 0;
  int h = 0;
  if (!ShownWindowSize(&w, &h)) OpeningWindowSize(Series.window, &w, &h);
  WindowScene scene;
  scene.screen = &pc::Video;
  scene.reading = LatestReading();
  scene.view = CurrentView();
  scene.polls_per_second = PollsPerSecondSoFar();
  scene.clock = pc::Clock.kind;
  WindowPicture picture;
  if (!DrawWindowPicture(Series.window, w, h, scene, &picture, reason)) {
    *reason = "the window cannot be drawn (" + *reason + ")";
    NewFileAbandon(out);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(w) * 3);
  return WritePicture(out, picture.rgb.data(), w, h, row.data(), reason);
}

}  // namespace

bool WritePng(NewFile* out, std::string* reason) {
  int width = 0;
  int height = 0;
  if (!pc::VideoRender(frame_rgb, pc::kMaxWidth * pc::kMaxHeight, &width, &height)) {
    *reason = "the screen cannot be drawn";
    NewFileAbandon(out);
    return false;
  }
  return WritePicture(out, frame_rgb, width, height, screen_row, reason);
}

bool StartSnapshots(const SnapshotPlan& plan, std::string* name, std::string* reason) {
  DropSnapshots();
  for (const auto& [at_ns, path] : plan.screens) Series.snaps.push_back({at_ns, path, false});
  for (const auto& [at_ns, path] : plan.windows) Series.snaps.push_back({at_ns, path, true});
  std::stable_sort(Series.snaps.begin(), Series.snaps.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.at_ns < b.at_ns; });
  Series.window = plan.window;
  int window_w = 0;
  int window_h = 0;
  OpeningWindowSize(plan.window, &window_w, &window_h);
  Series.files.resize(Series.snaps.size());
  for (size_t i = 0; i < Series.snaps.size(); ++i) {
    const int64_t room = Series.snaps[i].of_window ? PngMostBytes(window_w, window_h) : kPngMostBytes;
    if (NewFileOpen(&Series.files[i], Series.snaps[i].path, room)) continue;
    *name = Series.snaps[i].path;
    *reason = Series.files[i].failure;
    DropSnapshots();
    return false;
  }
  return true;
}

bool TakeSnapshotsDue(int64_t now_ns) {
  bool written = true;
  for (; NextSnapshotNs() <= now_ns; ++Series.next) {
    std::string reason;
    NewFile* file = &Series.files[Series.next];
    if (Series.snaps[Series.next].of_window ? WriteWindowPng(file, &reason) : WritePng(file, &reason)) continue;
    Say("zentrolo: cannot write the snapshot %s: %s; the run ends\n",
        Printable(Series.snaps[Series.next].path).c_str(), reason.c_str());
    written = false;
  }
  return written;
}

int64_t NextSnapshotNs() { return Series.next < Series.snaps.size() ? Series.snaps[Series.next].at_ns : pc::kNever; }

bool TellSnapshotsNotTaken(int64_t end_ns) {
  const bool all_taken = Series.next == Series.snaps.size();
  for (; Series.next < Series.snaps.size(); ++Series.next) {
    Say("zentrolo: the snapshot %s at %.3f s was not taken: the run ended at %.3f s\n",
        Printable(Series.snaps[Series.next].path).c_str(), Series.snaps[Series.next].at_ns * 1e-9, end_ns * 1e-9);
    NewFileAbandon(&Series.files[Series.next]);
  }
  return all_taken;
}

void DropSnapshots() {
  for (NewFile& file : Series.files) NewFileAbandon(&file);
  Series = SnapshotSeries{};
}
