// The card-clock estimate's uncertainty after 1, 5 and 30 minutes of a
// simulated capture: 10 ms blocks of a card 37 ppm fast, each arriving 2 ms
// plus up to 6 ms after its last frame, one in a hundred up to 80 ms later
// still, fed through the capture clock as the capture feeds it.
#include <algorithm>
#include <cstdint>

#include "bench/bench.h"
#include "host/inputs/capture_clock.h"

CardClockSimulation SimulateCardClock() {
  CardClockSimulation result;
  const int rate = 48000, block = 480;
  const double card_ppm = 37, frame_ns = 1e9 / (rate * (1 + card_ppm * 1e-6));
  CaptureClock clock;
  CaptureClockStart(&clock, rate);
  uint32_t seed = 2027;
  auto random = [&seed] {
    seed = seed * 1664525 + 1013904223;
    return (seed >> 8) / double(1 << 24);
  };
  double last_arrival = 0;
  const double minutes[] = {1, 5, 30};
  int next = 0;
  for (int64_t first = 0; next < 3; first += block) {
    double arrival = 3e9 + (first + block) * frame_ns + 2e6 + random() * 6e6;
    if (random() < 0.01) arrival += 20e6 + random() * 60e6;
    arrival = std::max(arrival, last_arrival);
    last_arrival = arrival;
    if (!clock.fixed && first >= rate / 5) CaptureClockFix(&clock);
    CaptureClockArrival(&clock, static_cast<int64_t>(arrival), first, block);
    if ((first + block) * frame_ns >= minutes[next] * 60e9) {
      const CardClockFigures& f = clock.card.figures;
      result.u_ppm[next] = f.known ? f.u_ppm : -1;
      result.error_ppm[next] = f.known ? f.ppm - card_ppm : 0;
      ++next;
    }
  }
  return result;
}
