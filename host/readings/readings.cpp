#include "host/readings/readings.h"

#include <cstdio>
#include <ctime>

#include <cmath>
#include <vector>

#include "host/readings/messages.h"
#include "host/readings/segments.h"
#include "pc/clock.h"
#include "pc/handover.h"

const char* ViewWord(ProgramView view) {
  switch (view) {
    case ProgramView::Counter: return "main";
    case ProgramView::Scope: return "scope";
    case ProgramView::Hold: return "hold";
    default: return "";
  }
}

namespace {

// The session's, from StartReadings to StopReadings.
Input* input = nullptr;
ClockWords* clock_words = nullptr;
int64_t quality_from_ns = 0;
// The span the last gate's words were taken over.
int64_t words_from_ns = 0;
int64_t words_to_ns = 0;

// Readings handed over by a sequence lock: the writer never waits; a reader
// retries while a write is under way.
using Slot = pc::SeqLock<ReadingSnapshot>;
Slot latest;
Slot latest_full;

// The last N reciprocal readings, kept in a ring made at start.
struct Averager {
  std::vector<double> ring;
  size_t next = 0;
  size_t filled = 0;
};
Averager averager;
// The segments as the displays follow them; the summary keeps its own.
Segmenter shown_segments;
HiresTotals totals;
HiresTotals reference_totals;
ReadingsSetup setup;
double nominal_hz = 0;  // 0 until --nominal first has its reading
int64_t gates_vouched = 0;  // full readings vouched for, until it has
bool reference_missing = false;  // said on standard error

void AddToAverage(double hz) {
  if (averager.ring.empty()) return;
  averager.ring[averager.next] = hz;
  averager.next = (averager.next + 1) % averager.ring.size();
  if (averager.filled < averager.ring.size()) ++averager.filled;
}

void FillAverage(ReadingSnapshot* r) {
  r->averaged = static_cast<int>(averager.filled);
  if (averager.filled == 0) return;
  double sum = 0;
  for (size_t i = 0; i < averager.filled; ++i) sum += averager.ring[i];
  double mean = sum / averager.filled;
  double squares = 0;
  for (size_t i = 0; i < averager.filled; ++i) squares += (averager.ring[i] - mean) * (averager.ring[i] - mean);
  r->mean_hz = mean;
  r->sd_hz = averager.filled > 1 ? std::sqrt(squares / (averager.filled - 1)) : 0;
}

void Publish(Slot* slot, const ReadingSnapshot& snapshot) { pc::SeqLockWrite(*slot, snapshot); }

ReadingSnapshot Read(const Slot& slot) { return pc::SeqLockRead(slot); }

// The worst word of what the counter saw since the last reading: the
// input's, then the clock's; a change to anything but "ok" is said once on
// standard error.
void TakeQuality(const GateRecord& gate, ReadingSnapshot* r) {
  const int64_t now_ns = pc::Now();
  const GateWord signal_word = input->Quality(quality_from_ns, now_ns);
  const GateWord clock_word = clock_words ? clock_words->Word(gate, quality_from_ns, now_ns) : GateWord::None;
  const bool clock_said = clock_word > signal_word;
  const GateWord word = Worse(signal_word, clock_word);
  r->has_level = input->Level(quality_from_ns, now_ns, &r->level_dbfs, &r->snr_db);
  words_from_ns = quality_from_ns;
  words_to_ns = now_ns;
  quality_from_ns = now_ns;
  if (word != r->quality && !Vouches(word)) {
    if (clock_said)
      Say("zentrolo: the gate at %.1f s: %s (%s)\n", now_ns * 1e-9, GateWordText(word), clock_words->Why());
    else
      Say("zentrolo: the signal at %.1f s: %s\n", now_ns * 1e-9, GateWordText(word));
  }
  r->quality = word;
}

// The card's clock as the capture has measured it so far.
void TakeCard(ReadingSnapshot* r) {
  CardClockFigures card;
  r->has_card = input->CardClock(&card) && card.known;
  r->card_ppm = r->has_card ? card.ppm : 0;
  r->card_u_ppm = r->has_card ? card.u_ppm : 0;
}

// --reference system: the card's error as measured takes the place of a
// reference tone's: a card fast by e reads a tone low by as much.
void TakeSystemReference(ReadingSnapshot* r) {
  r->referenced = true;
  r->has_reference = false;
  r->has_corrected = false;
  if (!r->full_gate) return;
  const bool known = r->has_card && r->card_u_ppm <= kSystemReferenceBoundPpm;
  if (known) r->clock_ppm = -r->card_ppm;
  r->has_corrected = known && r->has_hires;
  if (r->has_corrected) r->corrected_hz = r->hires_hz * (1 + r->card_ppm * 1e-6);
  if (!r->has_hires) return;
  if (!r->has_corrected) r->quality = Worse(r->quality, GateWord::NoReference);
  if (!r->has_corrected && !reference_missing) {
    if (r->has_card)
      Say("zentrolo: the reference at %.1f s: the card's clock is known to +-%.2f ppm, not yet to +-%.2g ppm; no "
          "corrected reading\n",
          r->seconds, r->card_u_ppm, kSystemReferenceBoundPpm);
    else
      Say("zentrolo: the reference at %.1f s: the card's clock is not measured yet; no corrected reading\n", r->seconds);
  }
  if (r->has_corrected && reference_missing)
    Say("zentrolo: the reference at %.1f s: the card's clock is known to +-%.2f ppm: readings corrected by %+.2f ppm\n",
        r->seconds, r->card_u_ppm, r->card_ppm);
  reference_missing = !r->has_corrected;
}

// A reference is a steady tone: its own fitted reading over a gate is
// uncertain by hundredths of a ppm where it is clean. A neighbour inside its
// band (closer than the frame tells lines apart, or a gate can resolve) or
// noise in it makes its phase wander, and a correction by it would carry
// that in whole.
constexpr double kReferenceMostUPpm = 1;

// The standard uncertainty of the reference's fitted reading over
// [from, to], in ppm; 0 where the input cannot fit it.
double ReferenceUncertaintyPpm(int64_t from_ns, int64_t to_ns, double reference_hz) {
  PhaseFit fit;
  if (!input->HasFit() || !input->ReferenceFit(from_ns, to_ns, 1e9 / reference_hz, &fit) || fit.hz <= 0) return 0;
  return fit.u_hz / fit.hz * 1e6;
}

// The reference's own reading over the span of the gate's timed edges
// corrects the reciprocal reading. A reference lost or spoiled anywhere in
// the gate (its word over the gate's span is not "ok"), with a gap in its
// edges over the span the correction uses, or reading further from its
// frequency than the tolerance (a wrong reference, or another tone taken
// for it: no sound card is that far off), or wandering as no reference does
// (its own fitted reading uncertain by more than kReferenceMostUPpm)
// corrects nothing, and the gate's word is no better than no-reference.
void TakeReference(const GateRecord& gate, ReadingSnapshot* r) {
  TakeCard(r);
  if (setup.reference_system) return TakeSystemReference(r);
  r->has_reference = r->has_corrected = false;
  r->referenced = input->HasReference();
  if (!r->referenced || !r->full_gate) return;
  const GateWord word = input->ReferenceQuality(words_from_ns, words_to_ns);
  // Over the measured tone's timed edges; without them, over the gate.
  const int64_t from_ns = r->has_hires ? gate.timing.first_ns : words_from_ns;
  const int64_t to_ns = r->has_hires ? gate.timing.last_ns : words_to_ns;
  r->has_reference = input->Reference(from_ns, to_ns, &r->reference_hz);
  if (r->has_reference) r->clock_ppm = (r->reference_hz / setup.reference_hz - 1) * 1e6;
  char why[160] = "";
  if (word != GateWord::Ok)
    std::snprintf(why, sizeof why, "%s", GateWordText(word == GateWord::None ? GateWord::NoSignal : word));
  else if (!r->has_reference || !input->ReferenceCovers(from_ns, to_ns, 1e9 / setup.reference_hz))
    std::snprintf(why, sizeof why, "a gap in its edges");
  else if (std::fabs(r->clock_ppm) > setup.reference_tolerance_ppm)
    std::snprintf(why, sizeof why, "it reads %.6f Hz, %+.1f ppm from %g Hz, more than the %g ppm it may be off",
                  r->reference_hz, r->clock_ppm, setup.reference_hz, setup.reference_tolerance_ppm);
  else if (const double u_ppm = ReferenceUncertaintyPpm(from_ns, to_ns, r->reference_hz); u_ppm > kReferenceMostUPpm)
    std::snprintf(why, sizeof why,
                  "its own fitted reading is uncertain by %.2f ppm, more than the %g ppm a reference may be "
                  "(a neighbouring tone or noise in its band)",
                  u_ppm, kReferenceMostUPpm);
  const bool reference_ok = why[0] == '\0';
  if (reference_ok && r->view == ProgramView::Counter) {
    reference_totals.readings += 1;
    reference_totals.sum_hz += r->reference_hz;
    reference_totals.sum_sq_hz += r->reference_hz * r->reference_hz;
  }
  r->has_corrected = reference_ok && r->has_hires;
  if (r->has_corrected) r->corrected_hz = r->hires_hz * setup.reference_hz / r->reference_hz;
  if (!r->has_hires) return;
  if (!r->has_corrected) r->quality = Worse(r->quality, GateWord::NoReference);
  // Said once each time the reference goes; a gate without a correction is
  // marked in the log either way.
  if (!r->has_corrected && !reference_missing)
    Say("zentrolo: the reference at %.1f s: %s; no corrected reading\n", r->seconds, why);
  reference_missing = !r->has_corrected;
}

// The fitted reading over the gate's timed edges, corrected by the
// reference's own over the same span; its uncertainty takes in the
// reference's.
void TakeFit(const GateRecord& gate, ReadingSnapshot* r) {
  r->has_fit = false;
  if (!r->full_gate || !r->has_hires || !input->HasFit()) return;
  const EdgeTiming& t = gate.timing;
  PhaseFit fit;
  if (!input->Fit(t.first_ns, t.last_ns, 1e9 / r->hires_hz, &fit)) return;
  r->fit_hz = fit.hz;
  r->u_hz = fit.u_hz;
  if (r->referenced) {
    PhaseFit reference;
    if (!r->has_corrected || !input->ReferenceFit(t.first_ns, t.last_ns, 1e9 / r->reference_hz, &reference)) return;
    r->fit_hz = fit.hz * setup.reference_hz / reference.hz;
    r->u_hz = r->fit_hz * std::hypot(fit.u_hz / fit.hz, reference.u_hz / reference.hz);
  }
  r->has_fit = true;
}

// The radio frequency and the deviation of the reading that counts.
void TakeDeviation(ReadingSnapshot* r) {
  double hz = 0;
  const bool known = BestReading(*r, &hz);
  r->has_rf = known && HasDial(setup.dial);
  r->rf_hz = r->has_rf ? RfHz(setup.dial, hz) : 0;
  if (r->has_rf) hz = r->rf_hz;
  // The first full reading that its word vouches for; from a sampled input
  // not the stream's first gate, whose first edges the front end places
  // before it has seen the tone settle (carried back to where it began).
  const bool vouched = known && WordCounts(r->quality) && r->view == ProgramView::Counter;
  if (setup.nominal_first && nominal_hz == 0 && vouched) {
    if (!input->HasFit() || gates_vouched > 0) nominal_hz = hz;
    gates_vouched += 1;
  }
  r->has_deviation = known && nominal_hz > 0;
  r->nominal_hz = nominal_hz;
  if (!r->has_deviation) return;
  r->deviation_hz = hz - nominal_hz;
  r->deviation_ppm = r->deviation_hz / nominal_hz * 1e6;
}

// The wall clock at the instant the input had what machine time now reads:
// the system's time now, less how far behind it the input is read.
void TakeUtc(ReadingSnapshot* r) {
  r->has_utc = input->Live();
  if (!r->has_utc) return;
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const int64_t behind_ns = pc::RealMonotonicNs() - input->LiveTimeNs(pc::Now());
  const int64_t utc_ns = wall.tv_sec * int64_t{1'000'000'000} + wall.tv_nsec - behind_ns;
  r->utc_ms = utc_ns >= 0 ? utc_ns / 1'000'000 : -((-utc_ns + 999'999) / 1'000'000);
}

// Over the key-down stretches only where the source tells key-up gaps:
// the periods that span a gap are left out, with the time they take.
double HiresOf(const GateRecord& gate, bool* valid) {
  const EdgeTiming& t = gate.timing;
  int gap_periods = 0;
  int64_t gap_ns = 0;
  if (t.edges >= 2 && !input->KeyUp(t.first_ns, t.last_ns, &gap_periods, &gap_ns)) gap_periods = 0, gap_ns = 0;
  const int64_t periods = t.edges - 1 - gap_periods, span_ns = t.last_ns - t.first_ns - gap_ns;
  *valid = t.edges >= 2 && periods >= 1 && span_ns > 0;
  return *valid ? periods * 1e9 / static_cast<double>(span_ns) : 0;
}

// The gate into the segments; the one under way into the reading.
void TakeSegment(ReadingSnapshot* r) {
  Segment ended;
  SegmentGateEnded(&shown_segments, SegmentGateOf(*r), &ended);
  const SegmentSoFar so_far = CurrentSegment(shown_segments);
  r->segment = so_far.open ? so_far.number : 0;
  r->segment_gates = so_far.gates;
  r->segment_mean_hz = so_far.mean_hz;
  r->segment_rf_mean_hz = HasDial(setup.dial) ? RfHz(setup.dial, so_far.mean_hz) : 0;
  r->segment_sem_hz = so_far.sem_hz;
}

void Observe(const ReadingReport& report) {
  ReadingSnapshot next = LatestReading();
  next.serial += 1;
  next.seconds = pc::Now() * 1e-9;
  TakeUtc(&next);
  next.view = report.view;
  next.count = report.count;
  std::snprintf(next.text, sizeof next.text, "%s", report.text->c_str());
  next.held = report.held;
  next.full_gate = !report.gate.ended_by_key;
  next.precision_hz = report.precision_hz;
  const bool counter_screen = report.view == ProgramView::Counter;
  if (!report.held) {
    next.value = report.value;
    next.has_hires = false;
    next.hires_hz = next.full_gate ? HiresOf(report.gate, &next.has_hires) : 0;
    if (next.has_hires && counter_screen) {
      AddToAverage(next.hires_hz);
      totals.readings += 1;
      totals.sum_hz += next.hires_hz;
      totals.sum_sq_hz += next.hires_hz * next.hires_hz;
    }
    FillAverage(&next);
  }
  if (!report.held) {
    TakeQuality(report.gate, &next);
    TakeReference(report.gate, &next);
    TakeFit(report.gate, &next);
    TakeDeviation(&next);
    TakeLimits(&next);
    TakeSegment(&next);
  }
  Publish(&latest, next);
  if (next.full_gate && !report.held && counter_screen) Publish(&latest_full, next);
  // A hold redraws an older reading: shown, but not a row of the log.
  if (setup.sink && !report.held) setup.sink(next);
}

}  // namespace

bool WordCounts(GateWord quality) {
  return quality == GateWord::None || quality == GateWord::Ok || quality == GateWord::Keyed;
}

bool BestReading(const ReadingSnapshot& r, double* hz, double* u_hz) {
  if (u_hz) *u_hz = 0;
  *hz = r.referenced ? r.corrected_hz : r.hires_hz;
  return r.referenced ? r.has_corrected : r.has_hires;
}

int64_t PolledInputTimeNs(int64_t machine_ns) {
  return pc::Clock.virtual_time ? pc::RealMonotonicNs() : pc::Clock.real_start_ns + machine_ns;
}

HiresTotals HiresSinceStart() { return totals; }
HiresTotals ReferenceSinceStart() { return reference_totals; }

void StartReadings(const ReadingsSetup& readings, Input* source, ClockWords* clock) {
  StopReadings();
  input = source;
  clock_words = clock;
  setup = readings;
  nominal_hz = setup.nominal_first ? 0 : setup.nominal_hz;
  gates_vouched = 0;
  reference_missing = false;
  const int average_n = setup.average_n;
  Publish(&latest_full, ReadingSnapshot{});
  averager = Averager{};
  averager.ring.assign(average_n > 0 ? average_n : 0, 0.0);
  totals = HiresTotals{};
  reference_totals = HiresTotals{};
  quality_from_ns = 0;
  StartSegments(&shown_segments);
  StartLimits(setup.limits);
  ReadingSnapshot first;
  std::snprintf(first.channel, sizeof first.channel, "%s", setup.channel.c_str());
  Publish(&latest, first);
  ReadingObserver = Observe;
}

void StopReadings() {
  ReadingObserver = nullptr;
  setup.sink = nullptr;
  input = nullptr;
  clock_words = nullptr;
}

ReadingSnapshot LatestReading() { return Read(latest); }

ReadingSnapshot LatestFullReading() { return Read(latest_full); }
