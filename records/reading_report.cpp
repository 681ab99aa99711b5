#include "records/reading_report.h"

#include "pc/video.h"
#include "records/display_text.h"
#include "records/settings.h"

void (*ReadingObserver)(const ReadingReport& report) = nullptr;

// A reading is drawn: the presenter gets it even when the program next looks
// at the keyboard only after a whole gate.
void ReportReading(ProgramView view, double count, double value) {
  pc::VideoPublish();
  if (ReadingObserver) ReadingObserver(ReadingReport{view, count, value, &DisplayText, false, Settings.PrecisionHz, LastGate});
}
