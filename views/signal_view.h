// The signal view and the raw-trace machinery it shares with the test mode.
#pragma once
#include <cstdint>

constexpr int kTraceColumns = 290;
extern int16_t TraceSamples[kTraceColumns];
extern int16_t TraceIndex;
extern int32_t Sync;

void RunSignalView();
void AdjustSync();
int TraceLevel(uint8_t status);
void StepTrace(int erase_colour);
void ResetTrace();
