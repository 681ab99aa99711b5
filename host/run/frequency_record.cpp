#include "host/run/frequency_record.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/readings/messages.h"
#include "host/readings/statistics.h"
#include "host/files/new_file.h"
#include "pc/printable.h"

namespace {

// Room set aside on the disk at the start, as for the other outputs, so
// that a disk without room or a file size limit refuses the record before
// anything is measured: about a day of 1 s gates.
constexpr int64_t kRecordReserveBytes = 2 << 20;

struct KeptGate {
  double seconds;
  double hz;
};

struct RecordState {
  bool active = false;
  std::string path;
  NewFile out;              // made at the start, written at the end
  std::FILE* kept = nullptr;    // the gates of the run, unnamed
  std::string failure;          // the first failure to keep a gate
  int step_hz = 0;              // the precision step of the first counted gate
  bool rf = false;
  double nominal_hz = 0;        // --nominal's, where the readings have it
  int64_t gates = 0;
  long double sum_hz = 0;
  double first_s = 0;
  // The mean spacing of gates that follow each other without a gap.
  bool in_run = false;
  double last_s = 0;
  double spacing_sum_s = 0;
  int64_t spacings = 0;
};
RecordState Record;

// The reading a gate's value comes from: the statistics' (its radio
// frequency with a dial), of a full gate whose word counts.
bool GateHz(const ReadingSnapshot& r, double* hz) {
  if (!CountedHz(r, hz)) return false;
  if (r.has_rf) *hz = r.rf_hz;
  return true;
}

bool Keep(const ReadingSnapshot& r, double hz) {
  const KeptGate gate{r.seconds, hz};
  if (std::fwrite(&gate, sizeof gate, 1, Record.kept) == 1) return true;
  Record.failure = std::strerror(errno ? errno : EIO);
  Say("zentrolo: cannot keep the gates of the frequency record %s: %s; the run ends\n",
      Printable(Record.path).c_str(), Record.failure.c_str());
  return false;
}

// A value line: a gate exactly on the nominal is no gap.
void AddValue(std::string* text, double y) {
  char line[40];
  if (y == 0)
    std::snprintf(line, sizeof line, "1e-99\n");
  else
    std::snprintf(line, sizeof line, "%.12e\n", y);
  *text += line;
}

std::string Header(double tau0_s, double nominal_hz, bool nominal_given) {
  char text[512];
  std::snprintf(text, sizeof text,
                "# Zentrolo frequency record: the fractional frequency (f - nominal) / nominal of each gate, one a line\n"
                "# tau0 %.6f s\n"
                "# nominal %.6f Hz (%s)%s\n"
                "# a gap is a line of 0 (a gate left out, or none in its time); a reading on the nominal is 1e-99\n"
                "# the first gate ends at %.6f s of machine time\n",
                tau0_s, nominal_hz, nominal_given ? "--nominal" : "the mean of the readings",
                Record.rf ? ", of the radio frequency" : "", Record.first_s);
  return text;
}

// Each gate in its slot of tau0 from the first; the slots between are gaps.
bool WriteRecord(std::string* error) {
  RecordState& r = Record;
  const double tau0_s = r.spacings > 0 ? r.spacing_sum_s / r.spacings : 0;
  const bool nominal_given = r.nominal_hz > 0;
  const double nominal_hz = nominal_given ? r.nominal_hz : static_cast<double>(r.sum_hz / r.gates);
  std::string text = Header(tau0_s, nominal_hz, nominal_given);
  if (std::fflush(r.kept) != 0 || std::fseek(r.kept, 0, SEEK_SET) != 0) {
    *error = std::strerror(errno ? errno : EIO);
    return false;
  }
  KeptGate gate;
  int64_t last_slot = -1;
  while (std::fread(&gate, sizeof gate, 1, r.kept) == 1) {
    int64_t slot = tau0_s > 0 ? std::llround((gate.seconds - r.first_s) / tau0_s) : last_slot + 1;
    if (slot <= last_slot) slot = last_slot + 1;
    for (; last_slot + 1 < slot; ++last_slot) text += "0\n";
    AddValue(&text, gate.hz / nominal_hz - 1);
    last_slot = slot;
    if (text.size() >= 1 << 16) {
      if (!NewFileWrite(&r.out, text.data(), text.size())) break;
      text.clear();
    }
  }
  if (std::ferror(r.kept)) {
    *error = std::strerror(errno ? errno : EIO);
    return false;
  }
  if (NewFileWrite(&r.out, text.data(), text.size()) && NewFileCommit(&r.out)) return true;
  *error = r.out.failure;
  return false;
}

}  // namespace

bool StartFrequencyRecord(const std::string& path, std::string* error) {
  StopFrequencyRecord();
  if (!NewFileOpen(&Record.out, path, kRecordReserveBytes)) {
    *error = "cannot write the frequency record " + path + ": " + Record.out.failure;
    Record.out = NewFile{};
    return false;
  }
  Record.kept = std::tmpfile();
  if (!Record.kept) {
    *error = "cannot keep the gates of the frequency record " + path + ": " + std::strerror(errno) +
             " (an unnamed file in the folder of temporary files)";
    NewFileAbandon(&Record.out);
    return false;
  }
  Record.active = true;
  Record.path = path;
  return true;
}

bool FrequencyRecordReading(const ReadingSnapshot& r) {
  RecordState& s = Record;
  if (!s.active || !s.failure.empty()) return true;
  double hz = 0;
  const bool main = r.view == ProgramView::Counter;
  const bool counted = main && GateHz(r, &hz);
  if (counted && s.step_hz == 0) s.step_hz = r.precision_hz;
  if (!counted || r.precision_hz != s.step_hz) {
    s.in_run = false;
    return true;
  }
  if (r.has_deviation) s.nominal_hz = r.nominal_hz;
  s.rf = r.has_rf;
  if (s.gates == 0) s.first_s = r.seconds;
  if (s.in_run) {
    s.spacing_sum_s += r.seconds - s.last_s;
    s.spacings += 1;
  }
  s.in_run = true;
  s.last_s = r.seconds;
  s.gates += 1;
  s.sum_hz += hz;
  return Keep(r, hz);
}

bool FinishFrequencyRecord(std::string* error) {
  if (!Record.active) return true;
  bool written = true;
  std::string why;
  // A gate that could not be kept was said then: nothing more is said.
  if (Record.gates == 0)
    NewFileAbandon(&Record.out);
  else if (!Record.failure.empty())
    written = false;
  else if (!WriteRecord(&why))
    written = false, *error = "cannot write the frequency record " + Record.path + ": " + why;
  StopFrequencyRecord();
  return written;
}

void StopFrequencyRecord() {
  NewFileAbandon(&Record.out);
  if (Record.kept) std::fclose(Record.kept);
  Record = RecordState{};
}
