// The front end's edge stage: the zero-phase band-pass around the
// fundamental (in the frequency domain, decimated to the band), the phase
// tracker carried from block to block, and one edge per half cycle placed
// between samples.
#include <algorithm>
#include <climits>
#include <cmath>

#include "host/signal/front_end_stages.h"

namespace front_end {

namespace {

// Edges stop where the band-passed tone is below the noise in its band or
// 60 dB under its peak in the block for longer than a short dip.
constexpr double kGateAboveNoise = 2;
constexpr double kGateUnderPeak = 1e-6;
constexpr double kOnsetUnderPeak = 0.01;  // -20 dB
// A dip shorter than this is coasted through; a longer one is a gap (the
// key up), where no edge comes.
constexpr double kCoastSeconds = 0.015;
constexpr double kCoastPeriods = 3;
// A gap after an element (a tone no longer than this), or after a key-up
// gap, is a key-up gap itself while it is shorter than the longest one, and
// the tone comes back at the same rate.
constexpr double kLongestElement = 1;
constexpr double kLongestKeyUp = 2;
constexpr double kSameRate = 0.03;
// What a burst reading leaves out at either end of an element, where the
// band-pass bends the phase as the key goes down or up: this many periods at
// least, and all up to this many of the band's responses inside where the
// tone is at its level (a ramp's bend lasts that long past its middle).
constexpr int kKeyedPeriods = 4;
constexpr double kKeyedResponses = 2;
constexpr int kRecentFalls = FrontEndState::kRecentFalls;
// A gap's edges lie where the tone is at a fifth of its level (over this
// much of either side; power ratio): the band-pass spreads a keyed tone's
// edges both ways, and a raised-cosine edge is counted but for its foot.
constexpr double kPlateauSeconds = 0.03;
constexpr double kKeyEdge = 0.04;
constexpr double kGapOverNoise = 6;
// The remembered level of a keyed tone's elements halves in this time.
constexpr double kKeyDownHalfLifeSeconds = 1;
// Where the band-passed tone passes near zero (the middle of a dip, a
// moment when noise is as strong as it), its phase turns by half a cycle
// either way at random. So the phase runs on at the tone's rate instead of
// being measured at a point under a tenth of the tone's level (power) that
// is more than an eighth of a cycle from where the tone was heading, and at
// a point at its level whose phase jumps more than a quarter of a cycle
// (for a dip's length at most: then the jump is the tone's own). The first
// point measured after that must lie within an eighth of a cycle of where
// the tone was heading; else a cycle may be lost or gained there, and the
// stretch says slip.
constexpr double kWeakPower = 0.1;
constexpr double kJumpRadians = kPi / 2;
constexpr double kSlipRadians = kPi / 4;
// The rate the phase runs on at is the fundamental's, less what the
// measured phase gained on it over about this long (a glide).
constexpr double kRateSeconds = 0.02;
// The phase is bent for about this many of the band's responses either side
// of a key edge.
constexpr double kClearResponses = 1.5;
// The noise's steps are taken between points of the tone at its level at
// most this many of their steps apart (past a dip of noise, not across a
// gap).
constexpr double kStepAcrossPoints = 3.5;
constexpr double kStartSlackRadians = 0.02;
// Half the tone's level (amplitude): where a gap's silence begins and ends.
constexpr double kFullLevel = 0.25;
// A step spreads over about this many of the band's responses either way;
// a rise slower than this many is an attack.
constexpr double kSpreadResponses = 2;
constexpr double kAttackResponses = 3;
constexpr double kSettlePeriods = 8;
constexpr double kSettleSeconds = 0.01;
constexpr double kSettleSkirts = 2;

double Wrap(double radians) { return radians - kTwoPi * std::floor((radians + kPi) / kTwoPi); }

// The zero-phase band around the fundamental: flat from 0.85 to 1.2 times
// it (and over its main lobe at least, a low tone's), raised-cosine skirts
// that reach zero before the second harmonic and below the octave under it
// (and clear of DC's lobe); widened, from the lower tone to the higher.
struct Band {
  double lo0, lo1, hi1, hi0;
};

Band BandAround(double low_hz, double high_hz, double lobe_hz) {
  constexpr double kFlatLobes = 1.25;
  double lo1 = std::max(lobe_hz, std::min(0.85 * low_hz, low_hz - kFlatLobes * lobe_hz));
  double hi1 = std::max(1.2 * high_hz, high_hz + kFlatLobes * lobe_hz);
  const double lo0 = std::max(std::min(lobe_hz, lo1), lo1 - std::max(0.2 * low_hz, 15.0));
  const double hi0 = std::min({1.9 * high_hz, 2 * high_hz - lobe_hz, hi1 + std::max(0.4 * high_hz, 15.0)});
  return {lo0, lo1, hi1, std::max(hi1 + lobe_hz, hi0)};
}

// The band of the choice, narrowed to what the analysis holds.
FrontEndBand Held(FrontEndBand choice, const Analysis& a) {
  if (a.hold_high_hz <= 0) return choice;
  choice.low_hz = std::max(choice.low_hz, a.hold_low_hz);
  choice.high_hz = choice.high_hz > 0 ? std::min(choice.high_hz, a.hold_high_hz) : a.hold_high_hz;
  return choice;
}

// The band-pass kept inside the band of the choice: a skirt that would
// reach past its edge ends there instead, half-way from the edge to the
// fundamental at the latest.
Band WithinChoice(Band b, double f0_hz, const FrontEndBand& choice) {
  double floor_hz = choice.low_hz, ceiling_hz = choice.high_hz;
  if (choice.exclude_high_hz > 0 && f0_hz > choice.exclude_high_hz) floor_hz = std::max(floor_hz, choice.exclude_high_hz);
  if (choice.exclude_high_hz > 0 && f0_hz < choice.exclude_low_hz)
    ceiling_hz = ceiling_hz > 0 ? std::min(ceiling_hz, choice.exclude_low_hz) : choice.exclude_low_hz;
  if (b.lo0 < floor_hz) {
    b.lo0 = floor_hz;
    b.lo1 = std::max(b.lo1, 0.5 * (floor_hz + f0_hz));
  }
  if (ceiling_hz > 0 && b.hi0 > ceiling_hz) {
    b.hi0 = ceiling_hz;
    b.hi1 = std::min(b.hi1, 0.5 * (ceiling_hz + f0_hz));
  }
  b.lo1 = std::min(b.lo1, b.hi1);
  return b;
}

double BandGain(double hz, const Band& b) {
  if (hz <= b.lo0 || hz >= b.hi0) return 0;
  if (hz < b.lo1) return 0.5 - 0.5 * std::cos(kPi * (hz - b.lo0) / (b.lo1 - b.lo0));
  if (hz > b.hi1) return 0.5 + 0.5 * std::cos(kPi * (hz - b.hi1) / (b.hi0 - b.hi1));
  return 1;
}

void CloseGap(FrontEndState* f, FrontEndOutput* out);

void Emit(FrontEndState* f, double position, FrontEndOutput* out) {
  f->low = !f->low;
  out->edges.push_back({position, f->low});
  f->next_edge += kPi;
  if (!f->low) return;
  f->recent_falls[f->falls % kRecentFalls] = position;
  ++f->falls;
  if (!f->gap_open) return;
  // The first fall after the gap; the first clear of the element's keyed
  // start closes it.
  if (f->falls - f->element_falls == 1) f->gap_next_fall = position;
  if (f->falls - f->element_falls >= kKeyedPeriods + 1 && f->element_full_at >= 0 &&
      position >= f->element_full_at + kKeyedResponses * f->response)
    CloseGap(f, out);
}

double FallAt(const FrontEndState& f, int64_t index) { return f.recent_falls[index % kRecentFalls]; }

// The wide gap ends at the last fall made.
void CloseGap(FrontEndState* f, FrontEndOutput* out) {
  const int64_t to = f->falls - 1;
  out->gaps.push_back({f->gap_last_fall, f->gap_next_fall, f->gap_from, FallAt(*f, to),
                       static_cast<int>(to - f->gap_from_fall)});
  f->gap_open = false;
  f->gap_closed_fall = to;
}

// An element ends: a gap opens after its last fall, the wide one from its
// last fall clear of the keying (or as near as it has, never before where
// the last wide one ended). An element too short to close the gap before
// it closes it at its end.
void EndElement(FrontEndState* f, FrontEndOutput* out) {
  if (f->falls == f->element_falls) return;
  if (f->gap_open) CloseGap(f, out);
  const int64_t last = f->falls - 1;
  const int64_t earliest = std::max({f->element_falls, f->gap_closed_fall, last - (kRecentFalls - 1)});
  int64_t clear = last - kKeyedPeriods;
  while (clear > earliest && FallAt(*f, clear) > f->level_until - kKeyedResponses * f->response) --clear;
  f->gap_from_fall = std::max(clear, earliest);
  f->gap_from = FallAt(*f, f->gap_from_fall);
  f->gap_last_fall = FallAt(*f, last);
  f->gap_open = true;
}

// The word of a gap that has lasted to `to`: key-up while keying is likely.
SignalQuality GapWord(const FrontEndState& f, double to) {
  const bool after_element = f.tone_from >= 0 && f.gap_start - f.tone_from <= kLongestElement * f.rate_hz;
  const bool short_gap = to - f.gap_start <= kLongestKeyUp * f.rate_hz;
  return f.gap_start >= 0 && short_gap && (f.keyed || after_element) ? SignalQuality::Keyed : SignalQuality::NoSignal;
}

void HoldFirstSilence(FrontEndState* f, int64_t from, int64_t to) {
  if (f->held_from < 0) f->held_from = from;
  f->held_to = to;
}

// The silence before the stream's first tone is a key-up gap if the tone
// turns out keyed (it stops within an element's length), else no signal.
void SettleFirstSilence(FrontEndState* f, double position, bool stopped, FrontEndOutput* out) {
  if (f->held_from < 0) return;
  const bool element = position - f->tone_from <= kLongestElement * f->rate_hz;
  if (!stopped && element) return;
  out->stretches.push_back({f->held_from, f->held_to, stopped && element ? SignalQuality::Keyed : SignalQuality::NoSignal, 0});
  f->held_from = -1;
}

// The tone went under the gate at `position` for longer than a dip; its
// silence begins where it fell from its level, no further back than the
// band spreads a step.
void StopEdges(FrontEndState* f, double position, FrontEndOutput* out) {
  SettleFirstSilence(f, position, true, out);
  EndElement(f, out);
  f->tracking = false;
  const double fell = std::clamp(f->level_until, position - kSpreadResponses * f->response, position);
  f->silent_from = static_cast<int64_t>(fell);
  f->gap_start = position;
}

// The gap so far, up to `end`, as a stretch; before the first tone, held
// while it is no longer than a key-up gap.
void CloseSilence(FrontEndState* f, int64_t end, FrontEndOutput* out) {
  if (f->silent_from >= 0 && f->silent_from < end) {
    if (f->gap_start < 0) {
      HoldFirstSilence(f, f->silent_from, end);
      if (f->held_to - f->held_from > kLongestKeyUp * f->rate_hz) {
        out->stretches.push_back({f->held_from, f->held_to, SignalQuality::NoSignal, 0});
        f->held_from = -1;
      }
    } else {
      out->stretches.push_back({f->silent_from, end, GapWord(*f, static_cast<double>(end)), 0});
    }
  }
  f->silent_from = end;
}

// Where the band-pass has settled after the start of the stream: a band
// kept narrow by the choice rings for longer, some two periods of the
// width of its narrowest skirt.
double Settled(const FrontEndState& f, double omega) {
  return std::max({kSettlePeriods * kTwoPi / omega, kSettleSeconds * f.rate_hz, f.band_settle});
}

// Before the first edge: the phase's advance from the first settled sample
// on; true once it has run for `length` samples.
bool MeasureStartRate(FrontEndState* f, double position, double raw_phase, double omega, double length) {
  if (f->start_from < 0) {
    f->start_from = position;
    f->start_advance = 0;
  } else {
    double step = position - f->start_last;
    f->start_advance += omega * step + Wrap(raw_phase - f->start_raw - omega * step);
  }
  f->start_last = position;
  f->start_raw = raw_phase;
  return position - f->start_from >= length;
}

// A phase sample of the band-passed tone at a stream position.
struct PhaseSample {
  double position;
  double raw_phase;
  double omega;      // the fundamental's rate, radians a sample
  bool on;           // the tone is on here (MarkOn)
  bool strong;       // near its full level: where edges may start
  bool back_soon;    // on again within a dip's length
  bool weak;         // under a tenth of the tone's level in the block
  bool clear;        // on, and a few periods clear of where it is off
  bool full;         // at half the tone's level (amplitude) or more
  double full_at;    // the next position that is, as far as the block looks; -1
};

// What holds for every sample of a block.
struct TrackRules {
  double max_coast;  // the longest dip the phase runs on through, in samples
  // One tone: the first phase is carried back at its rate. Two tones taking
  // turns (FSK) have no one rate: their edges start where they are first
  // strong.
  bool one_rate;
  double noise_step;  // samples between the points the noise is measured from
};

// The gate: where the tone is off, a short dip (the trough of deep AM, a
// burst of noise) is coasted through at the fundamental's rate; a longer one
// (not back soon, or longer than a dip) stops the edges where it began, and
// that stretch is no-signal, or keyed where it is a key-up gap. True where
// the tracker goes on with the sample.
bool PassesGate(FrontEndState* f, const PhaseSample& s, bool on, double max_coast, FrontEndOutput* out) {
  if (on && !f->started && f->first_on < 0) f->first_on = s.position;
  if (!on && !f->tracking) {
    // Under the onset level but over the gate is no silence.
    if (!s.on && f->silent_from < 0) f->silent_from = static_cast<int64_t>(s.position);
    // Through a short dip the measurement runs on.
    if (s.position - f->start_last > max_coast) f->start_from = -1;
    return false;
  }
  if (on) {
    f->coast_from = -1;
    return true;
  }
  if (f->coast_from < 0 && !s.back_soon) {
    StopEdges(f, s.position, out);
    return false;
  }
  if (f->coast_from < 0) f->coast_from = s.position;
  if (s.position - f->coast_from <= max_coast) return true;
  StopEdges(f, f->coast_from, out);
  return false;
}

// The tone is on again: the silence before it is said, up to here (at the
// start of the stream, up to where the tone was first seen); a gap the same
// tone ends is a key-up one if keying is likely.
void EndSilence(FrontEndState* f, const PhaseSample& s, FrontEndOutput* out) {
  const bool came_back = f->gap_start >= 0 && std::fabs(s.omega / f->gap_omega - 1) <= kSameRate;
  if (f->silent_from >= 0 && s.position > f->silent_from) {
    // Until the tone is at its level again, no further than the band
    // spreads a step.
    const double risen = s.full_at > s.position ? std::min(s.full_at, s.position + kSpreadResponses * f->response) : s.position;
    const int64_t to = static_cast<int64_t>(!f->started && f->first_on >= f->silent_from ? f->first_on : risen);
    SignalQuality word = came_back ? GapWord(*f, s.position) : SignalQuality::NoSignal;
    if (f->gap_start < 0) {
      HoldFirstSilence(f, f->silent_from, to);
    } else if (to > f->silent_from) {
      out->stretches.push_back({f->silent_from, to, word, 0});
    }
  }
  f->keyed = came_back && GapWord(*f, s.position) == SignalQuality::Keyed;
  f->silent_from = -1;
  f->element_falls = f->falls;
  f->element_full_at = -1;
}

// The phase tracker starts on the tone. The band-pass has not settled at the
// very start of the stream: the phase is taken once it has, and carried back
// to where the tone was first seen at the rate it then keeps over the
// settled periods (which the spectrum of a frame that starts in silence
// gives less well). False while it waits for that; true once it has started
// and its phase, placed before this sample, is to run on to it.
bool StartEdges(FrontEndState* f, const PhaseSample& s, bool one_rate, FrontEndOutput* out) {
  const double settled = Settled(*f, s.omega);
  double back = 0, rate = s.omega;
  if (!f->started && one_rate) {
    // Nor where the tone has just begun: its onset bends the phase.
    if (s.position < std::max(settled, f->first_on + settled)) return false;
    if (!MeasureStartRate(f, s.position, s.raw_phase, s.omega, settled)) return false;
    back = s.position - f->first_on;
    rate = f->start_advance / (s.position - f->start_from);
  }
  // Carried back over an attack: those edges are guessed.
  if (back != 0 && f->first_heard >= 0 && f->first_full > f->first_heard + kAttackResponses * f->response)
    out->stretches.push_back({static_cast<int64_t>(f->first_heard), static_cast<int64_t>(std::ceil(f->first_full)),
                              SignalQuality::Transient, 0});
  f->started = true;
  f->tracking = true;
  f->rate = rate;
  f->unmeasured_from = -1;
  f->tone_from = s.position - back;
  f->phase = s.raw_phase - kTwoPi * std::floor(s.raw_phase / kTwoPi) - rate * back;
  f->phase_max = f->phase;
  // Falling edges at pi/2, rising ones at 3pi/2: the next one not made yet.
  // A tone carried back to where it was first seen, that starts there on
  // an edge's phase (within what the carrying back can tell), makes that
  // edge where it starts.
  const double target = f->low ? 1.5 * kPi : 0.5 * kPi;
  const double slack = back != 0 ? kStartSlackRadians : 0;
  f->next_edge = target + kTwoPi * std::ceil((f->phase - slack - target) / kTwoPi);
  if (f->next_edge <= f->phase - slack) f->next_edge += kTwoPi;
  f->next_edge = std::max(f->next_edge, f->phase);
  f->last_position = s.position - back;
  return back != 0;
}

// The unwrapped phase runs on to the sample, and every edge it passes is
// made, placed between samples; the phase never goes back. Where the tone
// is on its phase is measured; where it is off (a dip), weak, or its phase
// jumps (one tone only), the phase runs on at the tone's rate.
void AdvancePhase(FrontEndState* f, const PhaseSample& s, bool on, const TrackRules& rules, FrontEndOutput* out) {
  const double step = s.position - f->last_position;
  const double expected = (rules.one_rate ? f->rate : s.omega) * step;
  const double deviation = Wrap(s.raw_phase - f->phase - expected);
  const bool coasted_long = f->unmeasured_from >= 0 && s.position - f->unmeasured_from > rules.max_coast;
  const bool trusted = !rules.one_rate || std::fabs(deviation) <= (s.weak ? kSlipRadians : kJumpRadians) ||
                       (!s.weak && coasted_long);
  const bool measured = on && trusted;
  if (measured && f->unmeasured_from >= 0 && std::fabs(deviation) > kSlipRadians)
    out->stretches.push_back({static_cast<int64_t>(f->unmeasured_from), static_cast<int64_t>(std::ceil(s.position)),
                              SignalQuality::Slip, 0});
  if (measured && f->unmeasured_from < 0 && step > 0)
    f->rate += ((expected + deviation) / step - f->rate) * std::min(1.0, step / (kRateSeconds * f->rate_hz));
  // The noise's steps: from the phase at the last point on at the tone's
  // level, at every such point, trusted or not, so that the points passed
  // over for noise count too (but not the middle of a dip, nor across a
  // gap).
  const bool level = on && s.clear && !s.weak;
  const double apart = s.position - f->last_raw_at;
  if (level && (f->last_raw_at < 0 || apart >= rules.noise_step - 0.5)) {
    if (f->last_raw_at >= 0 && apart <= kStepAcrossPoints * rules.noise_step) {
      const double rate = rules.one_rate ? f->rate : s.omega;
      const double raw_step = Wrap(s.raw_phase - f->last_raw - rate * apart);
      f->deviation_sum += raw_step;
      f->deviation_squares += raw_step * raw_step;
      ++f->deviations;
    }
    f->last_raw = s.raw_phase;
    f->last_raw_at = s.position;
  }
  if (measured) f->unmeasured_from = -1;
  if (!measured && f->unmeasured_from < 0) f->unmeasured_from = f->last_position;
  const double phase = f->phase + expected + (measured ? deviation : 0);
  if (phase > f->phase_max) {
    while (f->next_edge <= phase)
      Emit(f, f->last_position + (f->next_edge - f->phase) / (phase - f->phase) * step, out);
    f->phase_max = phase;
  }
  f->phase = phase;
  f->last_position = s.position;
  if (f->phase > 1e6) {
    const double turns = kTwoPi * std::floor(f->phase / kTwoPi);
    f->phase -= turns;
    f->phase_max -= turns;
    f->next_edge -= turns;
  }
}

void Track(FrontEndState* f, const PhaseSample& s, const TrackRules& rules, FrontEndOutput* out) {
  // Edges start only where the tone is near its full level: the band-pass's
  // response spreads a little before an onset.
  const bool on = s.on && (f->tracking || s.strong);
  if (s.full && s.on) f->level_until = s.position;
  // Before the first edge: where the run of points on that brings the tone
  // to its level began, and where it got there.
  if (!f->started && f->first_full < 0) {
    if (!s.on) f->first_heard = -1;
    if (s.on && f->first_heard < 0) f->first_heard = s.position;
    if (s.on && s.full) f->first_full = s.position;
  }
  if (!PassesGate(f, s, on, rules.max_coast, out)) return;
  if (f->tracking) {
    if (on) f->gap_omega = s.omega;
    SettleFirstSilence(f, s.position, false, out);
  } else {
    EndSilence(f, s, out);
    if (!StartEdges(f, s, rules.one_rate, out)) return;
  }
  if (s.full && s.on && f->element_full_at < 0) f->element_full_at = s.position;
  AdvancePhase(f, s, on, rules, out);
}

double Power(const fftwf_complex& y) { return y[0] * y[0] + y[1] * y[1]; }

}  // namespace

void EmitEdge(FrontEndState* f, double position, FrontEndOutput* out) { Emit(f, position, out); }

// No longer than the frame looks past the block.
double DipSamples(const FrontEndState& f, double f0_hz) {
  return std::min<double>(f.context, std::max(kCoastSeconds * f.rate_hz, kCoastPeriods * f.rate_hz / f0_hz));
}

double GapLevel(const BandLevels& levels) { return std::max(levels.gate, kGapOverNoise * levels.noise_power); }

bool GoesQuiet(const FrontEndState& f, const Analysis& a, const BandLevels& levels) {
  const fftwf_complex* y = f.work->base_out;
  const int d = levels.decimation, dip = static_cast<int>(DipSamples(f, a.f0_hz) / d);
  // Not before the stream's first sample: the silence the frame starts
  // with there is none of the tone's.
  const int64_t stream_from = std::max<int64_t>(0, f.context - f.done);
  const int first = std::max<int>(stream_from / d, f.context / d - 2 * dip);
  const int last = std::min(f.frame / d, (f.context + f.hop) / d + 2 * dip);
  const double quiet = GapLevel(levels);
  int run = 0;
  for (int i = first; i < last; ++i) {
    run = Power(y[i]) < quiet ? run + 1 : 0;
    if (run > dip) return true;
  }
  return false;
}

namespace {

// Points [first, last) of the band-passed frame where the tone is on: over
// the gate, but not in a gap (a quiet run longer than a dip, `dip` points)
// nor at its edges: there the tone is off from where it fell under a fifth
// of its level before the gap to where it is back at a fifth after.
void MarkOn(const FrontEndState& f, const BandLevels& levels, int first, int last, double dip, std::vector<uint8_t>* on) {
  const fftwf_complex* y = f.work->base_out;
  const int frame_points = f.frame / levels.decimation, reach = std::max(1, static_cast<int>(kPlateauSeconds * f.rate_hz / levels.decimation));
  const double quiet = GapLevel(levels);
  on->assign(last - first, 0);
  for (int j = first; j < last; ++j) (*on)[j - first] = Power(y[j]) > levels.gate;
  for (int g = first; g < last;) {
    if (Power(y[g]) >= quiet) {
      ++g;
      continue;
    }
    int e = g;
    while (e < last && Power(y[e]) < quiet) ++e;
    if (e - g > dip || e == last) {
      for (int j = g; j < e; ++j) (*on)[j - first] = 0;
      double before = 0, after = 0;
      for (int j = std::max(0, g - reach); j < g; ++j) before = std::max(before, Power(y[j]));
      for (int j = g - 1; j >= first && Power(y[j]) < kKeyEdge * before; --j) (*on)[j - first] = 0;
      for (int j = e; j < std::min(frame_points, e + reach); ++j) after = std::max(after, Power(y[j]));
      for (int j = e; j < last && Power(y[j]) < kKeyEdge * after; ++j) (*on)[j - first] = 0;
    }
    g = e;
  }
}

// The envelope's spread over points [from, to), a share of its mean: small
// for a tone or a modem, half for band-limited noise, more for a tone's band
// that leaves the other tone of FSK out.
double EnvelopeSpread(const fftwf_complex* y, int from, int to) {
  double sum = 0, squares = 0;
  for (int i = from; i < to; ++i) {
    double power = y[i][0] * y[i][0] + y[i][1] * y[i][1];
    sum += std::sqrt(power);
    squares += power;
  }
  const int n = to - from;
  if (n <= 1 || sum <= 0) return 1;
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean)) / mean;
}

}  // namespace

// Bin k of the frame's spectrum under a Hann window over the frame (three
// lines two bins apart in the padded spectrum).
Complex HannBin(const FrontEndWork& w, int k) { return 0.5f * Bin(w, k) - 0.25f * (Bin(w, k - 2) + Bin(w, k + 2)); }

// The phase is taken from the frame under a Hann window: a frame cut off
// square spreads every line of it far along the spectrum, and through a
// band narrow enough to keep a neighbour or hum out (or around a low tone)
// that spreading reaches the block as a wobble of the phase. The window
// moves no phase; the level, which it bends, is taken from the frame as cut.
void PhaseBand(FrontEndWork* w, int k0, int n, int bits) {
  for (int j = 0; j < n; ++j) {
    const int k = k0 + j;
    const double g = w->band_gains[j];
    const Complex v = g > 0 ? HannBin(*w, k) * static_cast<float>(2 * g / w->size) : Complex(0, 0);
    w->base_in[j][0] = v.real();
    w->base_in[j][1] = v.imag();
  }
  fftwf_execute_dft(w->inverse[bits], w->base_in, w->base_phase);
}

// The noise's density inside the band, weighed by its gain, from the
// spectrum beside the fundamental: a receiver's noise lies all in its
// passband, where the spectrum's floor outside it does not see it. The
// lobes of the lines the band holds and the near skirts of their window are
// left out; 0 where too little of the band is left.
double InBandDensity(const FrontEndState& f, const Analysis& a, int k0, int k1) {
  constexpr double kBesideLobes = 4;
  constexpr int kLeastBins = 8;
  const FrontEndWork& w = *f.work;
  const double bin_hz = f.rate_hz / w.size, beside_hz = kBesideLobes * MainLobeHz(f);
  double sum = 0, weight = 0;
  int bins = 0;
  for (int k = std::max(k0, 1); k <= std::min(k1, w.size / 2); ++k) {
    const double hz = k * bin_hz;
    if (std::fabs(hz - a.low_hz) <= beside_hz || std::fabs(hz - a.high_hz) <= beside_hz ||
        std::fabs(hz - a.f0_hz) <= beside_hz)
      continue;
    const double g = w.band_gains[k - k0];
    sum += g * g * w.power[k];
    weight += g * g;
    bins += g > 0;
  }
  // As the floor of the whole spectrum (Analyse): powers under the window's
  // 3/8 of the frame.
  return bins >= kLeastBins && weight > 0 ? sum / weight / (0.375 * f.frame) : 0;
}

// How alike the noise's share of the phase is at two points `decimation`
// samples apart: its spectrum beside the fundamental through the band, as
// seen from the fundamental (a receiver's noise may fill only part of the
// band, and is then more alike from point to point than white noise).
double NoiseCorrelation(const FrontEndState& f, const Analysis& a, int k0, int k1, int decimation) {
  const FrontEndWork& w = *f.work;
  const double bin_hz = f.rate_hz / w.size, lobe_hz = MainLobeHz(f), point_s = decimation / f.rate_hz;
  double sum = 0, weight = 0;
  for (int k = std::max(k0, 1); k <= std::min(k1, w.size / 2); ++k) {
    const double hz = k * bin_hz, g = w.band_gains[k - k0];
    if (std::fabs(hz - a.f0_hz) <= lobe_hz || g <= 0) continue;
    sum += g * g * w.power[k] * std::cos(kTwoPi * (hz - a.f0_hz) * point_s);
    weight += g * g * w.power[k];
  }
  return weight > 0 ? sum / weight : 0;
}

// The band-passed analytic signal over the frame, decimated: the band moved
// down to 0 Hz and transformed back at the smallest size that holds it.
BandLevels BandPass(FrontEndState* f, const Analysis& a) {
  FrontEndWork& w = *f->work;
  const double bin_hz = f->rate_hz / w.size;
  const Band free_band =
      a.band_signal ? Band{0.8 * a.low_hz, a.low_hz, a.high_hz, 1.2 * a.high_hz}
                    : BandAround(a.low_hz, a.high_hz, MainLobeHz(*f));
  Band band = WithinChoice(free_band, a.f0_hz, Held(f->band, a));
  const double skirt_hz = std::max(1.0, std::min(band.lo1 - band.lo0, band.hi0 - band.hi1));
  const bool narrowed = band.lo0 != free_band.lo0 || band.hi0 != free_band.hi0;
  f->band_settle = narrowed ? kSettleSkirts * f->rate_hz / skirt_hz : 0;
  int k0 = std::max(1, static_cast<int>(std::floor(band.lo0 / bin_hz)));
  int k1 = std::min(w.size / 2, static_cast<int>(std::ceil(band.hi0 / bin_hz)));
  int bits = 4;
  // A widened band is sampled twice as often: its phase turns further from
  // the fundamental's between two samples. One narrowed round the tone
  // still every millisecond or so: where the tone goes off and comes back
  // is told to that.
  constexpr double kPointSeconds = 0.001;
  const int least = a.hold_high_hz > 0 ? static_cast<int>(w.size / (kPointSeconds * f->rate_hz)) : 0;
  const int band_points = (a.high_hz > a.low_hz ? 2 : 1) * (k1 - k0 + 1);
  const int needed = std::max(band_points, least);
  while ((1 << bits) < needed && (1 << bits) < w.size) ++bits;
  const int n = 1 << bits;
  const int decimation = w.size / n;
  // The noise's share of the phase is measured from points as far apart as
  // the band alone would space them: closer ones share nearly all of it.
  int band_bits = 4;
  while ((1 << band_bits) < band_points && (1 << band_bits) < n) ++band_bits;
  const int noise_step = decimation * (n >> band_bits);
  double gain_squares = 0;
  // The band's gain at each bin, worked out once for every use below.
  w.band_gains.resize(n);
  for (int j = 0; j < n; ++j) {
    int k = k0 + j;
    double g = w.band_gains[j] = k <= k1 ? BandGain(k * bin_hz, band) : 0;
    gain_squares += g * g;
    Complex v = k <= k1 ? Bin(w, k) * static_cast<float>(2 * g / w.size) : Complex(0, 0);
    w.base_in[j][0] = v.real();
    w.base_in[j][1] = v.imag();
  }
  fftwf_execute(w.inverse[bits]);
  PhaseBand(&w, k0, n, bits);
  BandLevels levels;
  levels.noise_power = 4 * a.noise_density * gain_squares / w.size;
  // Beside two tones, or a band signal, is no noise of one tone's band.
  const bool one_line = a.high_hz <= a.low_hz && !a.band_signal;
  levels.band_noise_power =
      one_line ? 4 * std::max(a.noise_density, InBandDensity(*f, a, k0, k1)) * gain_squares / w.size
               : levels.noise_power;
  levels.next_point_correlation = NoiseCorrelation(*f, a, k0, k1, noise_step);
  levels.noise_step = noise_step;
  levels.response_samples = f->rate_hz / skirt_hz;
  levels.decimation = decimation;
  levels.carrier = kTwoPi * k0 / w.size;
  double sum = 0, most = 0;
  int points = 0;
  for (int i = f->context; i < f->context + f->hop; i += decimation) {
    const fftwf_complex& y = w.base_out[i / decimation];
    double power = y[0] * y[0] + y[1] * y[1];
    sum += power;
    most = std::max(most, power);
    ++points;
  }
  levels.tone_power = points ? sum / points : 0;
  levels.most = most;
  // The peak over the frame but its ends (a tone's onset just past the
  // block makes what rings before it no tone of its own).
  double around = most;
  for (int i = f->context / 2 / decimation; i < (f->frame - f->context / 2) / decimation; ++i)
    around = std::max(around, Power(w.base_out[i]));
  levels.around = around;
  // Not over the band's response to the head of the stream, which every
  // tone rises through there.
  const int64_t stream_from = f->context - f->done;
  const int spread_from = static_cast<int>(
      std::clamp<int64_t>(stream_from + static_cast<int64_t>(kSpreadResponses * levels.response_samples), f->context,
                          f->context + f->hop / 2));
  levels.spread = EnvelopeSpread(w.base_out, spread_from / decimation, (f->context + f->hop) / decimation);
  // Under the peak around the block or in the one before: the tail of a
  // keyed tone's element is no tone in a block of its own.
  levels.gate = f->min_amplitude >= 0 ? f->min_amplitude * f->min_amplitude
                                      : std::max({kGateAboveNoise * levels.noise_power,
                                                  kGateUnderPeak * std::max(around, f->previous_most),
                                                  kSilentBelow * kSilentBelow});
  return levels;
}

namespace {

// The noise in the band as the phase shows it: the measured phase's steps
// from where the tone was heading are the noise's share of the phase at two
// points, so their variance (about their mean, which a glide the rate lags
// behind shifts) is twice its variance, less what the two share; a tone of
// power P over noise of power N (both analytic) has a phase variance of
// N / 2P. Where the block has too few steps, the spectrum's measure stands.
void PhaseNoise(const FrontEndState& f, BandLevels* levels) {
  constexpr int kLeastSteps = 8;
  constexpr double kLeastIndependence = 0.1;
  if (f.deviations < kLeastSteps || levels->tone_power <= 0) return;
  const double independence = std::max(kLeastIndependence, 1 - levels->next_point_correlation);
  const double mean = f.deviation_sum / f.deviations;
  const double step_variance = std::max(0.0, f.deviation_squares / f.deviations - mean * mean);
  const double phase_variance = step_variance / (2 * independence);
  levels->band_noise_power = 2 * phase_variance * levels->tone_power;
}

// Point j of the marks and `reach` points either side of it are on (as far
// as the marks go).
// off_before[j]: the points off among on[0 .. j), so that a stretch is
// looked at in one subtraction.
bool ClearOfGaps(const std::vector<int>& off_before, int j, int reach) {
  const int from = std::max(0, j - reach), to = std::min(static_cast<int>(off_before.size()) - 2, j + reach);
  return from > to || off_before[to + 1] == off_before[from];
}

}  // namespace

void TrackBlock(FrontEndState* f, const Frame& frame, const Analysis& a, BandLevels* band, FrontEndOutput* out) {
  FrontEndWork& w = *f->work;
  BandLevels& levels = *band;
  const int d = levels.decimation;
  const double omega = kTwoPi * a.f0_hz / f->rate_hz;
  const double max_coast = DipSamples(*f, a.f0_hz);
  const double strong = std::max(levels.gate, kOnsetUnderPeak * levels.most);
  const TrackRules rules{max_coast, a.high_hz <= a.low_hz, static_cast<double>(levels.noise_step)};
  const int first = f->context / d, last = (f->context + f->hop + static_cast<int>(max_coast)) / d + 1;
  MarkOn(*f, levels, first, last, max_coast / d, &w.on);
  // The next point on, up to a dip's length past the block.
  w.next_on.assign(last - first + 1, INT_MAX);
  for (int j = last - 1; j >= first; --j) w.next_on[j - first] = w.on[j - first] ? j : w.next_on[j - first + 1];
  // The tone's level in the block: the middle power of its points on.
  w.scratch.clear();
  for (int i = f->context; i < f->context + f->hop; i += d)
    if (w.on[i / d - first]) w.scratch.push_back(static_cast<float>(Power(w.base_out[i / d])));
  const double level = Median(&w.scratch);
  const double weak = kWeakPower * level, full = kFullLevel * level;
  f->response = levels.response_samples;
  w.next_full.assign(last - first + 1, INT_MAX);
  for (int j = last - 1; j >= first; --j)
    w.next_full[j - first] = w.on[j - first] && Power(w.base_out[j]) >= full ? j : w.next_full[j - first + 1];
  w.off_before.resize(w.on.size() + 1);
  w.off_before[0] = 0;
  for (size_t j = 0; j < w.on.size(); ++j) w.off_before[j + 1] = w.off_before[j] + (w.on[j] ? 0 : 1);
  // The keying bends the phase over the first and last periods of an
  // element: no measure of the noise there.
  const int clear_points =
      static_cast<int>(std::max(kKeyedPeriods * f->rate_hz / a.f0_hz, kClearResponses * levels.response_samples) / d) + 1;
  // The stream's first tone starts from the frame as cut, whose onset at
  // the head of the stream the start's rate was measured on; its phase
  // comes from the window from the next block on.
  const bool starting = false && !f->started;
  f->deviation_sum = 0;
  f->deviation_squares = 0;
  f->deviations = 0;
  f->last_raw_at = -1;
  double on_power = 0;
  int on_points = 0;
  for (int i = f->context; i < f->context + f->hop; i += d) {
    const fftwf_complex& y = w.base_out[i / d];
    const fftwf_complex& z = (starting ? w.base_out : w.base_phase)[i / d];
    double raw = std::atan2(z[1], z[0]) + levels.carrier * i;
    if (w.on[i / d - first]) on_power += Power(y), ++on_points;
    const int next = w.next_on[i / d - first], next_full = w.next_full[i / d - first];
    const bool back_soon = next != INT_MAX && (next - i / d) * static_cast<double>(d) <= max_coast;
    const PhaseSample sample{static_cast<double>(frame.start + i), raw, omega, w.on[i / d - first] != 0,
                             Power(y) > strong, back_soon, Power(y) < weak,
                             ClearOfGaps(w.off_before, i / d - first, clear_points), Power(y) >= full,
                             next_full != INT_MAX ? static_cast<double>(frame.start) + next_full * d : -1.0};
    Track(f, sample, rules, out);
  }
  if (!f->tracking) CloseSilence(f, frame.start + f->context + f->hop, out);
  f->previous_most = levels.most;
  // A keyed tone's level is its level with the key down.
  if (on_points > 0) levels.tone_power = on_power / on_points;
  if (rules.one_rate) PhaseNoise(*f, &levels);
  // In a long key-up the noise now and then rises past the gap level: a
  // block of a keyed tone with nothing near its elements' level is all gap.
  // That level is remembered across key-ups and fades to half in a second, so
  // that a lasting drop in level is followed.
  f->key_down_most *= std::exp2(-f->hop / f->rate_hz / kKeyDownHalfLifeSeconds);
  const double key_down = std::max(levels.around, f->key_down_most);
  const bool near_key_down = levels.tone_power >= kOnsetUnderPeak * key_down;
  levels.heard = on_points > 0 && (near_key_down || !f->keyed);
  if (on_points > 0 && near_key_down) f->key_down_most = std::max(f->key_down_most, levels.most);
}

void NoToneInBlock(FrontEndState* f, int64_t begin, int64_t end, FrontEndOutput* out) {
  if (f->tracking) StopEdges(f, static_cast<double>(begin), out);
  if (f->silent_from < 0) f->silent_from = begin;
  CloseSilence(f, end, out);
}

}  // namespace front_end
