// One timeline for the sampled inputs, an audio file and the sound card:
// the DSR toggles made from the samples, the stretches of samples with their
// words and the tone's and noise's power, a keyed tone's key-up gaps, and a
// reference tone's falls and stretches, each timed on its store's time line;
// and what a status read and a gate ask of them.
//
// The store keeps the items. Each list is indexed from the start of the
// stream and holds the items [oldest, known); times grow with the index,
// but for the stretches (a transient one may come out after the blocks it
// overlaps). A file keeps deques that it fills as machine time reaches them;
// the capture keeps rings that its own thread writes and the counter's
// thread reads (host/inputs/audio_source.cpp). The timeline runs on the
// counter's thread.
//
// A Store has:
//   void Reach(int64_t line_ns)     every item up to line_ns is in (a file reads on)
//   int64_t Line(int64_t t_ns)      where machine time t reads on the items' time line
//   int64_t SettledNs()             no toggle comes later at or before this time
//                                   (INT64_MIN where any may: the capture)
//   int64_t EndNs()                 after this the signal has ended (a file's end)
//   int64_t KeyUpSlackNs()          how far two time lines may round apart
//   Held Toggles(), Stretches(bool reference), Gaps(), Falls()
//   int64_t Toggle(i), TimedStretch Stretch(reference, i), TimedGap Gap(i), int64_t Fall(i)
//   void Forget(int64_t before_ns, uint64_t keep_toggles_from)
//                                   what lies well behind the reads may go
// and, where its stream can have holes (the capture: a gap, a server gone):
//   GateWord HoleWord(int64_t from_ns, int64_t to_ns)
//                                   the word of a hole near (from, to], or None
#pragma once
#include <algorithm>
#include <cstdint>

#include "host/inputs/real_sources.h"
#include "host/readings/gate_word.h"
#include "host/readings/phase_fit.h"
#include "host/inputs/stalls.h"
#include "pc/uart.h"

// The indices [oldest, known) a list holds.
struct Held {
  uint64_t oldest = 0;
  uint64_t known = 0;
};

// A stretch of samples and the front end's word for it; the tone's power
// and the noise's in its band where it is a block of a tone.
struct TimedStretch {
  int64_t begin_ns = 0, end_ns = 0;
  GateWord word = GateWord::Ok;
  bool tone = false;
  double tone_power = 0, noise_power = 0;
};

// A keyed tone's key-up gap (FrontEndGap): from the last fall before it to
// the first after it, and wider, with the periods between.
struct TimedGap {
  int64_t last_ns = 0, next_ns = 0;
  int64_t from_ns = 0, to_ns = 0;
  int periods = 0;
};

template <class Store>
class SampleTimeline {
 public:
  Store store;

  // DSR is off before the first toggle, and toggles alternate: it is on
  // after an odd number of them.
  uint8_t Lines(int64_t t_ns) { return (TogglesUpTo(store.Line(t_ns)) & 1) ? pc::kMsrDsr : 0; }
  uint8_t Changes(int64_t from_ns, int64_t to_ns) {
    return TogglesUpTo(store.Line(to_ns)) != TogglesUpTo(store.Line(from_ns)) ? pc::kMsrDsr : 0;
  }

  // The machine time of the first toggle in (from, to], INT64_MAX when none
  // comes by then: the store reads no further than to, as a status read at
  // to would, and where none comes the reads are where that read leaves
  // them. A live store, where a toggle may still come for any time
  // (SettledNs INT64_MIN), says one may come at once.
  int64_t NextChange(int64_t from_ns, int64_t to_ns) {
    if (store.SettledNs() == INT64_MIN) return from_ns + 1;
    const int64_t to = store.Line(to_ns);
    const uint64_t before = TogglesUpTo(store.Line(from_ns));
    store.Reach(to);
    const Held held = store.Toggles();
    if (before < held.known && store.Toggle(before) <= to) return store.Toggle(before) - store.Line(0);
    TogglesUpTo(to);
    return INT64_MAX;
  }

  // A time after t before which DSR stays as it is at t, from the toggles
  // held (the store reads no further than t, as a status read at t does);
  // t + 1 where the reads are not at t.
  int64_t SteadyUntil(int64_t t_ns) {
    const int64_t t = store.Line(t_ns);
    TogglesUpTo(t);
    if (t != cursor_ns_ || next_ns_ <= t) return t_ns + 1;
    return next_ns_ == INT64_MAX ? INT64_MAX : next_ns_ - store.Line(0);
  }

  // The machine time of the last falling DSR edge in (from, to] (every
  // second toggle, from the second on); -1 when there is none.
  int64_t FallTime(int64_t from_ns, int64_t to_ns) {
    const uint64_t before = TogglesUpTo(store.Line(from_ns)), upto = TogglesUpTo(store.Line(to_ns));
    if (upto < 2) return -1;
    const uint64_t fall = (upto - 1) % 2 == 1 ? upto - 1 : upto - 2;
    if (fall < before || fall < store.Toggles().oldest) return -1;
    return store.Toggle(fall) - store.Line(0);
  }

  int FallsLost(int64_t from_ns, int64_t to_ns) {
    return FallsLostBetween(TogglesUpTo(store.Line(from_ns)), TogglesUpTo(store.Line(to_ns)));
  }

  // The worst word of the stretches in (from, to], no signal after the
  // signal's end or where the stretches do not reach to (no samples came);
  // the tone's level and SNR over its blocks of a tone.
  GateWord Quality(int64_t from_ns, int64_t to_ns) { return Facts(false, from_ns, to_ns).word; }
  GateWord ReferenceQuality(int64_t from_ns, int64_t to_ns) { return Facts(true, from_ns, to_ns).word; }
  bool Level(int64_t from_ns, int64_t to_ns, double* level_dbfs, double* snr_db) {
    const SpanFacts facts = Facts(false, from_ns, to_ns);
    return LevelOf(facts.tone, facts.noise, facts.weight, level_dbfs, snr_db);
  }

  // The key-up gaps between a gate's first and last timed edges: a wide gap
  // that lies inside them whole, with its periods; one that holds the first
  // or the last edge, from that edge to its far end, with the periods
  // between, so that the reading starts and ends clear of the keying too
  // (the few periods at an element's ends are bent most); else its narrow
  // span as one period.
  bool KeyUp(int64_t first_ns, int64_t last_ns, int* periods, int64_t* span_ns) {
    store.Reach(store.Line(last_ns));
    const int64_t slack = store.KeyUpSlackNs();
    const int64_t first_at = store.Line(first_ns), last_at = store.Line(last_ns);
    const int64_t first = first_at - slack, last = last_at + slack;
    *periods = 0;
    *span_ns = 0;
    const Held held = store.Gaps();
    for (uint64_t i = held.oldest; i < held.known; ++i) {
      const TimedGap g = store.Gap(i);
      const bool from_inside = g.from_ns >= first, to_inside = g.to_ns <= last;
      if (from_inside && to_inside) {
        *periods += g.periods;
        *span_ns += g.to_ns - g.from_ns;
      } else if (to_inside && g.to_ns > first_at + slack) {
        *periods += FallsBetween(first_at, g.to_ns) - 1;
        *span_ns += g.to_ns - first_at;
      } else if (from_inside && g.from_ns < last_at - slack) {
        *periods += FallsBetween(g.from_ns, last_at) - 1;
        *span_ns += last_at - g.from_ns;
      } else if (g.last_ns >= first && g.next_ns <= last) {
        *periods += 1;
        *span_ns += g.next_ns - g.last_ns;
      }
    }
    return true;
  }

  // The fitted reading of the falls in [first, last], a gate's first and
  // last timed edges (the falls are every second toggle, from the second
  // on), with period_ns the reciprocal reading's period; and the same of
  // the reference's falls.
  bool Fit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) {
    const int64_t first = store.Line(first_ns), last = store.Line(last_ns);
    store.Reach(last);
    const Held held = store.Toggles();
    const auto toggle = [this](uint64_t i) { return store.Toggle(i); };
    uint64_t from = FirstLater(held.oldest, held.known, first - 1, toggle);
    const uint64_t end = FirstLater(from, held.known, last, toggle);
    if (from % 2 == 0) ++from;
    if (end <= from) return false;
    const auto fall = [&](uint64_t k) { return store.Toggle(from + 2 * k); };
    return FitFalls(0, (end - from + 1) / 2, fall, period_ns, fit);
  }
  bool ReferenceFit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) {
    const int64_t first = store.Line(first_ns), last = store.Line(last_ns);
    store.Reach(last);
    const Held held = store.Falls();
    const auto fall = [this](uint64_t i) { return store.Fall(i); };
    const uint64_t from = FirstLater(held.oldest, held.known, first - 1, fall);
    return FitFalls(from, FirstLater(from, held.known, last, fall), fall, period_ns, fit);
  }

  // Whether the reference's falls cover [from, to] without a gap longer
  // than `gap_ns`, from either end too.
  bool ReferenceCovers(int64_t from_ns, int64_t to_ns, double gap_ns) {
    const int64_t from = store.Line(from_ns), to = store.Line(to_ns);
    const int64_t gap = static_cast<int64_t>(gap_ns);
    store.Reach(to);
    const Held held = store.Falls();
    const auto fall = [this](uint64_t i) { return store.Fall(i); };
    uint64_t i = FirstLater(held.oldest, held.known, from - gap, fall);
    if (i >= held.known || store.Fall(i) > from + gap) return false;
    int64_t previous = store.Fall(i);
    for (++i; i < held.known && store.Fall(i) <= to; ++i) {
      if (store.Fall(i) - previous > gap) return false;
      previous = store.Fall(i);
    }
    return previous >= to - gap;
  }

  // The reference's reciprocal reading from its falls in [from, to].
  bool ReferenceHz(int64_t from_ns, int64_t to_ns, double* hz) {
    const int64_t from = store.Line(from_ns), to = store.Line(to_ns);
    store.Reach(to);
    const Held held = store.Falls();
    const auto fall = [this](uint64_t i) { return store.Fall(i); };
    const uint64_t first = FirstLater(held.oldest, held.known, from - 1, fall);
    const uint64_t end = FirstLater(first, held.known, to, fall);
    if (end - first < 2) return false;
    const int64_t first_ns = store.Fall(first), last_ns = store.Fall(end - 1);
    if (last_ns <= first_ns) return false;
    *hz = static_cast<double>(end - first - 1) * 1e9 / static_cast<double>(last_ns - first_ns);
    return true;
  }

 private:
  struct SpanFacts {
    GateWord word = GateWord::Ok;
    double tone = 0, noise = 0, weight = 0;
  };

  // Every stretch held that shares time with (from, to], each block of a
  // tone weighed by the time it shares.
  SpanFacts Facts(bool reference, int64_t from_ns, int64_t to_ns) {
    const int64_t from = store.Line(from_ns), to = store.Line(to_ns);
    store.Reach(to);
    SpanFacts facts;
    StretchWords words;
    bool end_covered = false;
    const Held held = store.Stretches(reference);
    for (uint64_t i = held.oldest; i < held.known; ++i) {
      const TimedStretch s = store.Stretch(reference, i);
      if (s.begin_ns > to || s.end_ns <= from) continue;
      end_covered = end_covered || s.end_ns >= to;
      AddStretchWord(&words, s.word);
      if (!s.tone) continue;
      const double shared = static_cast<double>(std::min(s.end_ns, to) - std::max(s.begin_ns, from));
      facts.tone += shared * s.tone_power;
      facts.noise += shared * s.noise_power;
      facts.weight += shared;
    }
    facts.word = end_covered && to <= store.EndNs() ? WordOf(words) : GateWord::NoSignal;
    if constexpr (requires { store.HoleWord(from, to); }) facts.word = Worse(facts.word, store.HoleWord(from, to));
    return facts;
  }

  // The falls (every second toggle, from the second on) in [from, to], each
  // end widened by the slack two time lines may round apart.
  int FallsBetween(int64_t from, int64_t to) {
    const int64_t slack = store.KeyUpSlackNs();
    const Held held = store.Toggles();
    const auto toggle = [this](uint64_t i) { return store.Toggle(i); };
    const uint64_t begin = FirstLater(held.oldest, held.known, from - slack - 1, toggle);
    const uint64_t end = FirstLater(begin, held.known, to + slack, toggle);
    return static_cast<int>(end / 2 - begin / 2);
  }

  // The first index in [low, high) whose time is later than t.
  template <typename TimeAt>
  static uint64_t FirstLater(uint64_t low, uint64_t high, int64_t t, TimeAt time_at) {
    while (low < high) {
      const uint64_t middle = low + (high - low) / 2;
      if (time_at(middle) <= t)
        low = middle + 1;
      else
        high = middle;
    }
    return low;
  }

  // How many toggles lie at or before line time t. Status reads go forward
  // in time: the counts at the latest and the previous read are kept, and
  // while the next toggle is known to lie ahead a read looks nothing up.
  uint64_t TogglesUpTo(int64_t t) {
    if (t == cursor_ns_) return cursor_;
    if (t == previous_ns_) return previous_;
    if (t > cursor_ns_ && t < next_ns_) {
      previous_ns_ = cursor_ns_;
      previous_ = cursor_;
      cursor_ns_ = t;
      return cursor_;
    }
    return Seek(t);
  }

  // Forward: counted on from the cursor; toggles no longer held are taken
  // as counted. Back: looked up among those held before the cursor.
  [[gnu::noinline]] uint64_t Seek(int64_t t) {
    store.Reach(t);
    const Held held = store.Toggles();
    uint64_t i = std::max(cursor_, held.oldest);
    if (t > cursor_ns_) {
      while (i < held.known && store.Toggle(i) <= t) ++i;
      previous_ns_ = cursor_ns_;
      previous_ = cursor_;
      cursor_ns_ = t;
      cursor_ = i;
      const int64_t settled = store.SettledNs();
      const int64_t unread_ns = settled == INT64_MAX ? INT64_MAX : settled + 1;
      next_ns_ = i < held.known ? std::min(store.Toggle(i), unread_ns) : unread_ns;
      store.Forget(previous_ns_, std::min(previous_, cursor_));
      return i;
    }
    return FirstLater(held.oldest, std::min(i, held.known), t, [this](uint64_t k) { return store.Toggle(k); });
  }

  int64_t cursor_ns_ = INT64_MIN;
  uint64_t cursor_ = 0;
  int64_t previous_ns_ = INT64_MIN;
  uint64_t previous_ = 0;
  int64_t next_ns_ = INT64_MIN;  // the cursor stays put for reads before this
};
