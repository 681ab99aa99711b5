// The scope chart: frequency against time, 0 to 11 kHz.
#pragma once
#include "measure/hamcomm.h"

void RunScopeChart(CounterKind kind);
