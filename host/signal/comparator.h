// The HamComm's comparator in software: audio samples in, the DSR level out.
// The interface squares the tone with a comparator; this one also removes
// any DC offset and sets its hysteresis from the signal's own level, so that
// a quiet recording still counts and noise well below the tone adds no edges.
#pragma once

struct ComparatorState {
  // The switching threshold in 0..1 of full scale: DSR goes on above +level
  // and off below -level. Negative: automatic, a fraction of the recent peak.
  double hysteresis = -1;
  double mean_weight = 0;
  double peak_decay = 0;
  double mean = 0;
  double peak = 0;
  double last = 0;
  bool started = false;
  bool high = false;
};

void ComparatorStart(ComparatorState* c, double rate_hz, double hysteresis = -1);
// Feeds one sample (full scale +-1). True when the output toggled; *fraction
// is where the signal crossed the threshold, from the previous sample (0) to
// this one (1).
bool ComparatorFeed(ComparatorState* c, double sample, double* fraction);
