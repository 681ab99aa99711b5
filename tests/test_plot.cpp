// --plot: a valid SVG or PNG of the agreed size with the readings drawn,
// put in place beside the target, and failures said with path and reason.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/run/plot.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

namespace fs = std::filesystem;

testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "'" << part << "' is not in: " << text;
}

// The root element's width and height in pixels; false when the file is
// not well-formed XML with an svg root.
bool SvgSize(const std::string& path, int* width, int* height) {
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  bool ok = root && xmlStrcmp(root->name, BAD_CAST "svg") == 0;
  for (auto [name, out] : {std::pair{"width", width}, std::pair{"height", height}}) {
    xmlChar* value = ok ? xmlGetProp(root, BAD_CAST name) : nullptr;
    ok = value != nullptr;
    if (ok) *out = std::atoi(reinterpret_cast<const char*>(value));
    xmlFree(value);
  }
  xmlFreeDoc(doc);
  return ok;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<png_byte> rgba;
};

bool ReadPng(const std::string& path, Picture* picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  picture->width = image.width;
  picture->height = image.height;
  picture->rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr) != 0;
}

// Pixels near a colour: the plot's lines are there.
int PixelsNear(const Picture& p, int r, int g, int b) {
  int n = 0;
  for (size_t i = 0; i + 3 < p.rgba.size(); i += 4)
    if (std::abs(p.rgba[i] - r) < 40 && std::abs(p.rgba[i + 1] - g) < 40 && std::abs(p.rgba[i + 2] - b) < 40) ++n;
  return n;
}

bool OnlyFile(const std::string& folder, const std::string& name) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().filename() != name ? 100 : 1;
  return files == 1;
}

class PlotTest : public ::testing::Test {
 protected:
  fixture::WorkDir dir;
  std::string Run(const std::string& args, int* status) {
    std::string out, err;
    *status = fixture::RunExecutable(args, &out, &err);
    return err;
  }
};

TEST_F(PlotTest, SvgAndPngOfTheAgreedSizeWithTheReadingsDrawn) {
  fs::create_directory("pictures");
  dir.Write("pictures/sweep.png", "an older picture");
  int status = -1;
  std::string err = Run("--input sweep:400:3000:3 --clock virtual --display none --run-for 7s "
                        "--plot pictures/sweep.svg --keys 4s=space",
                        &status);
  ASSERT_EQ(status, 0) << err;
  int width = 0, height = 0;
  ASSERT_TRUE(SvgSize("pictures/sweep.svg", &width, &height));
  EXPECT_EQ(width, kPlotWidth);
  EXPECT_EQ(height, kPlotHeight);

  // An older file of the name is replaced whole; nothing else stays behind.
  err = Run("--input sweep:400:3000:3 --clock virtual --display none --run-for 7s --plot pictures/sweep.png", &status);
  ASSERT_EQ(status, 0) << err;
  Picture png;
  ASSERT_TRUE(ReadPng("pictures/sweep.png", &png));
  EXPECT_EQ(png.width, kPlotWidth);
  EXPECT_EQ(png.height, kPlotHeight);
  EXPECT_GT(PixelsNear(png, 217, 64, 26), 300) << "the reciprocal line";
  EXPECT_GT(PixelsNear(png, 38, 89, 191), 300) << "the gated steps";
  fs::remove("pictures/sweep.svg");
  EXPECT_TRUE(OnlyFile("pictures", "sweep.png"));
}

// With enough gates, the Allan deviations' panel stands on the right of the
// frequency's, the overlapping and the modified one each with its 68 %
// intervals as bars: a noisy tone of 40 s has four averaging times to draw. A
// tone with no deviation at all (a generated one) has none to draw on log
// axes, and the picture keeps its size.
TEST_F(PlotTest, EnoughGatesAddThePanelOfTheAllanDeviation) {
  ASSERT_TRUE(signals::WriteWav("noisy.wav", signals::Signal{.seconds = 41, .white_snr_db = 10}));
  int status = -1;
  std::string err =
      Run("--input wav:noisy.wav --clock virtual --display none --run-for 40s --plot noisy.png", &status);
  ASSERT_EQ(status, 0) << err;
  Picture png;
  ASSERT_TRUE(ReadPng("noisy.png", &png));
  EXPECT_EQ(png.width, kPlotWidth + kAllanPanelWidth);
  EXPECT_EQ(png.height, kPlotHeight);
  Picture panel = png;
  panel.rgba.clear();
  for (int y = 0; y < png.height; ++y)
    for (int x = kPlotWidth; x < png.width; ++x)
      for (int c = 0; c < 4; ++c) panel.rgba.push_back(png.rgba[(static_cast<size_t>(y) * png.width + x) * 4 + c]);
  EXPECT_GT(PixelsNear(panel, 26, 128, 64), 300) << "the deviation's line and points, on the right";
  // Under the legend's row, which shows each colour too.
  Picture plotted = panel;
  const size_t legend_bytes = static_cast<size_t>(50) * (png.width - kPlotWidth) * 4;
  plotted.rgba.erase(plotted.rgba.begin(), plotted.rgba.begin() + legend_bytes);
  EXPECT_GT(PixelsNear(plotted, 115, 51, 179), 200) << "the modified deviation's line and open points";
  EXPECT_GT(PixelsNear(plotted, 140, 204, 153), 150) << "the Allan deviation's intervals as bars";
  EXPECT_GT(PixelsNear(plotted, 191, 153, 230), 150) << "the modified deviation's intervals as bars";

  err = Run("--input tone:1000 --clock virtual --display none --run-for 40s --plot tone.svg", &status);
  ASSERT_EQ(status, 0) << err;
  int width = 0, height = 0;
  ASSERT_TRUE(SvgSize("tone.svg", &width, &height));
  EXPECT_EQ(width, kPlotWidth);
}

TEST_F(PlotTest, NamesThatCannotBeWrittenAreRefusedBeforeTheRun) {
  fs::create_directory("taken.svg");
  dir.Write("file", "");
  struct Case {
    const char* plot;
    const char* says;
  } cases[] = {
      {"picture.pdf", "ending in .svg or .png"},
      {"missing/picture.svg", "missing/picture.svg: No such file or directory"},
      {"file/picture.png", "file/picture.png: Not a directory"},
      {"taken.svg", "taken.svg: is a directory"},
  };
  for (const auto& c : cases) {
    int status = -1;
    std::string err =
        Run(std::string("--input tone:1000 --clock virtual --display none --run-for 1s --plot ") + c.plot, &status);
    EXPECT_EQ(status, 2) << c.plot;
    EXPECT_TRUE(Contains(err, c.says)) << c.plot;
  }
}

TEST_F(PlotTest, FolderGoneByTheEndIsReportedWithPathAndReason) {
  fs::create_directory("gone");
  fixture::RunSpec run{.run_for = "2s", .plot = "gone/run.svg"};
  run.probes = {{"1s", [] { fs::remove_all("gone"); }}};
  testing::internal::CaptureStderr();
  auto result = fixture::RunProgram(run);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(Contains(said, "zentrolo: cannot write the plot gone/run.svg: No such file or directory")) << said;
}

// A day of 20 ms gates (4.32 million readings) is drawn from what the
// picture can show: the file stays small, and every marked gate still has
// its mark where it was.
struct Marked {
  int64_t from, to;   // gates [from, to)
  GateWord word;
};

ReadingSnapshot DayGate(int64_t i, const std::vector<Marked>& marks) {
  constexpr int64_t kGates = 4'320'000;
  ReadingSnapshot r;
  r.seconds = static_cast<double>(i + 1) * 0.02;
  r.full_gate = true;
  r.quality = GateWord::Ok;
  for (const Marked& m : marks)
    if (i >= m.from && i < m.to) r.quality = m.word;
  const bool silent = r.quality == GateWord::NoSignal;
  r.hires_hz = 1000 + 0.5 * std::sin(2 * M_PI * static_cast<double>(i) / kGates);
  r.has_hires = !silent;
  r.value = silent ? 0 : (i % 3 == 0 ? 950 : 1000);
  std::snprintf(r.text, sizeof r.text, " %.0f Hz", r.value);
  return r;
}

// The colour within a few pixels of where the gate is drawn, between the
// rows given (the plot's area by default).
bool MarkNear(const Picture& p, double seconds, double day_s, int r, int g, int b, int top = 60,
              int bottom = kPlotHeight - 70) {
  const int x = static_cast<int>(100 + seconds / day_s * (kPlotWidth - 30 - 100));
  for (int y = top; y < bottom; ++y)
    for (int dx = -6; dx <= 6; ++dx) {
      const png_byte* px = &p.rgba[4 * (y * p.width + x + dx)];
      if (std::abs(px[0] - r) < 12 && std::abs(px[1] - g) < 12 && std::abs(px[2] - b) < 12) return true;
    }
  return false;
}

TEST_F(PlotTest, ADayOfShortGatesKeepsEveryMarkInASmallPicture) {
  constexpr int64_t kGates = 4'320'000;
  constexpr double kDayS = kGates * 0.02;
  const std::vector<Marked> marks = {{1'000'000, 1'000'001, GateWord::Transient},
                                     {2'000'000, 2'000'010, GateWord::Noisy},
                                     {3'000'000, 3'000'100, GateWord::NoSignal},
                                     {4'000'000, 4'000'001, GateWord::Clipped}};
  for (const char* name : {"day.svg", "day.png"}) {
    SCOPED_TRACE(name);
    std::string error;
    ASSERT_TRUE(StartPlot({name}, "a day", &error)) << error;
    for (int64_t i = 0; i < kGates; ++i) PlotReading(DayGate(i, marks));
    ASSERT_TRUE(FinishPlot(&error)) << error;
    const auto bytes = fs::file_size(name);
    EXPECT_LT(bytes, 1u << 20) << "a day's picture is no bigger than a minute's";
    if (std::string(name) == "day.svg") {
      int width = 0, height = 0;
      EXPECT_TRUE(SvgSize(name, &width, &height));
      continue;
    }
    Picture png;
    ASSERT_TRUE(ReadPng(name, &png));
    // The marks' colours: transient 80 4D 1A, noisy 8C 33 B3, clipped 99 00 00; a dropout to 0 Hz is
    // the gated line (26 59 BF) down to the bottom of the axes.
    EXPECT_TRUE(MarkNear(png, 1'000'000 * 0.02, kDayS, 0x80, 0x4D, 0x1A)) << "transient";
    EXPECT_TRUE(MarkNear(png, 2'000'000 * 0.02, kDayS, 0x8C, 0x33, 0xB3)) << "noisy";
    EXPECT_TRUE(MarkNear(png, 4'000'000 * 0.02, kDayS, 0x99, 0x00, 0x00)) << "clipped";
    EXPECT_TRUE(MarkNear(png, 3'000'000 * 0.02, kDayS, 0x26, 0x59, 0xBF, kPlotHeight - 80, kPlotHeight - 71))
        << "the dropout";
    EXPECT_FALSE(MarkNear(png, 1'500'000 * 0.02, kDayS, 0x26, 0x59, 0xBF, kPlotHeight - 80, kPlotHeight - 71))
        << "no dropout where none was";
    EXPECT_FALSE(MarkNear(png, 500'000 * 0.02, kDayS, 0x80, 0x4D, 0x1A)) << "no mark where none was";
  }
}

// The gated steps stand at the number the counter showed, whatever unit
// follows it in the drawn text (config.cfg's unit may be "e3").
TEST_F(PlotTest, TheGatedStepsAreTheNumberShownWhateverTheUnit) {
  std::string pictures[2];
  const char* units[] = {" Hz", "e3"};
  for (int u = 0; u < 2; ++u) {
    const std::string name = std::string("unit") + std::to_string(u) + ".png";
    std::string error;
    ASSERT_TRUE(StartPlot({name}, "a unit", &error)) << error;
    for (int64_t i = 0; i < 20; ++i) {
      ReadingSnapshot r = DayGate(i, {});
      std::snprintf(r.text, sizeof r.text, " %.0f%s", r.value, units[u]);
      PlotReading(r);
    }
    ASSERT_TRUE(FinishPlot(&error)) << error;
    std::ifstream in(name, std::ios::binary);
    pictures[u].assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_FALSE(pictures[0].empty());
  EXPECT_EQ(pictures[0], pictures[1]);
}

// The most the picture can take, a mark of another word on every gate,
// stays inside the room set aside for it at the start.
TEST_F(PlotTest, EveryGateMarkedStaysWithinTheRoomSetAside) {
  const GateWord words[] = {GateWord::Weak,     GateWord::Noisy,    GateWord::TwoTones, GateWord::Transient,
                            GateWord::Clipped,  GateWord::NoSignal, GateWord::Late,     GateWord::Interrupted};
  for (const char* name : {"worst.svg", "worst.png"}) {
    std::string error;
    ASSERT_TRUE(StartPlot({name}, "every gate marked", &error)) << error;
    for (int64_t i = 0; i < 200'000; ++i) {
      ReadingSnapshot r = DayGate(i, {});
      r.quality = words[i % std::size(words)];
      r.has_hires = true;
      r.hires_hz = 1000 + 50 * std::sin(static_cast<double>(i) * 0.37);
      PlotReading(r);
    }
    ASSERT_TRUE(FinishPlot(&error)) << error;
    EXPECT_LT(fs::file_size(name), static_cast<uintmax_t>(kPlotMostBytes)) << name;
  }
}

// A drift of 10 mHz over a minute of gates, the gated readings stepping
// by a whole count around it, and one wrong gate (857 Hz, marked noisy).
ReadingSnapshot DriftGate(int64_t i) {
  ReadingSnapshot r;
  r.seconds = static_cast<double>(i + 1);
  r.full_gate = true;
  r.quality = i == 30 ? GateWord::Noisy : GateWord::Ok;
  r.has_hires = true;
  r.hires_hz = i == 30 ? 857 : 1000 + 0.01 * static_cast<double>(i) / 59;
  r.value = i == 30 ? 857 : 1000 + i % 2;
  std::snprintf(r.text, sizeof r.text, " %.0f Hz", r.value);
  return r;
}

Picture DrawnPng(const std::string& name, const std::function<ReadingSnapshot(int64_t)>& gate, int64_t gates) {
  std::string error;
  EXPECT_TRUE(StartPlot({name}, "a drift", &error)) << error;
  for (int64_t i = 0; i < gates; ++i) PlotReading(gate(i));
  EXPECT_TRUE(FinishPlot(&error)) << error;
  Picture png;
  EXPECT_TRUE(ReadPng(name, &png));
  return png;
}

// Rows [top, bottom) that hold a pixel near the colour.
int RowsWith(const Picture& p, int top, int bottom, int r, int g, int b) {
  int rows = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < p.width; ++x) {
      const png_byte* px = &p.rgba[4 * (y * p.width + x)];
      if (std::abs(px[0] - r) < 12 && std::abs(px[1] - g) < 12 && std::abs(px[2] - b) < 12) {
        ++rows;
        break;
      }
    }
  return rows;
}

// The precise readings set the scale of their panel, so that a drift far
// below one count shows across it; the gated steps have a lane of their
// own; a wrong gate is a mark at the panel's edge and stretches nothing.
TEST_F(PlotTest, ThePreciseReadingsSetTheScaleAndAWrongGateStretchesNothing) {
  const Picture png = DrawnPng("drift.png", DriftGate, 60);
  constexpr int kPanelTop = 60, kPanelBottom = kPlotHeight - 190;
  EXPECT_GT(RowsWith(png, kPanelTop, kPanelBottom, 217, 64, 26), (kPanelBottom - kPanelTop) * 3 / 4)
      << "the drift fills the panel";
  EXPECT_GT(RowsWith(png, kPlotHeight - 170, kPlotHeight - 70, 38, 89, 191), 20) << "the gated steps in their lane";
  EXPECT_EQ(RowsWith(png, kPanelTop, kPanelBottom, 38, 89, 191), 0) << "no gated step over the precise readings";
  EXPECT_GT(RowsWith(png, kPanelBottom - 10, kPanelBottom, 0x8C, 0x33, 0xB3), 0) << "the wrong gate's mark at the foot";
}

// --nominal: an axis of the deviation in ppm on the right, for which the
// panel gives up room.
TEST_F(PlotTest, ANominalFrequencyAddsAnAxisOfPpm) {
  auto with_nominal = [](int64_t i) {
    ReadingSnapshot r = DriftGate(i);
    r.has_deviation = true;
    r.nominal_hz = 1000;
    return r;
  };
  const Picture plain = DrawnPng("plain.png", DriftGate, 60);
  const Picture nominal = DrawnPng("nominal.png", with_nominal, 60);
  // A frame's line of one pixel falls across two columns of pixels.
  auto dark_in_column = [](const Picture& p, int x) {
    int dark = 0;
    for (int y = 60; y < kPlotHeight - 190; ++y)
      dark += std::min(p.rgba[4 * (y * p.width + x - 1)], p.rgba[4 * (y * p.width + x)]) < 160;
    return dark;
  };
  const int plain_edge = kPlotWidth - 30, nominal_edge = kPlotWidth - 95;
  EXPECT_GT(dark_in_column(plain, plain_edge), 300) << "the panel's frame";
  EXPECT_GT(dark_in_column(nominal, nominal_edge), 300) << "the frame, moved in";
  auto dark_right_of = [&](const Picture& p, int edge) {
    int dark = 0;
    for (int x = edge + 2; x < kPlotWidth - 20; ++x) dark += dark_in_column(p, x);
    return dark;
  };
  EXPECT_GT(dark_right_of(nominal, nominal_edge), 50) << "the ppm axis's ticks and labels";
  EXPECT_EQ(dark_right_of(plain, plain_edge), 0) << "nothing right of the panel without a nominal frequency";
}

// --plot may be given again: one picture in each file's format.
TEST_F(PlotTest, RepeatedForSeveralFormats) {
  int status = -1;
  std::string err = Run("--input tone:1000 --clock virtual --display none --run-for 3s --plot a.svg --plot b.png",
                        &status);
  ASSERT_EQ(status, 0) << err;
  int width = 0, height = 0;
  EXPECT_TRUE(SvgSize("a.svg", &width, &height));
  Picture png;
  EXPECT_TRUE(ReadPng("b.png", &png));
  EXPECT_EQ(png.width, width);
  err = Run("--input tone:1000 --clock virtual --display none --run-for 1s --plot c.svg --plot ./c.svg", &status);
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(Contains(err, "would write the same file")) << err;
  EXPECT_FALSE(fs::exists("c.svg"));
}

}  // namespace
