#include "host/inputs/system_clock.h"

#include <sys/timex.h>

#include <cstdio>

SystemClockSync SyncOfTimex(int state, int status, long estimated_error_us, long frequency) {
  SystemClockSync sync;
  sync.known = state >= 0;
  sync.synchronised = sync.known && state != TIME_ERROR && (status & STA_UNSYNC) == 0;
  sync.estimated_error_s = static_cast<double>(estimated_error_us) * 1e-6;
  sync.frequency_ppm = static_cast<double>(frequency) / 65536.0;
  return sync;
}

SystemClockSync ReadSystemClockSync() {
  timex now{};
  const int state = adjtimex(&now);
  return SyncOfTimex(state, now.status, now.esterror, now.freq);
}

std::string SystemClockText(const SystemClockSync& sync) {
  if (!sync.known) return "of unknown state (the kernel did not say)";
  if (!sync.synchronised)
    return "not synchronised (no NTP daemon such as chrony disciplines it): it may itself be some ppm off";
  char text[96];
  std::snprintf(text, sizeof text, "synchronised (estimated error %.3g ms)", sync.estimated_error_s * 1e3);
  return text;
}
