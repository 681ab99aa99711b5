#include "records/reading_report.h"

#include "pc/video.h"
#include "records/display_text.h"
#include "records/loop_state.h"

void (*ReadingObserver)(const ReadingReport& report) = nullptr;

// A reading is drawn: the presenter gets it even when the program next looks
// at the keyboard only after a whole gate.
void ReportReading(const char* view, double count) {
  pc::VideoPublish();
  if (ReadingObserver) ReadingObserver(ReadingReport{view, count, &DisplayText, false, !GateEndedByKey});
}
