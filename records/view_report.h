// The view the program is in, for the host's presenters (the line display,
// the status strip): the counter's thread publishes it at every change as
// one atomic word, so any thread reads a whole record without a lock.
#pragma once
#include <cstdint>

enum class ProgramView : uint8_t { Starting, Counter, Hold, Scope, Signal, Test, Manual, Ending };

struct ViewRecord {
  ProgramView view = ProgramView::Starting;
  int32_t sync = 0;     // the signal view's Sync
  bool fast = false;    // fast counting (F1 and ? are no commands then)
};

// Takes fast from Settings.FastCounting.
void PublishView(ProgramView view, int32_t sync = 0);
ViewRecord CurrentView();
