// Whether the PC's own clock is disciplined (chrony or ntpd steering it to
// true time), as the kernel tells through adjtimex: the card's clock is
// measured against the monotonic clock, which runs at the disciplined rate.
#pragma once
#include <string>

struct SystemClockSync {
  bool known = false;          // the kernel answered
  bool synchronised = false;   // an NTP daemon keeps it (no STA_UNSYNC, not TIME_ERROR)
  double estimated_error_s = 0;
  double frequency_ppm = 0;    // the correction the daemon applies to the clock's rate
};

// From adjtimex's answer: its state, status bits, estimated error (us) and
// frequency (ppm with a 16-bit fraction).
SystemClockSync SyncOfTimex(int state, int status, long estimated_error_us, long frequency);
SystemClockSync ReadSystemClockSync();
// "synchronised (estimated error 0.5 ms)", "not synchronised: ...".
std::string SystemClockText(const SystemClockSync& sync);
