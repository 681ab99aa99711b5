#include "records/loop_state.h"

#include "records/gate_record.h"

std::string CurrentKey;
int32_t EdgeCount = 0;
float EdgeSum = 0.0f;
int32_t LastCount = 0;
float LastSum = 0.0f;
std::string LastText;
bool DebugReportWritten = false;

void ClearLoopState() {
  CurrentKey.clear();
  LastGate = GateRecord{};
  EdgeCount = 0;
  EdgeSum = 0.0f;
  LastCount = 0;
  LastSum = 0.0f;
  LastText.clear();
  LastText.reserve(96);
  DebugReportWritten = false;
}
