#include "records/run_report.h"

RunReportRecord RunReport;

void ClearRunReport() { RunReport = RunReportRecord{}; }
