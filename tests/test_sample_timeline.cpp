// The timeline the audio file and the sound card share, over a store of
// plain vectors: what a status read and a gate ask of it.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "host/inputs/sample_timeline.h"

namespace {

// Items in machine time; settled_ns as a file's (INT64_MAX once read to its
// end) or as the capture's (INT64_MIN: any toggle may still come).
struct VectorStore {
  std::vector<int64_t> toggles, falls;
  std::vector<TimedStretch> stretches;
  std::vector<TimedGap> gaps;
  uint64_t oldest_toggle = 0;
  int64_t settled_ns = INT64_MAX;
  int64_t end_ns = INT64_MAX;

  void Reach(int64_t) const {}
  int64_t Line(int64_t t_ns) const { return t_ns; }
  int64_t SettledNs() const { return settled_ns; }
  int64_t EndNs() const { return end_ns; }
  int64_t KeyUpSlackNs() const { return 0; }
  Held Toggles() const { return {oldest_toggle, toggles.size()}; }
  int64_t Toggle(uint64_t i) const { return toggles[i]; }
  Held Stretches(bool) const { return {0, stretches.size()}; }
  TimedStretch Stretch(bool, uint64_t i) const { return stretches[i]; }
  Held Gaps() const { return {0, gaps.size()}; }
  TimedGap Gap(uint64_t i) const { return gaps[i]; }
  Held Falls() const { return {0, falls.size()}; }
  int64_t Fall(uint64_t i) const { return falls[i]; }
  void Forget(int64_t, uint64_t) const {}
};

bool On(SampleTimeline<VectorStore>& line, int64_t t) { return line.Lines(t) & pc::kMsrDsr; }

// DSR rises at the first toggle and falls at the second; reads forward,
// back over the kept ones and forward again agree with the toggles
// themselves, and each fall is found at its own time.
TEST(SampleTimeline, ReadsInAnyOrderAgreeWithTheToggles) {
  SampleTimeline<VectorStore> line;
  line.store.toggles = {100, 200, 300, 400, 500, 600};
  const auto toggles_upto = [&](int64_t t) {
    int n = 0;
    for (int64_t toggle : line.store.toggles) n += toggle <= t;
    return n;
  };
  const int64_t reads[] = {50, 150, 250, 120, 90, 260, 330, 410, 205, 700, 450};
  int64_t before = 0;
  for (int64_t t : reads) {
    SCOPED_TRACE(t);
    EXPECT_EQ(On(line, t), toggles_upto(t) % 2 == 1);
    // No toggle between a read and the time it says DSR is steady until.
    const int64_t steady = line.SteadyUntil(t);
    EXPECT_GT(steady, t);
    EXPECT_EQ(toggles_upto(steady - 1), toggles_upto(t));
    if (t > before) {
      int64_t last_fall = -1;
      for (size_t i = 1; i < line.store.toggles.size(); i += 2)
        if (line.store.toggles[i] > before && line.store.toggles[i] <= t) last_fall = line.store.toggles[i];
      EXPECT_EQ(line.FallTime(before, t), last_fall);
      EXPECT_EQ(line.Changes(before, t) != 0, toggles_upto(t) != toggles_upto(before));
      int64_t next = INT64_MAX;
      for (int64_t toggle : line.store.toggles)
        if (toggle > before && toggle <= t && next == INT64_MAX) next = toggle;
      EXPECT_EQ(line.NextChange(before, t), next);
    }
    before = t;
  }
  // Toggles no longer held are taken as counted: no fall is read there.
  line.store.oldest_toggle = 4;
  EXPECT_EQ(line.FallTime(150, 250), -1);
}

// A file's next toggle is known to lie ahead, so reads before it look
// nothing up; the capture's may come at any time, so a toggle published
// after a read is counted by the next one, and no read may be taken ahead.
TEST(SampleTimeline, ALateToggleOfTheCaptureIsCountedByTheNextRead) {
  for (int64_t settled : {INT64_MIN, int64_t{1000}}) {
    SCOPED_TRACE(settled);
    SampleTimeline<VectorStore> line;
    line.store.settled_ns = settled;
    line.store.toggles = {100};
    EXPECT_TRUE(On(line, 150));
    line.store.toggles.push_back(160);
    EXPECT_EQ(On(line, 170), settled != INT64_MIN) << "a file's toggles up to 1000 were all in";
    if (settled == INT64_MIN) {
      EXPECT_EQ(line.NextChange(170, 900), 171);
    }
    // Steady no further than the toggles known.
    EXPECT_LE(line.SteadyUntil(170), settled == INT64_MIN ? 171 : 1001);
  }
}

// A gate's word: the worst of its stretches; silence beside a keyed tone
// keeps the tone's word; no signal where the stretches end before the
// gate does (no samples came) or past the signal's end.
TEST(SampleTimeline, TheWordOfAGateFromItsStretches) {
  struct Case {
    const char* name;
    std::vector<TimedStretch> stretches;
    int64_t from_ns, to_ns, end_ns;
    GateWord word;
  } cases[] = {
      {"ok", {{0, 100, GateWord::Ok}, {100, 200, GateWord::Ok}}, 0, 200, INT64_MAX, GateWord::Ok},
      {"the worst", {{0, 100, GateWord::Noisy}, {100, 200, GateWord::Weak}}, 0, 200, INT64_MAX, GateWord::Noisy},
      {"a stretch outside the gate", {{0, 100, GateWord::Clipped}, {100, 200, GateWord::Ok}}, 100, 200, INT64_MAX,
       GateWord::Ok},
      {"a transient out of order", {{0, 200, GateWord::Ok}, {0, 100, GateWord::Ok}, {50, 60, GateWord::Transient}},
       0, 200, INT64_MAX, GateWord::Transient},
      {"silence beside a keyed tone", {{0, 100, GateWord::Keyed}, {100, 200, GateWord::NoSignal}}, 0, 200, INT64_MAX,
       GateWord::Keyed},
      {"silence alone", {{0, 100, GateWord::Ok}, {100, 200, GateWord::NoSignal}}, 0, 200, INT64_MAX,
       GateWord::NoSignal},
      {"no samples for the gate's end", {{0, 100, GateWord::Ok}}, 0, 200, INT64_MAX, GateWord::NoSignal},
      {"past the signal's end", {{0, 300, GateWord::Ok}}, 0, 200, 150, GateWord::NoSignal},
  };
  for (const Case& c : cases) {
    SampleTimeline<VectorStore> line;
    line.store.stretches = c.stretches;
    line.store.end_ns = c.end_ns;
    EXPECT_EQ(line.Quality(c.from_ns, c.to_ns), c.word) << c.name;
  }
}

// Key-up gaps inside a gate's timed edges leave their periods out, a wide
// one whole, else its narrow span as one period; the reference's reading
// counts its own falls in [from, to].
TEST(SampleTimeline, KeyUpGapsAndTheReferencesReading) {
  SampleTimeline<VectorStore> line;
  // A fall every 50 ns, each after a rise, but in the key-ups (400, 500)
  // and (800, 900); each wide gap from two falls before its key-up to two
  // after.
  for (int64_t fall = 100; fall <= 1500; fall += 50) {
    if ((fall > 400 && fall < 500) || (fall > 800 && fall < 900)) continue;
    line.store.toggles.push_back(fall - 25);
    line.store.toggles.push_back(fall);
  }
  line.store.gaps = {{400, 500, 300, 600, 5}, {800, 900, 700, 1000, 5}, {2000, 2100, 1900, 2200, 2}};
  // A wide gap inside the gate whole; one that holds the gate's first or
  // last edge, from that edge to its far end; a gate inside a wide gap, its
  // narrow span.
  const struct {
    int64_t first, last;
    int periods;
    int64_t span_ns;
  } gates[] = {{200, 1500, 5 + 5, 300 + 300}, {350, 950, 4 + 4, 250 + 250}, {550, 750, 1 + 1, 50 + 50},
               {350, 550, 1, 100}};
  for (const auto& g : gates) {
    SCOPED_TRACE(testing::Message() << g.first << " to " << g.last);
    int periods = 0;
    int64_t span_ns = 0;
    ASSERT_TRUE(line.KeyUp(g.first, g.last, &periods, &span_ns));
    EXPECT_EQ(periods, g.periods);
    EXPECT_EQ(span_ns, g.span_ns);
  }
  line.store.falls = {1000, 2000, 3000, 4000, 5500};
  double hz = 0;
  ASSERT_TRUE(line.ReferenceHz(1000, 4000, &hz));
  EXPECT_DOUBLE_EQ(hz, 3 * 1e9 / 3000);
  EXPECT_FALSE(line.ReferenceHz(4100, 5000, &hz)) << "no two falls";
}

}  // namespace
