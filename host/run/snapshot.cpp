#include "host/run/snapshot.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "host/readings/messages.h"
#include "pc/cpu.h"
#include "host/files/new_file.h"
#include "pc/printable.h"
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

// Every byte goes through the checked writes, so a failure keeps its reason.
void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
  if (!NewFileWrite(static_cast<NewFile*>(png_get_io_ptr(png)), data, size)) png_error(png, "write");
}
void FlushNothing(png_structp) {}
// The failure is reported once, by the caller, with its reason.
void Quietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: nothing with a destructor lives here.
bool Encode(NewFile* out, int width, int height) {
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
    PackRow(frame_rgb + y * width, width);
    png_write_row(png, row_bytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct SnapshotSeries {
  SnapshotTimes snaps;              // by time
  std::vector<NewFile> files;   // made at the start, one per snapshot
  size_t next = 0;
};
SnapshotSeries Series;

}  // namespace

bool WritePng(NewFile* out, std::string* reason) {
  int width = 0;
  int height = 0;
  if (!pc::VideoRender(frame_rgb, pc::kMaxWidth * pc::kMaxHeight, &width, &height)) {
    *reason = "the screen cannot be drawn";
    NewFileAbandon(out);
    return false;
  }
  if (!Encode(out, width, height)) {
    *reason = out->failure.empty() ? "the picture could not be encoded" : out->failure;
    NewFileAbandon(out);
    return false;
  }
  bool written = NewFileCommit(out);
  *reason = out->failure;
  NewFileAbandon(out);
  return written;
}

bool StartSnapshots(const SnapshotTimes& snaps, std::string* name, std::string* reason) {
  DropSnapshots();
  Series.snaps = snaps;
  std::stable_sort(Series.snaps.begin(), Series.snaps.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Series.files.resize(Series.snaps.size());
  for (size_t i = 0; i < Series.snaps.size(); ++i) {
    if (NewFileOpen(&Series.files[i], Series.snaps[i].second, kPngMostBytes)) continue;
    *name = Series.snaps[i].second;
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
    if (WritePng(&Series.files[Series.next], &reason)) continue;
    Say("zentrolo: cannot write the snapshot %s: %s; the run ends\n",
        Printable(Series.snaps[Series.next].second).c_str(), reason.c_str());
    written = false;
  }
  return written;
}

int64_t NextSnapshotNs() { return Series.next < Series.snaps.size() ? Series.snaps[Series.next].first : pc::kNever; }

bool TellSnapshotsNotTaken(int64_t end_ns) {
  const bool all_taken = Series.next == Series.snaps.size();
  for (; Series.next < Series.snaps.size(); ++Series.next) {
    Say("zentrolo: the snapshot %s at %.3f s was not taken: the run ended at %.3f s\n",
        Printable(Series.snaps[Series.next].second).c_str(), Series.snaps[Series.next].first * 1e-9, end_ns * 1e-9);
    NewFileAbandon(&Series.files[Series.next]);
  }
  return all_taken;
}

void DropSnapshots() {
  for (NewFile& file : Series.files) NewFileAbandon(&file);
  Series = SnapshotSeries{};
}
