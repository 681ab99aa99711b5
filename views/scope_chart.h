// The scope chart: frequency against time, 0 to 11 kHz.
#pragma once
#include <cstdint>

#include "measure/hamcomm.h"

void RunScopeChart(CounterKind kind);

// The screen row of a gate's count: 16 pixels per kHz above y 190.
int ScopeTraceY(int64_t count);
// The readout of a gate's count into DisplayText: 100 Hz per two edges;
// returns the number it shows.
float MakeScopeReadout(int64_t count);
