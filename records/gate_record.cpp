#include "records/gate_record.h"

GateRecord LastGate;
