// audio[:DEVICE]: the sound card's capture through the software comparator.
// SDL's capture thread runs the comparator and leaves, for each sample, how
// many times DSR has toggled so far; the counter's thread reads the sample
// of machine time t a fixed delay behind, so it never waits for capture.
#pragma once
#include <cstdint>

constexpr int64_t kCaptureDelayNs = 50'000'000;

// Samples captured since the device was opened, and their rate.
uint64_t CapturedSamples();
int CaptureRateHz();
// Closes the capture device (also done at exit).
void StopCapture();
