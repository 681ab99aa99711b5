#include "host/run/plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include "host/run/stability.h"
#include "host/files/new_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The series as the picture can show it, whatever the run's length: one
// point per gate while there are few, and once there are more than
// kMostPoints, neighbours merge in pairs, so that a point holds a run of
// gates (a pixel column or so of the picture). A point keeps the first,
// least, most and last of each reading over its gates, so that the line
// through them still shows every excursion, and each quality word its gates
// had, with the reading of the first gate that had it, so that every marked
// gate stays marked.
constexpr size_t kMostPoints = 1024;
constexpr size_t kMostWords = 16;

struct Envelope {
  bool any = false;
  double first = 0, low = 0, high = 0, last = 0;
  void Add(double hz) {
    if (!any) first = low = high = hz;
    low = std::min(low, hz);
    high = std::max(high, hz);
    last = hz;
    any = true;
  }
  void Merge(const Envelope& next) {
    if (!next.any) return;
    if (!any) {
      *this = next;
      return;
    }
    low = std::min(low, next.low);
    high = std::max(high, next.high);
    last = next.last;
  }
};

// A run of gates: from the reading before the first to the last one. The
// gated reading is held over its gate, the reciprocal one (the gate's mean)
// drawn at its middle.
struct PlotPoint {
  double from_s = 0;
  double seconds = 0;
  int64_t gates = 0;
  Envelope gated;              // the gated readings of full gates: the lane's steps
  Envelope signal;             // of those, the gates that had a signal: the lane's axis
  bool any_signal = false;
  Envelope precise;            // the precise readings of gates whose word vouches for them: the line, its axis
  bool precise_gap = false;    // a gate without one: the line breaks
  Envelope any_precise;        // every full gate's precise reading: the axis where none is vouched for
  uint16_t words = 0;          // bit w: a gate marked Plot.words[w]
  double mark_hz[kMostWords];  // where the mark of word w is drawn; NaN: at the foot of the panel
};

// One file the picture goes to, in its name's format.
struct PlotTarget {
  std::string path;
  PlotFormat format = PlotFormat::Svg;
  NewFile out;   // made at the start, written at the end
};

struct PlotState {
  bool active = false;
  std::vector<PlotTarget> targets;
  std::string title;
  std::vector<PlotPoint> points;
  int64_t gates_per_point = 1;
  std::vector<GateWord> words;   // the quality words marked, in order of their first gate
  double last_s = 0;
  bool corrected = false;        // a reference is tracked: the precise reading is the corrected one
  double nominal_hz = 0;         // --nominal: the right-hand axis gives the deviation from it in ppm
  // The precise readings of the line, their mean and spread (Welford's sums).
  int64_t counted = 0;
  double mean_hz = 0;
  double squares = 0;
};
PlotState Plot;

// The area inside the axes, in surface units: the precise readings above,
// the gated readings in a lane of their own below them (at the tone's
// resolution they are steps of a whole count, which would flatten the
// precise readings' drift to a line), one time axis under both.
constexpr double kLeft = 100, kTop = 60, kBottom = kPlotHeight - 70;
constexpr double kPreciseBottom = kBottom - 120, kLaneTop = kBottom - 100;
// With a nominal frequency the right-hand axis takes room for its labels.
double RightEdge() { return kPlotWidth - (Plot.nominal_hz > 0 ? 95 : 30); }

struct Range {
  double low, high;
};

struct Axes {
  Range x, y;
  double top, bottom;
  double X(double seconds) const { return kLeft + (seconds - x.low) / (x.high - x.low) * (RightEdge() - kLeft); }
  double Y(double hz) const { return bottom - (hz - y.low) / (y.high - y.low) * (bottom - top); }
};

struct Colour {
  double r, g, b;
};
constexpr Colour kGatedColour{0.15, 0.35, 0.75};
constexpr Colour kHiresColour{0.85, 0.25, 0.1};
constexpr Colour kGridColour{0.88, 0.88, 0.88};
constexpr Colour kSpreadColour{0.98, 0.9, 0.87};

// Each quality word but "ok" is marked in its own colour.
struct QualityMark {
  GateWord word;
  Colour colour;
};
constexpr QualityMark kQualityMarks[] = {
    {GateWord::Weak, {0.95, 0.6, 0.0}},      {GateWord::Noisy, {0.55, 0.2, 0.7}},
    {GateWord::TwoTones, {0.9, 0.1, 0.6}},   {GateWord::Transient, {0.5, 0.3, 0.1}},
    {GateWord::Clipped, {0.6, 0.0, 0.0}},    {GateWord::NoSignal, {0.5, 0.5, 0.5}},
};
constexpr Colour kOtherMarkColour{0, 0, 0};

Colour MarkColour(GateWord word) {
  for (const auto& mark : kQualityMarks)
    if (mark.word == word) return mark.colour;
  return kOtherMarkColour;
}

void SetColour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

Range Padded(double low, double high, double pad = 0.05) {
  if (low > high) return {0, 1};
  double span = high - low;
  if (span <= 0) span = std::max(std::fabs(high) * 1e-4, 1.0);
  return {low - span * pad, high + span * pad};
}

// The span of one envelope of the points (where any has it).
bool SpanOf(const std::vector<PlotPoint>& points, Envelope PlotPoint::*member, double* low, double* high) {
  *low = INFINITY;
  *high = -INFINITY;
  for (const auto& p : points)
    if ((p.*member).any) *low = std::min(*low, (p.*member).low), *high = std::max(*high, (p.*member).high);
  return *low <= *high;
}

Range TimeRange(const std::vector<PlotPoint>& points) {
  double last_s = 0;
  for (const auto& p : points) last_s = std::max(last_s, p.seconds);
  return {0, last_s > 0 ? last_s : 1};
}

// The precise readings the words vouch for set the panel's scale: a marked
// gate, however far off, is a mark at its edge and stretches nothing.
Axes PreciseAxes(const std::vector<PlotPoint>& points) {
  double low, high;
  if (!SpanOf(points, &PlotPoint::precise, &low, &high) && !SpanOf(points, &PlotPoint::any_precise, &low, &high))
    SpanOf(points, &PlotPoint::gated, &low, &high);
  return Axes{TimeRange(points), Padded(low, high), kTop, kPreciseBottom};
}

// The lane spans the gated readings of gates that had a signal (a dropout's
// 0 Hz would flatten the rest); its steps keep clear of its edges.
Axes LaneAxes(const std::vector<PlotPoint>& points) {
  double low, high;
  if (!SpanOf(points, &PlotPoint::signal, &low, &high)) SpanOf(points, &PlotPoint::gated, &low, &high);
  return Axes{TimeRange(points), Padded(low, high, 0.15), kLaneTop, kBottom};
}

// 1, 2 or 5 times a power of ten, giving about `count` steps over the span.
double NiceStep(double span, int count) {
  double raw = span / count;
  double power = std::pow(10, std::floor(std::log10(raw)));
  double n = raw / power;
  return power * (n < 1.5 ? 1 : n < 3.5 ? 2 : n < 7.5 ? 5 : 10);
}

void Label(cairo_t* cr, const char* text, double x, double y, double align_x, double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, x - e.x_bearing - e.width * align_x, y - e.y_bearing - e.height * align_y);
  cairo_show_text(cr, text);
}

// A label turned to read upwards, centred on (x, y).
void UpwardLabel(cairo_t* cr, const char* text, double x, double y) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, -M_PI / 2);
  Label(cr, text, 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

void FormatTick(char* out, size_t size, double value, double step) {
  int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  std::snprintf(out, size, "%.*f", decimals, std::fabs(value) < step * 1e-6 ? 0.0 : value);
}

// Grid lines across an area and their labels on its left, about `count` of them.
void FrequencyTicks(cairo_t* cr, const Axes& axes, int count) {
  char text[32];
  const double step = NiceStep(axes.y.high - axes.y.low, count);
  for (double hz = std::ceil(axes.y.low / step) * step; hz <= axes.y.high; hz += step) {
    SetColour(cr, kGridColour);
    cairo_move_to(cr, kLeft, axes.Y(hz));
    cairo_line_to(cr, RightEdge(), axes.Y(hz));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    FormatTick(text, sizeof text, hz, step);
    Label(cr, text, kLeft - 8, axes.Y(hz), 1, 0.5);
  }
}

// --nominal: the precise readings' deviation from it, in ppm, on the right.
void DeviationTicks(cairo_t* cr, const Axes& axes) {
  const double nominal = Plot.nominal_hz;
  const double low = (axes.y.low / nominal - 1) * 1e6, high = (axes.y.high / nominal - 1) * 1e6;
  const double step = NiceStep(high - low, 6);
  char text[32];
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (double ppm = std::ceil(low / step) * step; ppm <= high; ppm += step) {
    const double y = axes.Y(nominal * (1 + ppm * 1e-6));
    cairo_move_to(cr, RightEdge(), y);
    cairo_line_to(cr, RightEdge() + 5, y);
    cairo_stroke(cr);
    FormatTick(text, sizeof text, ppm, step);
    Label(cr, text, RightEdge() + 8, y, 0, 0.5);
  }
  char title[64];
  std::snprintf(title, sizeof title, "deviation from %.10g Hz (ppm)", nominal);
  cairo_set_font_size(cr, 13);
  UpwardLabel(cr, title, kPlotWidth - 14, (axes.top + axes.bottom) / 2);
}

void DrawAxes(cairo_t* cr, const Axes& precise, const Axes& lane) {
  cairo_set_font_size(cr, 13);
  cairo_set_line_width(cr, 1);
  char text[32];
  const double step = NiceStep(precise.x.high - precise.x.low, 10);
  for (double s = std::ceil(precise.x.low / step) * step; s <= precise.x.high + step * 1e-9; s += step) {
    SetColour(cr, kGridColour);
    for (const Axes* area : {&precise, &lane}) {
      cairo_move_to(cr, area->X(s), area->top);
      cairo_line_to(cr, area->X(s), area->bottom);
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    FormatTick(text, sizeof text, s, step);
    Label(cr, text, precise.X(s), kBottom + 8, 0.5, 0);
  }
  FrequencyTicks(cr, precise, 8);
  cairo_set_font_size(cr, 11);
  FrequencyTicks(cr, lane, 2);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const Axes* area : {&precise, &lane}) {
    cairo_rectangle(cr, kLeft, area->top, RightEdge() - kLeft, area->bottom - area->top);
    cairo_stroke(cr);
  }
  if (Plot.nominal_hz > 0) DeviationTicks(cr, precise);
  cairo_set_font_size(cr, 15);
  Label(cr, "machine time (s)", (kLeft + RightEdge()) / 2, kPlotHeight - 30, 0.5, 0);
  UpwardLabel(cr, "frequency (Hz)", 14, (precise.top + precise.bottom) / 2);
  cairo_set_font_size(cr, 11);
  UpwardLabel(cr, "gated (Hz)", 14, (lane.top + lane.bottom) / 2);
}

double Middle(const PlotPoint& p) { return (p.from_s + p.seconds) / 2; }

// Through a point's readings at x: the first, down to the least, up to the
// most, then the last (one spot for a single gate).
void ThroughEnvelope(cairo_t* cr, const Axes& axes, double x, const Envelope& e) {
  cairo_line_to(cr, x, axes.Y(e.first));
  if (e.low == e.high) return;
  cairo_line_to(cr, x, axes.Y(e.low));
  cairo_line_to(cr, x, axes.Y(e.high));
  cairo_line_to(cr, x, axes.Y(e.last));
}

// A step per gated reading over its gate; a run of gates as its steps'
// span at its middle.
void DrawGated(cairo_t* cr, const Axes& axes, const std::vector<PlotPoint>& points) {
  SetColour(cr, kGatedColour);
  cairo_set_line_width(cr, 1.5);
  bool drawing = false;
  for (const auto& p : points) {
    if (!p.gated.any) continue;
    if (!drawing) cairo_move_to(cr, axes.X(p.from_s), axes.Y(p.gated.first));
    cairo_line_to(cr, axes.X(p.from_s), axes.Y(p.gated.first));
    if (p.gates > 1) ThroughEnvelope(cr, axes, axes.X(Middle(p)), p.gated);
    cairo_line_to(cr, axes.X(p.seconds), axes.Y(p.gated.last));
    drawing = true;
  }
  cairo_stroke(cr);
}

// A line through the precise readings, broken where a gate gave none its
// word vouches for.
void DrawPrecise(cairo_t* cr, const Axes& axes, const std::vector<PlotPoint>& points) {
  SetColour(cr, kHiresColour);
  cairo_set_line_width(cr, 1.5);
  bool drawing = false;
  for (const auto& p : points) {
    if (!p.precise.any) {
      drawing = false;
      continue;
    }
    if (!drawing) cairo_move_to(cr, axes.X(Middle(p)), axes.Y(p.precise.first));
    ThroughEnvelope(cr, axes, axes.X(Middle(p)), p.precise);
    drawing = !p.precise_gap;
  }
  cairo_stroke(cr);
  if (points.size() > 200 || Plot.gates_per_point > 1) return;
  for (const auto& p : points) {
    if (!p.precise.any) continue;
    cairo_arc(cr, axes.X(Middle(p)), axes.Y(p.precise.first), 2, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

double SpreadHz() { return Plot.counted > 1 ? std::sqrt(Plot.squares / static_cast<double>(Plot.counted - 1)) : 0; }

// The mean of the line as a dashed line, one standard deviation either side
// of it shaded behind the readings.
void DrawSpread(cairo_t* cr, const Axes& axes) {
  if (Plot.counted < 2) return;
  const double sd = SpreadHz();
  SetColour(cr, kSpreadColour);
  cairo_rectangle(cr, kLeft, axes.Y(Plot.mean_hz + sd), RightEdge() - kLeft, axes.Y(Plot.mean_hz - sd) - axes.Y(Plot.mean_hz + sd));
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_set_line_width(cr, 1);
  const double dash[] = {5, 4};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_move_to(cr, kLeft, axes.Y(Plot.mean_hz));
  cairo_line_to(cr, RightEdge(), axes.Y(Plot.mean_hz));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

// The figures of the line, written under its panel where no reading is.
void WriteFigures(cairo_t* cr, const Axes& axes) {
  if (Plot.counted == 0) return;
  char text[160];
  int n = std::snprintf(text, sizeof text, "mean %.6f Hz   sd %.6f Hz   over %lld gates", Plot.mean_hz, SpreadHz(),
                        static_cast<long long>(Plot.counted));
  if (Plot.nominal_hz > 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
    std::snprintf(text + n, sizeof text - n, "   mean %+.4f ppm", (Plot.mean_hz / Plot.nominal_hz - 1) * 1e6);
  cairo_set_font_size(cr, 12);
  cairo_set_source_rgb(cr, 0, 0, 0);
  Label(cr, text, kLeft, (axes.bottom + kLaneTop) / 2, 0, 0.5);
}

// The marks of one word in one path, so that a picture of a long run of
// marked gates stays small. A mark beyond the panel's scale stands at its
// edge; a gate without a precise reading is marked at the foot.
void DrawQualityMarks(cairo_t* cr, const Axes& axes, const std::vector<PlotPoint>& points) {
  constexpr double kRadius = 4;
  for (size_t w = 0; w < Plot.words.size(); ++w) {
    SetColour(cr, MarkColour(Plot.words[w]));
    cairo_new_path(cr);
    for (const auto& p : points) {
      if (!(p.words & (1u << w))) continue;
      const double y = std::isnan(p.mark_hz[w]) ? axes.bottom : axes.Y(p.mark_hz[w]);
      cairo_new_sub_path(cr);
      cairo_arc(cr, axes.X(Middle(p)), std::clamp(y, axes.top + kRadius, axes.bottom - kRadius), kRadius, 0,
                2 * M_PI);
    }
    cairo_fill(cr);
  }
}

// One entry of the legend's row above the plot; returns where the next starts.
double LegendEntry(cairo_t* cr, double x, Colour colour, bool line, const char* text) {
  const double y = kTop - 14;
  SetColour(cr, colour);
  if (line) {
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 24, y);
    cairo_stroke(cr);
  } else {
    cairo_arc(cr, x + 12, y, 4, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  Label(cr, text, x + 30, y, 0, 0.5);
  return x + 30 + e.x_advance + 22;
}

// The two lines, then each quality word that occurs, with its colour.
void DrawLegend(cairo_t* cr) {
  cairo_set_font_size(cr, 13);
  double x = LegendEntry(cr, kLeft, kHiresColour, true,
                         Plot.corrected ? "corrected reading (full gates)" : "reciprocal reading (full gates)");
  x = LegendEntry(cr, x, kGatedColour, true, "gated reading (below)");
  for (GateWord word : Plot.words) x = LegendEntry(cr, x, MarkColour(word), false, GateWordText(word));
}

// ---- the Allan deviation's panel ------------------------------------------

constexpr double kAllanLeft = kPlotWidth + 85, kAllanRight = kPlotWidth + kAllanPanelWidth - 25;
constexpr Colour kAllanColour{0.1, 0.5, 0.25};
constexpr Colour kModifiedColour{0.45, 0.2, 0.7};
// The 68 % intervals: each deviation's bar in a paler shade of its colour.
constexpr Colour kAllanBarColour{0.55, 0.8, 0.6};
constexpr Colour kModifiedBarColour{0.75, 0.6, 0.9};
constexpr Colour kGuideColour{0.55, 0.55, 0.55};
constexpr size_t kLeastAllanPoints = 3;

// The averaging times with a deviation to draw on a log scale.
std::vector<AllanPoint> AllanDrawn(const StabilitySummary& s) {
  std::vector<AllanPoint> drawn;
  for (const AllanPoint& p : s.allan)
    if (p.adev > 0 && p.tau_s > 0) drawn.push_back(p);
  return drawn;
}

bool HasAllanPanel(const StabilitySummary& s) { return AllanDrawn(s).size() >= kLeastAllanPoints; }

// Decades of both on log-log axes, in log10 units.
struct LogAxes {
  Range x, y;
  double X(double tau_s) const { return kAllanLeft + (std::log10(tau_s) - x.low) / (x.high - x.low) * (kAllanRight - kAllanLeft); }
  double Y(double adev) const { return kBottom - (std::log10(adev) - y.low) / (y.high - y.low) * (kBottom - kTop); }
};

// The axes hold every deviation drawn and its interval.
LogAxes LogAxesFor(const std::vector<AllanPoint>& points) {
  double tau_low = INFINITY, tau_high = 0, low = INFINITY, high = 0;
  auto take = [&](double value) {
    if (value > 0) low = std::min(low, value), high = std::max(high, value);
  };
  for (const AllanPoint& p : points) {
    tau_low = std::min(tau_low, p.tau_s), tau_high = std::max(tau_high, p.tau_s);
    for (double value : {p.adev, p.adev_interval.low, p.adev_interval.high, p.mdev, p.mdev_interval.low,
                         p.mdev_interval.high})
      take(value);
  }
  const double pad = 0.12 * std::max(std::log10(tau_high / tau_low), 1.0);
  return LogAxes{{std::log10(tau_low) - pad, std::log10(tau_high) + pad},
                 {std::floor(std::log10(low)), std::max(std::ceil(std::log10(high)), std::floor(std::log10(low)) + 1)}};
}

// Within a span of a few decades the steps 2 and 5 are labelled too.
bool Labelled(int step, const Range& decades) { return step == 1 || ((step == 2 || step == 5) && decades.high - decades.low < 2.5); }

void DrawLogAxes(cairo_t* cr, const LogAxes& axes) {
  cairo_set_font_size(cr, 13);
  cairo_set_line_width(cr, 1);
  char text[32];
  // Decades as grid lines, the steps between them as ticks.
  for (int decade = static_cast<int>(std::floor(axes.x.low)); decade <= axes.x.high; ++decade)
    for (int step = 1; step <= 9; ++step) {
      const double tau = step * std::pow(10.0, decade);
      if (std::log10(tau) < axes.x.low || std::log10(tau) > axes.x.high) continue;
      SetColour(cr, kGridColour);
      cairo_move_to(cr, axes.X(tau), step == 1 ? kTop : kBottom - 5);
      cairo_line_to(cr, axes.X(tau), kBottom);
      cairo_stroke(cr);
      if (!Labelled(step, axes.x)) continue;
      cairo_set_source_rgb(cr, 0, 0, 0);
      std::snprintf(text, sizeof text, "%g", tau);
      Label(cr, text, axes.X(tau), kBottom + 8, 0.5, 0);
    }
  for (int decade = static_cast<int>(axes.y.low); decade <= axes.y.high; ++decade)
    for (int step = 1; step <= 9; ++step) {
      const double adev = step * std::pow(10.0, decade);
      if (std::log10(adev) > axes.y.high + 1e-9) continue;
      SetColour(cr, kGridColour);
      cairo_move_to(cr, kAllanLeft, axes.Y(adev));
      cairo_line_to(cr, step == 1 ? kAllanRight : kAllanLeft + 5, axes.Y(adev));
      cairo_stroke(cr);
      if (!Labelled(step, axes.y)) continue;
      cairo_set_source_rgb(cr, 0, 0, 0);
      std::snprintf(text, sizeof text, "%de%d", step, decade);
      Label(cr, text, kAllanLeft - 8, axes.Y(adev), 1, 0.5);
    }
  cairo_rectangle(cr, kAllanLeft, kTop, kAllanRight - kAllanLeft, kBottom - kTop);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 15);
  Label(cr, "averaging time tau (s)", (kAllanLeft + kAllanRight) / 2, kPlotHeight - 30, 0.5, 0);
  cairo_save(cr);
  cairo_translate(cr, kPlotWidth + 22, (kTop + kBottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  Label(cr, "Allan deviations (fractional)", 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

// One deviation at each averaging time: its interval as a bar with caps,
// the points joined; `shift` moves it sideways (in surface units) so that
// two deviations' bars stand apart.
struct Deviation {
  double (*value)(const AllanPoint& p);
  DeviationInterval (*interval)(const AllanPoint& p);
  Colour colour, bar_colour;
  bool filled;
  double shift;
};

void DrawDeviation(cairo_t* cr, const LogAxes& axes, const std::vector<AllanPoint>& points, const Deviation& d) {
  SetColour(cr, d.bar_colour);
  cairo_set_line_width(cr, 1.6);
  for (const AllanPoint& p : points) {
    const DeviationInterval bar = d.interval(p);
    if (!(bar.low > 0) || !(bar.high > bar.low)) continue;
    const double x = axes.X(p.tau_s) + d.shift;
    cairo_move_to(cr, x, axes.Y(bar.low));
    cairo_line_to(cr, x, axes.Y(bar.high));
    for (double end : {bar.low, bar.high}) {
      cairo_move_to(cr, x - 3, axes.Y(end));
      cairo_line_to(cr, x + 3, axes.Y(end));
    }
  }
  cairo_stroke(cr);
  SetColour(cr, d.colour);
  cairo_set_line_width(cr, 1.8);
  bool drawing = false;
  for (const AllanPoint& p : points) {
    if (!(d.value(p) > 0)) continue;
    const double x = axes.X(p.tau_s) + d.shift, y = axes.Y(d.value(p));
    drawing ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
    drawing = true;
  }
  cairo_stroke(cr);
  for (const AllanPoint& p : points) {
    if (!(d.value(p) > 0)) continue;
    cairo_new_sub_path(cr);
    cairo_arc(cr, axes.X(p.tau_s) + d.shift, axes.Y(d.value(p)), 3.5, 0, 2 * M_PI);
    if (d.filled) {
      cairo_fill(cr);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill_preserve(cr);
      SetColour(cr, d.colour);
      cairo_set_line_width(cr, 1.4);
      cairo_stroke(cr);
    }
  }
}

// The overlapping Allan deviation (filled points) and the modified one
// (open points), each with its 68 % intervals, and a guide falling as
// 1 / sqrt(tau) from the first point: white frequency noise (and the edge
// jitter of a counter with dead time) follows it, drift rises away from it.
void DrawAllanPanel(cairo_t* cr, const StabilitySummary& summary) {
  const std::vector<AllanPoint> points = AllanDrawn(summary);
  const LogAxes axes = LogAxesFor(points);
  DrawLogAxes(cr, axes);
  cairo_save(cr);
  cairo_rectangle(cr, kAllanLeft, kTop, kAllanRight - kAllanLeft, kBottom - kTop);
  cairo_clip(cr);
  // The guide ends where it leaves the axes (some SVG viewers draw past a clip).
  const AllanPoint& first = points.front();
  const double floor_adev = std::pow(10.0, axes.y.low);
  const double guide_to = std::min(std::pow(10.0, axes.x.high), first.tau_s * std::pow(first.adev / floor_adev, 2));
  SetColour(cr, kGuideColour);
  cairo_set_line_width(cr, 1.2);
  const double dash[] = {6, 4};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_move_to(cr, axes.X(first.tau_s), axes.Y(first.adev));
  cairo_line_to(cr, axes.X(guide_to), axes.Y(first.adev / std::sqrt(guide_to / first.tau_s)));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  DrawDeviation(cr, axes, points,
                {[](const AllanPoint& p) { return p.mdev; }, [](const AllanPoint& p) { return p.mdev_interval; },
                 kModifiedColour, kModifiedBarColour, false, 5});
  DrawDeviation(cr, axes, points,
                {[](const AllanPoint& p) { return p.adev; }, [](const AllanPoint& p) { return p.adev_interval; },
                 kAllanColour, kAllanBarColour, true, 0});
  cairo_restore(cr);
  cairo_set_font_size(cr, 12);
  double x = LegendEntry(cr, kPlotWidth + 15, kAllanColour, true, "Allan");
  x = LegendEntry(cr, x, kModifiedColour, true, "modified");
  x = LegendEntry(cr, x, kAllanBarColour, true, "68 % bars");
  LegendEntry(cr, x, kGuideColour, true, "1/sqrt(tau)");
}

void Draw(cairo_t* cr, const StabilitySummary& summary, int width) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const Axes precise = PreciseAxes(Plot.points);
  const Axes lane = LaneAxes(Plot.points);
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, precise.top, RightEdge() - kLeft, precise.bottom - precise.top);
  cairo_clip(cr);
  DrawSpread(cr, precise);
  cairo_restore(cr);
  DrawAxes(cr, precise, lane);
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, lane.top, RightEdge() - kLeft, lane.bottom - lane.top);
  cairo_clip(cr);
  DrawGated(cr, lane, Plot.points);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, precise.top, RightEdge() - kLeft, precise.bottom - precise.top);
  cairo_clip(cr);
  DrawPrecise(cr, precise, Plot.points);
  DrawQualityMarks(cr, precise, Plot.points);
  cairo_restore(cr);
  WriteFigures(cr, precise);
  DrawLegend(cr);
  if (HasAllanPanel(summary)) DrawAllanPanel(cr, summary);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 17);
  std::string title = "Zentrolo: " + Plot.title;
  if (Plot.points.empty()) title += " (no readings)";
  Label(cr, title.c_str(), width / 2.0, 12, 0.5, 0);
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The whole picture in memory, in a format.
bool Render(PlotFormat format, std::string* bytes, std::string* error) {
  const StabilitySummary summary = StabilityResult();
  const int width = kPlotWidth + (HasAllanPanel(summary) ? kAllanPanelWidth : 0);
  cairo_surface_t* surface = nullptr;
  if (format == PlotFormat::Svg) {
    surface = cairo_svg_surface_create_for_stream(AppendBytes, bytes, width, kPlotHeight);
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  } else {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, kPlotHeight);
  }
  cairo_t* cr = cairo_create(surface);
  Draw(cr, summary, width);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS && format == PlotFormat::Png)
    status = cairo_surface_write_to_png_stream(surface, AppendBytes, bytes);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) *error = cairo_status_to_string(status);
  return status == CAIRO_STATUS_SUCCESS;
}

// Into the new file made at the start, renamed over the target when complete.
bool PutInPlace(PlotTarget* target, const std::string& bytes, std::string* error) {
  if (NewFileWrite(&target->out, bytes.data(), bytes.size()) && NewFileCommit(&target->out)) return true;
  *error = target->out.failure;
  return false;
}

// The slot of a quality word among those marked; the last slot takes any
// beyond.
size_t WordSlot(GateWord word) {
  for (size_t w = 0; w < Plot.words.size(); ++w)
    if (Plot.words[w] == word) return w;
  if (Plot.words.size() < kMostWords) Plot.words.push_back(word);
  return Plot.words.size() - 1;
}

void MergeInto(PlotPoint* a, const PlotPoint& b) {
  a->seconds = b.seconds;
  a->gates += b.gates;
  a->gated.Merge(b.gated);
  a->precise.Merge(b.precise);
  a->precise_gap = a->precise_gap || b.precise_gap;
  a->any_precise.Merge(b.any_precise);
  a->signal.Merge(b.signal);
  a->any_signal = a->any_signal || b.any_signal;
  for (size_t w = 0; w < kMostWords; ++w)
    if ((b.words & (1u << w)) && !(a->words & (1u << w))) a->mark_hz[w] = b.mark_hz[w];
  a->words |= b.words;
}

// Neighbours merge in pairs: half as many points, each of twice as many gates.
void Halve() {
  std::vector<PlotPoint>& points = Plot.points;
  size_t kept = 0;
  for (size_t i = 0; i < points.size(); i += 2, ++kept) {
    points[kept] = points[i];
    if (i + 1 < points.size()) MergeInto(&points[kept], points[i + 1]);
  }
  points.resize(kept);
  Plot.gates_per_point *= 2;
}

}  // namespace

bool PlotFormatOf(const std::string& path, PlotFormat* format) {
  auto ends = [&](const char* suffix) {
    size_t n = std::strlen(suffix);
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0;
  };
  if (ends(".svg")) *format = PlotFormat::Svg;
  else if (ends(".png")) *format = PlotFormat::Png;
  else return false;
  return true;
}

bool StartPlot(const std::vector<std::string>& paths, const std::string& title, std::string* error) {
  StopPlot();
  Plot.targets.resize(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    PlotTarget& target = Plot.targets[i];
    target.path = paths[i];
    if (!PlotFormatOf(target.path, &target.format)) {
      *error = "--plot takes a file name ending in .svg or .png, not '" + target.path + "'";
      StopPlot();
      return false;
    }
    // Made at the start with room for the largest picture, so that nothing
    // the start could see fails the end of a long run.
    if (!NewFileOpen(&target.out, target.path, kPlotMostBytes)) {
      *error = "cannot write the plot " + target.path + ": " + target.out.failure;
      StopPlot();
      return false;
    }
  }
  Plot.active = true;
  Plot.title = title;
  Plot.points.reserve(kMostPoints);
  return true;
}

// A gate cut short by a key shows a reading of one poll: not drawn.
void PlotReading(const ReadingSnapshot& r) {
  if (!Plot.active) return;
  PlotPoint gate{};
  gate.from_s = Plot.last_s;
  gate.seconds = Plot.last_s = r.seconds;
  gate.gates = 1;
  if (r.full_gate) gate.gated.Add(r.value);
  gate.any_signal = r.quality != GateWord::NoSignal;
  if (gate.any_signal) gate.signal.Merge(gate.gated);
  // The precise reading: the corrected one where a reference is tracked
  // (none where it was lost), else the reciprocal one. A keyed tone's is
  // its own frequency, as good as a steady tone's.
  Plot.corrected = Plot.corrected || r.referenced;
  if (r.has_deviation && Plot.nominal_hz == 0) Plot.nominal_hz = r.nominal_hz;
  const bool has_precise = r.full_gate && (r.referenced ? r.has_corrected : r.has_hires);
  const double precise_hz = r.referenced ? r.corrected_hz : r.hires_hz;
  if (has_precise) {
    gate.any_precise.Add(precise_hz);
    if (Vouches(r.quality) || r.quality == GateWord::Keyed) {
      gate.precise.Add(precise_hz);
      const double before = precise_hz - Plot.mean_hz;
      Plot.mean_hz += before / static_cast<double>(++Plot.counted);
      Plot.squares += before * (precise_hz - Plot.mean_hz);
    }
  }
  gate.precise_gap = !gate.precise.any;
  const bool marked = !Vouches(r.quality);
  if (marked && (has_precise || gate.gated.any)) {
    const size_t w = WordSlot(r.quality);
    gate.words = static_cast<uint16_t>(1u << w);
    gate.mark_hz[w] = has_precise ? precise_hz : NAN;
  }
  std::vector<PlotPoint>& points = Plot.points;
  if (!points.empty() && points.back().gates < Plot.gates_per_point) {
    MergeInto(&points.back(), gate);
    return;
  }
  if (points.size() == kMostPoints) Halve();
  if (!points.empty() && points.back().gates < Plot.gates_per_point)
    MergeInto(&points.back(), gate);
  else
    points.push_back(gate);
}

bool FinishPlot(std::string* error) {
  if (!Plot.active) return true;
  // A run that measured nothing (a start-up stop) replaces nothing.
  if (Plot.points.empty()) {
    StopPlot();
    return true;
  }
  // Each file is written whatever became of the one before; every failure is said.
  bool ok = true;
  for (PlotTarget& target : Plot.targets) {
    std::string bytes, why;
    if (Render(target.format, &bytes, &why) && PutInPlace(&target, bytes, &why)) continue;
    *error += (ok ? "" : "; ") + ("cannot write the plot " + target.path + ": " + why);
    ok = false;
  }
  // The picture is drawn once, at the end: the font caches go with it.
  cairo_debug_reset_static_data();
  FcFini();
  StopPlot();
  return ok;
}

void StopPlot() {
  for (PlotTarget& target : Plot.targets) NewFileAbandon(&target.out);
  Plot = PlotState{};
}
