// audio[:DEVICE]: the sound card's capture through the software front end.
// SDL's capture thread runs the front end and leaves each DSR toggle in a
// ring, timed by the card's sample clock (host/inputs/capture_clock.h); the
// counter's thread reads the line a fixed delay behind machine time, so it
// never waits for capture. The source starts only once samples flow.
#pragma once
#include <cstdint>

// How far behind machine time the counter reads the captured line: the
// front end's latency and a margin for blocks that arrive late.
int64_t CaptureDelayNs();
// The real time the paced clock keeps to: now on the capture's sample clock
// (ns from its sample 0).
int64_t CaptureTimeNs();
// How far paced time may fall behind before the ring no longer holds what
// it has not read: 2 s at 48 kHz, less at higher rates.
int64_t CaptureLagBoundNs();
// The machine time of the last falling DSR edge in (from, to], from the
// sample position where the front end found it; -1 when there is none.
int64_t AudioFallTime(int64_t from_ns, int64_t to_ns);
// Samples captured since the device was opened, and their rate.
uint64_t CapturedSamples();
int CaptureRateHz();
// The frame of the capture (counted from its first, fractions included)
// that the counter reads at machine time t.
double CaptureFrameAt(int64_t t_ns);
// Closes the capture device (also done at exit).
void StopCapture();
