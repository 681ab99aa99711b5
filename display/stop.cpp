#include "display/stop.h"

#include "display/screen.h"
#include "pc/dos.h"
#include "records/tick_timer.h"

namespace {

void SayStop(StopReason reason, const std::string& text) {
  RunReport.Stop = reason;
  RunReport.StopText = text;
}

}  // namespace

void StopWithReport(StopReason reason) {
  SayStop(reason, reason == StopReason::PastEndOfFile ? "Input past end of file" : "File not found");
  RemoveTickTimer();
  PrintText(RunReport.StopText, true);
  PrintText("Hit any key to return to system", true);
  DrainKeys();
  std::string key;
  do ReadKey(key);
  while (key.empty());
  pc::DosExit(1);
}

void StopWithMessage(const std::string& message, bool beep_after) {
  SayStop(StopReason::ConfigLine, message);
  RemoveTickTimer();
  PrintText(message, true);
  if (beep_after) Beep();
  pc::DosExit(1);
}
