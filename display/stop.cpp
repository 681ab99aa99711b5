#include "display/stop.h"

#include "display/screen.h"
#include "pc/dos.h"
#include "records/tick_timer.h"

void StopWithReport(const std::string& report) {
  RemoveTickTimer();
  PrintText(report, true);
  PrintText("Hit any key to return to system", true);
  DrainKeys();
  std::string key;
  do ReadKey(key);
  while (key.empty());
  pc::DosExit(1);
}

void StopWithMessage(const std::string& message, bool beep_after) {
  RemoveTickTimer();
  PrintText(message, true);
  if (beep_after) Beep();
  pc::DosExit(1);
}
