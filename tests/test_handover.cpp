// Records handed from the counter's thread to a presenter's: never torn,
// never older than one seen before, and the screen only as a finished frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "control/main_program.h"
#include "display/screen.h"
#include "host/readings/readings.h"
#include "pc/handover.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"

namespace {

constexpr int kWords = 64;
constexpr uint64_t kWrites = 20000;

// Every word holds the record's number: a torn copy mixes two numbers.
struct Stamped {
  uint64_t words[kWords];
};

Stamped StampedWith(uint64_t n) {
  Stamped s;
  for (auto& w : s.words) w = n;
  return s;
}

bool Whole(const Stamped& s) {
  for (auto w : s.words)
    if (w != s.words[0]) return false;
  return true;
}

TEST(TripleBuffer, ReaderSeesWholeRecordsInOrderUpToTheLast) {
  pc::TripleBuffer<Stamped> buffer;
  std::thread writer([&buffer] {
    for (uint64_t n = 1; n <= kWrites; ++n) {
      pc::HandoverBack(buffer) = StampedWith(n);
      pc::HandoverPublish(buffer);
    }
  });
  uint64_t seen = 0;
  bool torn = false, backwards = false;
  while (seen < kWrites) {
    const Stamped& s = pc::HandoverLatest(buffer);
    torn |= !Whole(s);
    backwards |= s.words[0] < seen;
    seen = s.words[0];
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(backwards);
  EXPECT_EQ(pc::HandoverLatest(buffer).words[0], kWrites) << "the last record stays";
}

// Every record once, whole and in order, through a ring much smaller than
// their number; a slot's room grows and is kept. Stop ends a wait on
// either side, and every later one.
TEST(BoundedQueue, EveryRecordOnceInOrderAndStopEndsTheWaits) {
  pc::BoundedQueue<std::vector<uint64_t>> queue(4);
  std::thread writer([&queue] {
    for (uint64_t n = 1; n <= kWrites; ++n) {
      std::vector<uint64_t>* slot = queue.Room();
      slot->assign(n % 97 + 1, n);
      queue.Publish();
    }
  });
  uint64_t expected = 1;
  bool wrong = false;
  while (expected <= kWrites) {
    const std::vector<uint64_t>* slot = queue.Oldest();
    wrong |= slot->size() != expected % 97 + 1 || slot->front() != expected || slot->back() != expected;
    queue.Release();
    ++expected;
  }
  writer.join();
  EXPECT_FALSE(wrong);
  // A reader that waits on an empty queue, a writer on a full one.
  std::thread reader([&queue] { EXPECT_EQ(queue.Oldest(), nullptr); });
  pc::BoundedQueue<std::vector<uint64_t>> full(2);
  for (int i = 0; i < 2; ++i) {
    full.Room();
    full.Publish();
  }
  std::thread blocked([&full] { EXPECT_EQ(full.Room(), nullptr); });
  queue.Stop();
  full.Stop();
  reader.join();
  blocked.join();
  EXPECT_EQ(queue.Room(), nullptr);
  EXPECT_EQ(full.Oldest(), nullptr) << "stopped for good, though records wait";
}

// A reader that waits for several records at a time still takes each once
// and in order, the writer's last ones once it has finished, and then none.
TEST(BoundedQueue, AReaderThatWaitsForSeveralTakesTheLastOnesOnceTheWriterFinishes) {
  constexpr uint64_t kRecords = 1001;  // not a multiple of what the reader waits for
  pc::BoundedQueue<uint64_t> queue(4);
  std::thread writer([&queue] {
    for (uint64_t n = 1; n <= kRecords; ++n) {
      *queue.Room() = n;
      queue.Publish();
    }
    queue.Finish();
  });
  uint64_t expected = 1;
  bool wrong = false;
  while (const uint64_t* record = queue.Oldest(3)) {
    wrong |= *record != expected++;
    queue.Release();
  }
  writer.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(expected, kRecords + 1);
}

TEST(SeqLock, SeveralReadersSeeWholeRecordsInOrder) {
  pc::SeqLock<Stamped> lock;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  auto read = [&] {
    uint64_t seen = 0;
    while (!done.load()) {
      Stamped s = pc::SeqLockRead(lock);
      if (!Whole(s) || s.words[0] < seen) bad.fetch_add(1);
      seen = s.words[0];
    }
  };
  std::thread first(read), second(read);
  for (uint64_t n = 1; n <= kWrites; ++n) pc::SeqLockWrite(lock, StampedWith(n));
  done.store(true);
  first.join();
  second.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(pc::SeqLockRead(lock).words[0], kWrites);
}

class VideoFrames : public ::testing::Test {
 protected:
  // A frame the test before left is taken first: the look at the keyboard
  // then hands over the power-on screen.
  void SetUp() override {
    fixture::FreshMachine();
    pc::VideoWantFrames(true);
    pc::VideoLatestFrame();
    ReadKey();
  }
  void TearDown() override { pc::VideoWantFrames(false); }
};

// The frame changes only when the program looks at the keyboard, and then
// carries mode, palette and memory together.
TEST_F(VideoFrames, HandedOverWhenTheProgramReadsTheKeyboard) {
  SetMode(7);
  SetPalette(3, 12);
  FillBox(0, 0, 319, 199, 3);
  EXPECT_EQ(pc::VideoLatestFrame().mode, 0) << "a drawing under way is not shown";
  ReadKey();
  const pc::VideoState& frame = pc::VideoLatestFrame();
  EXPECT_EQ(frame.mode, 7);
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.palette[3], 12);
  EXPECT_EQ(frame.pixels[0], 3);
  EXPECT_EQ(frame.pixels[320 * 200 - 1], 3);
  uint32_t rgb[320 * 200];
  int w = 0, h = 0;
  ASSERT_TRUE(pc::VideoRender(frame, rgb, 320 * 200, &w, &h));
  EXPECT_EQ(rgb[0], pc::kStandardRgb[12]);
}

TEST_F(VideoFrames, NoneHandedOverWhileNoPresenterWantsThem) {
  pc::VideoWantFrames(false);
  SetMode(8);
  ReadKey();
  pc::VideoWantFrames(true);
  EXPECT_EQ(pc::VideoLatestFrame().mode, 0);
  ReadKey();
  EXPECT_EQ(pc::VideoLatestFrame().mode, 8) << "the screen drawn meanwhile comes with the next look";
}

// A loop that looks at the keyboard after every dot copies a frame only when
// the presenter has taken the last; a reading is handed over at once.
TEST_F(VideoFrames, LooksWaitForThePresenterAReadingDoesNot) {
  pc::VideoLatestFrame();
  SetMode(7);
  ReadKey();
  FillBox(0, 0, 319, 199, 5);
  ReadKey();
  EXPECT_EQ(pc::VideoLatestFrame().pixels[0], 0) << "the frame before was not taken yet";
  ReadKey();
  FillBox(0, 0, 319, 199, 6);
  ReadKey();
  ReportReading(ProgramView::Counter, 0, 0);
  EXPECT_EQ(pc::VideoLatestFrame().pixels[0], 6);
}

// A drawing thread fills the whole screen in one colour after another; the
// presenter's frames are each of one colour.
TEST_F(VideoFrames, PresenterNeverSeesAHalfDrawnScreen) {
  SetMode(7);
  std::atomic<bool> done{false};
  std::thread counter([&] {
    for (int n = 0; n < 2000; ++n) {
      FillBox(0, 0, 319, 99, 1 + n % 15);
      FillBox(0, 100, 319, 199, 1 + n % 15);
      ReadKey();
    }
    done.store(true);
  });
  int mixed = 0;
  while (!done.load()) {
    const pc::VideoState& frame = pc::VideoLatestFrame();
    if (frame.mode == 7 && frame.pixels[0] != frame.pixels[320 * 200 - 1]) ++mixed;
  }
  counter.join();
  EXPECT_EQ(mixed, 0);
}

// The whole program through its views, with a presenter reading frames and
// readings beside it (the run the thread sanitizer watches).
TEST(PresenterBeside, WholeRunThroughTheViews) {
  fixture::WorkDir dir;
  std::atomic<bool> done{false};
  pc::VideoWantFrames(true);
  std::thread presenter([&] {
    static uint32_t rgb[pc::kMaxWidth * pc::kMaxHeight];
    int w = 0, h = 0;
    while (!done.load()) {
      pc::VideoRender(pc::VideoLatestFrame(), rgb, pc::kMaxWidth * pc::kMaxHeight, &w, &h);
      LatestReading();
      (void)pc::Uart.status_reads.Get();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  fixture::RunSpec run_spec;
  run_spec.keys = "1s=space,1500ms=s,2s=esc,2500ms=v,3s=+,3500ms=h,4s=x";
  run_spec.run_for = "5s";
  fixture::RunResult result = fixture::RunProgram(run_spec);
  done.store(true);
  presenter.join();
  pc::VideoWantFrames(false);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.rows.empty());
}

}  // namespace
