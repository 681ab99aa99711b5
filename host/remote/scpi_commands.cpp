#include "host/remote/scpi_commands.h"

#include <cmath>
#include <cstring>

#include "pc/pit.h"
#include "records/tick_timer.h"

#ifndef ZENTROLO_VERSION
#error "ZENTROLO_VERSION comes from the build (the project's version)"
#endif

namespace {

// The answer to *IDN?: manufacturer, model, serial number, version.
const std::string kIdentity = std::string("Zentrolo,AF counter,0,") + ZENTROLO_VERSION;
// The SCPI standard the commands follow (SYST:VERS?).
constexpr const char* kScpiVersion = "1999.0";
// Limits and expected values are frequencies up to this.
constexpr double kMostHz = kLimitMostHz;
constexpr double kLongestGateS = 1000;

// ---- parameters ----

enum class Unit { None, Seconds, Hertz };

// A number's range and its named values (MINimum, MAXimum, DEFault).
struct NumberRule {
  Unit unit = Unit::None;
  double min = 0;
  double max = 0;
  double def = 0;
};

bool WordIs(const std::string& word, const char* long_form, size_t short_length) {
  const size_t n = std::strlen(long_form);
  return word.size() >= short_length && word.size() <= n && std::strncmp(word.c_str(), long_form, word.size()) == 0 &&
         (word.size() == short_length || word.size() == n);
}

// A suffix unit's factor: S, MS, US, NS for times; HZ, KHZ, MHZ (mega, as
// SCPI reads it for hertz), GHZ for frequencies.
bool UnitFactor(Unit unit, const std::string& suffix, double* factor) {
  struct Suffix {
    Unit unit;
    const char* text;
    double factor;
  };
  static constexpr Suffix kSuffixes[] = {
      {Unit::Seconds, "S", 1},   {Unit::Seconds, "MS", 1e-3}, {Unit::Seconds, "US", 1e-6}, {Unit::Seconds, "NS", 1e-9},
      {Unit::Hertz, "HZ", 1},    {Unit::Hertz, "KHZ", 1e3},   {Unit::Hertz, "MHZ", 1e6},   {Unit::Hertz, "GHZ", 1e9},
  };
  *factor = 1;
  if (suffix.empty()) return true;
  for (const Suffix& s : kSuffixes)
    if (s.unit == unit && suffix == s.text) {
      *factor = s.factor;
      return true;
    }
  return false;
}

bool ParamCount(ScpiCall& call, size_t least, size_t most) {
  const size_t n = call.unit.params.size();
  if (n < least) ScpiError(call.client, kScpiMissingParameter);
  if (n > most) ScpiError(call.client, kScpiParameterNotAllowed);
  return n >= least && n <= most;
}

bool NumberParam(ScpiCall& call, size_t i, const NumberRule& rule, double* value) {
  const ScpiParam& p = call.unit.params[i];
  if (p.kind == ScpiParamKind::Word) {
    if (WordIs(p.text, "MINIMUM", 3)) *value = rule.min;
    else if (WordIs(p.text, "MAXIMUM", 3)) *value = rule.max;
    else if (WordIs(p.text, "DEFAULT", 3)) *value = rule.def;
    else {
      ScpiError(call.client, kScpiIllegalParameterValue);
      return false;
    }
    return true;
  }
  if (p.kind != ScpiParamKind::Number) {
    ScpiError(call.client, kScpiDataTypeError);
    return false;
  }
  double factor = 1;
  if (!UnitFactor(rule.unit, p.unit, &factor)) {
    ScpiError(call.client, rule.unit == Unit::None ? kScpiSuffixNotAllowed : kScpiInvalidSuffix);
    return false;
  }
  *value = p.number * factor;
  if (!(*value >= rule.min && *value <= rule.max)) {
    ScpiError(call.client, kScpiDataOutOfRange);
    return false;
  }
  return true;
}

bool CountParam(ScpiCall& call, size_t i, double most, size_t* count) {
  double value = 0;
  if (!NumberParam(call, i, NumberRule{Unit::None, 1, most, most}, &value)) return false;
  *count = static_cast<size_t>(std::llround(value));
  return true;
}

// ON, OFF, or a number (0 is off, any other is on).
bool BoolParam(ScpiCall& call, size_t i, bool* on) {
  const ScpiParam& p = call.unit.params[i];
  if (p.kind == ScpiParamKind::Word && (p.text == "ON" || p.text == "OFF")) {
    *on = p.text == "ON";
    return true;
  }
  if (p.kind == ScpiParamKind::Number && p.unit.empty()) {
    *on = std::llround(p.number) != 0;
    return true;
  }
  ScpiError(call.client, p.kind == ScpiParamKind::Number ? kScpiSuffixNotAllowed : kScpiIllegalParameterValue);
  return false;
}

// MEAS:FREQ? and CONF:FREQ take an expected value and a resolution, as a
// bench counter's do, and the one channel (@1); the gate is set with
// SENS:FREQ:GATE:TIME, so both values are checked and go no further.
bool MeasureParams(ScpiCall& call) {
  size_t numbers = call.unit.params.size();
  if (numbers > 0 && call.unit.params.back().kind == ScpiParamKind::Channels) {
    const std::string& channels = call.unit.params.back().text;
    if (channels != "1") {
      ScpiError(call.client, kScpiIllegalParameterValue);
      return false;
    }
    numbers -= 1;
  }
  if (numbers > 2) {
    ScpiError(call.client, kScpiParameterNotAllowed);
    return false;
  }
  const NumberRule rule{Unit::Hertz, 0, kMostHz, 0};
  double value = 0;
  for (size_t i = 0; i < numbers; ++i)
    if (!NumberParam(call, i, rule, &value)) return false;
  return true;
}

std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"') out += '"';
    out += *c;
  }
  return out + "\"";
}

// ---- readings ----

void StartReading(ScpiCall& call) {
  ScpiClient& c = *call.client;
  c.trigger = LinkRequest(call.instrument->link, false, 0);
  c.trigger_taken = false;
  c.trigger_done = false;
}

// READ? and MEAS:FREQ?: a reading started, answered when its gate ends.
ScpiOutcome ReadAfterStart(ScpiCall& call) {
  ScpiClient& c = *call.client;
  if (c.phase == 1) {
    StartReading(call);
    c.phase = 2;
  }
  if (!c.trigger_done) return ScpiOutcome::Wait;
  ScpiAnswer(call.client, ScpiNumber(c.trigger_hz));
  return ScpiOutcome::Done;
}

ScpiOutcome Measure(ScpiCall& call) {
  if (call.client->phase == 1 && !MeasureParams(call)) return ScpiOutcome::Done;
  return ReadAfterStart(call);
}

ScpiOutcome Configure(ScpiCall& call) {
  MeasureParams(call);
  return ScpiOutcome::Done;
}

ScpiOutcome Read(ScpiCall& call) {
  if (call.client->phase == 1 && !ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  return ReadAfterStart(call);
}

ScpiOutcome Initiate(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) StartReading(call);
  return ScpiOutcome::Done;
}

ScpiOutcome Abort(ScpiCall& call) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  call.client->trigger = 0;
  call.client->trigger_done = false;
  return ScpiOutcome::Done;
}

// The reading INIT started, once it is in; without one, the newest full
// gate (the first, when none has ended yet).
ScpiOutcome Fetch(ScpiCall& call) {
  const ScpiClient& c = *call.client;
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  if (c.trigger != 0) {
    if (!c.trigger_done) return ScpiOutcome::Wait;
    ScpiAnswer(call.client, ScpiNumber(c.trigger_hz));
    return ScpiOutcome::Done;
  }
  if (!call.instrument->has_full) return ScpiOutcome::Wait;
  ScpiAnswer(call.client, ScpiNumber(ScpiReadingHz(call.instrument->newest_full)));
  return ScpiOutcome::Done;
}

std::string Joined(const std::vector<double>& readings) {
  std::string out;
  for (double hz : readings) {
    if (!out.empty()) out += ',';
    out += ScpiNumber(hz);
  }
  return out;
}

std::vector<double> TakeReadings(ScpiInstrument* in, size_t n) {
  in->buffer_overflowed = false;
  return ReadingBufferTake(&in->buffer, n);
}

ScpiOutcome DataRemove(ScpiCall& call) {
  ScpiInstrument* in = call.instrument;
  size_t n = 0;
  if (!ParamCount(call, 1, 2) || !CountParam(call, 0, static_cast<double>(in->buffer.ring.size()), &n))
    return ScpiOutcome::Done;
  bool wait = false;
  if (call.unit.params.size() == 2) {
    const ScpiParam& p = call.unit.params[1];
    wait = p.kind == ScpiParamKind::Word && p.text == "WAIT";
    if (!wait) {
      ScpiError(call.client, kScpiIllegalParameterValue);
      return ScpiOutcome::Done;
    }
  }
  if (in->buffer.count < n) {
    if (wait) return ScpiOutcome::Wait;
    ScpiError(call.client, kScpiDataOutOfRange);
    return ScpiOutcome::Done;
  }
  ScpiAnswer(call.client, Joined(TakeReadings(in, n)));
  return ScpiOutcome::Done;
}

// R? [MAX]: up to MAX readings taken out, as an IEEE 488.2 definite-length
// block: '#', the count of length digits, the length, the readings.
ScpiOutcome ReadAndRemove(ScpiCall& call) {
  ScpiInstrument* in = call.instrument;
  size_t n = in->buffer.ring.size();
  if (!ParamCount(call, 0, 1)) return ScpiOutcome::Done;
  if (call.unit.params.size() == 1 && !CountParam(call, 0, static_cast<double>(in->buffer.ring.size()), &n))
    return ScpiOutcome::Done;
  const std::string data = Joined(TakeReadings(in, n));
  const std::string length = std::to_string(data.size());
  ScpiAnswer(call.client, "#" + std::to_string(length.size()) + length + data);
  return ScpiOutcome::Done;
}

ScpiOutcome DataLast(ScpiCall& call) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  const ReadingBuffer& b = call.instrument->buffer;
  ScpiAnswer(call.client, ScpiNumber(b.count > 0 ? ReadingBufferNewest(b) : kScpiNotANumber));
  return ScpiOutcome::Done;
}

ScpiOutcome DataPoints(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, std::to_string(call.instrument->buffer.count));
  return ScpiOutcome::Done;
}

// ---- the gate ----

double TicksToSeconds(int ticks) { return ticks * static_cast<double>(kTickDivisor) / pc::kPitInputHz; }

double StepGateSeconds(const ScpiInstrument& in, int step) { return TicksToSeconds(in.step_gate_ticks[step]); }

NumberRule GateRule(const ScpiInstrument& in) {
  NumberRule rule{Unit::Seconds, StepGateSeconds(in, 0), StepGateSeconds(in, 0), StepGateSeconds(in, 0)};
  for (int step = 0; step < kCounterSteps; ++step) {
    rule.min = std::min(rule.min, StepGateSeconds(in, step));
    rule.max = std::max(rule.max, StepGateSeconds(in, step));
  }
  return rule;
}

int NearestStep(const ScpiInstrument& in, double seconds) {
  int best = 0;
  for (int step = 1; step < kCounterSteps; ++step)
    if (std::fabs(StepGateSeconds(in, step) - seconds) < std::fabs(StepGateSeconds(in, best) - seconds)) best = step;
  return best;
}

// The step whose gate is nearest: the counter's space bar is pressed until
// it is there (one press per cycle), and the line goes on once it is.
ScpiOutcome SetGateTime(ScpiCall& call) {
  ScpiInstrument* in = call.instrument;
  ScpiClient& c = *call.client;
  if (c.phase == 1) {
    if (!in->facts) return ScpiOutcome::Wait;
    double seconds = 0;
    NumberRule rule = GateRule(*in);
    const NumberRule accepted{Unit::Seconds, 0, kLongestGateS, rule.def};
    if (!ParamCount(call, 1, 1)) return ScpiOutcome::Done;
    const ScpiParam& p = call.unit.params[0];
    if (!NumberParam(call, 0, p.kind == ScpiParamKind::Word ? rule : accepted, &seconds)) return ScpiOutcome::Done;
    if (seconds <= 0) {
      ScpiError(call.client, kScpiDataOutOfRange);
      return ScpiOutcome::Done;
    }
    const int step = NearestStep(*in, seconds);
    if (step == in->step && in->step_done >= in->step_request) return ScpiOutcome::Done;
    c.step_request = in->step_request = LinkRequest(in->link, true, step);
    c.phase = 2;
  }
  return in->step_done >= c.step_request ? ScpiOutcome::Done : ScpiOutcome::Wait;
}

ScpiOutcome GateTime(ScpiCall& call) {
  const ScpiInstrument& in = *call.instrument;
  if (!ParamCount(call, 0, 1)) return ScpiOutcome::Done;
  if (!in.facts) return ScpiOutcome::Wait;
  double seconds = TicksToSeconds(in.gate_ticks);
  if (call.unit.params.size() == 1) {
    const ScpiParam& p = call.unit.params[0];
    if (p.kind != ScpiParamKind::Word || p.text == "DEF" || p.text == "DEFAULT") {
      ScpiError(call.client, kScpiIllegalParameterValue);
      return ScpiOutcome::Done;
    }
    if (!NumberParam(call, 0, GateRule(in), &seconds)) return ScpiOutcome::Done;
  }
  ScpiAnswer(call.client, ScpiNumber(seconds));
  return ScpiOutcome::Done;
}

// ---- the counter's own figures, of its newest full gate ----

template <typename Answer>
ScpiOutcome NewestFigure(ScpiCall& call, Answer answer) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  if (!call.instrument->has_full) return ScpiOutcome::Wait;
  ScpiAnswer(call.client, answer(call.instrument->newest_full));
  return ScpiOutcome::Done;
}

std::string Figure(bool known, double value) { return ScpiNumber(known ? value : kScpiNotANumber); }

ScpiOutcome GateQuality(ScpiCall& call) {
  return NewestFigure(call, [](const ReadingSnapshot& r) { return Quoted(GateWordText(r.quality)); });
}
ScpiOutcome ReferenceHz(ScpiCall& call) {
  return NewestFigure(call, [](const ReadingSnapshot& r) { return Figure(r.has_reference, r.reference_hz); });
}
ScpiOutcome ClockErrorPpm(ScpiCall& call) {
  return NewestFigure(call, [](const ReadingSnapshot& r) { return Figure(r.has_reference, r.clock_ppm); });
}
ScpiOutcome LevelDbfs(ScpiCall& call) {
  return NewestFigure(call, [](const ReadingSnapshot& r) { return Figure(r.has_level, r.level_dbfs); });
}
ScpiOutcome SnrDb(ScpiCall& call) {
  return NewestFigure(call, [](const ReadingSnapshot& r) { return Figure(r.has_level, r.snr_db); });
}
ScpiOutcome InputName(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, Quoted(call.instrument->setup.input.c_str()));
  return ScpiOutcome::Done;
}

// ---- statistics ----

ScpiOutcome SetStatistics(ScpiCall& call) {
  bool on = false;
  if (!ParamCount(call, 1, 1) || !BoolParam(call, 0, &on)) return ScpiOutcome::Done;
  ScpiInstrument* in = call.instrument;
  if (on && !in->statistics_on) StatisticsGap(&in->statistics);
  in->statistics_on = on;
  return ScpiOutcome::Done;
}

ScpiOutcome Statistics(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, call.instrument->statistics_on ? "1" : "0");
  return ScpiOutcome::Done;
}

ScpiOutcome ClearStatistics(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) StatisticsClear(&call.instrument->statistics);
  return ScpiOutcome::Done;
}

template <typename Answer>
ScpiOutcome StatisticsFigure(ScpiCall& call, Answer answer) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  const StabilitySummary s = StatisticsResult(call.instrument->statistics);
  ScpiAnswer(call.client, answer(s));
  return ScpiOutcome::Done;
}

std::string Counted(const StabilitySummary& s, double value) { return Figure(s.gates > 0, value); }

ScpiOutcome AllStatistics(ScpiCall& call) {
  return StatisticsFigure(call, [](const StabilitySummary& s) {
    return Counted(s, s.mean_hz) + "," + Counted(s, s.sd_hz) + "," + Counted(s, s.min_hz) + "," + Counted(s, s.max_hz);
  });
}
ScpiOutcome Mean(ScpiCall& call) {
  return StatisticsFigure(call, [](const StabilitySummary& s) { return Counted(s, s.mean_hz); });
}
ScpiOutcome Deviation(ScpiCall& call) {
  return StatisticsFigure(call, [](const StabilitySummary& s) { return Counted(s, s.sd_hz); });
}
ScpiOutcome Minimum(ScpiCall& call) {
  return StatisticsFigure(call, [](const StabilitySummary& s) { return Counted(s, s.min_hz); });
}
ScpiOutcome Maximum(ScpiCall& call) {
  return StatisticsFigure(call, [](const StabilitySummary& s) { return Counted(s, s.max_hz); });
}
// The overlapping Allan deviation at one gate's spacing, in Hz, once a run
// of four gates or more is in.
ScpiOutcome AllanDeviation(ScpiCall& call) {
  return StatisticsFigure(
      call, [](const StabilitySummary& s) { return Figure(!s.allan.empty(), s.allan.empty() ? 0 : s.allan[0].adev_hz); });
}
ScpiOutcome StatisticsCount(ScpiCall& call) {
  return StatisticsFigure(call, [](const StabilitySummary& s) { return std::to_string(s.gates); });
}

// ---- limits ----

// A new band goes to the counter at once: the next reading is tested by it.
void PublishLimits(ScpiInstrument* in, const LimitBand& band) {
  in->limits = band;
  RequestLimits(band);
}

ScpiOutcome SetLimit(ScpiCall& call, bool upper) {
  ScpiInstrument* in = call.instrument;
  double hz = 0;
  const NumberRule rule{Unit::Hertz, 0, kMostHz, upper ? kMostHz : 0};
  if (!ParamCount(call, 1, 1) || !NumberParam(call, 0, rule, &hz)) return ScpiOutcome::Done;
  LimitBand band = in->limits;
  (upper ? band.high_hz : band.low_hz) = hz;
  if (band.low_hz > band.high_hz) {
    ScpiError(call.client, kScpiSettingsConflict);
    return ScpiOutcome::Done;
  }
  PublishLimits(in, band);
  return ScpiOutcome::Done;
}

ScpiOutcome SetLower(ScpiCall& call) { return SetLimit(call, false); }
ScpiOutcome SetUpper(ScpiCall& call) { return SetLimit(call, true); }
ScpiOutcome Lower(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, ScpiNumber(call.instrument->limits.low_hz));
  return ScpiOutcome::Done;
}
ScpiOutcome Upper(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, ScpiNumber(call.instrument->limits.high_hz));
  return ScpiOutcome::Done;
}
ScpiOutcome SetLimitState(ScpiCall& call) {
  bool on = false;
  if (!ParamCount(call, 1, 1) || !BoolParam(call, 0, &on)) return ScpiOutcome::Done;
  LimitBand band = call.instrument->limits;
  band.on = on;
  PublishLimits(call.instrument, band);
  return ScpiOutcome::Done;
}
ScpiOutcome LimitState(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, call.instrument->limits.on ? "1" : "0");
  return ScpiOutcome::Done;
}

// ---- status ----

ScpiOutcome QuestionableCondition(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, std::to_string(call.instrument->questionable.condition));
  return ScpiOutcome::Done;
}
ScpiOutcome QuestionableEvent(ScpiCall& call) {
  if (ParamCount(call, 0, 0))
    ScpiAnswer(call.client, std::to_string(QuestionableTakeEvent(&call.instrument->questionable)));
  return ScpiOutcome::Done;
}
ScpiOutcome SetQuestionableEnable(ScpiCall& call) {
  double mask = 0;
  if (ParamCount(call, 1, 1) && NumberParam(call, 0, NumberRule{Unit::None, 0, 65535, 0}, &mask))
    call.instrument->questionable.enable = static_cast<uint16_t>(std::llround(mask));
  return ScpiOutcome::Done;
}
ScpiOutcome QuestionableEnable(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, std::to_string(call.instrument->questionable.enable));
  return ScpiOutcome::Done;
}
ScpiOutcome StatusPreset(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) call.instrument->questionable.enable = 0;
  return ScpiOutcome::Done;
}

// ---- common and system ----

ScpiOutcome Identify(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, kIdentity);
  return ScpiOutcome::Done;
}

// The server's settings as the run began: the buffer emptied, the
// statistics cleared and on, the limits those of --limits. The gate stays
// as the counter has it.
ScpiOutcome Reset(ScpiCall& call) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  ScpiInstrument* in = call.instrument;
  ReadingBufferClear(&in->buffer);
  in->buffer_overflowed = false;
  StatisticsClear(&in->statistics);
  in->statistics_on = true;
  PublishLimits(in, in->setup.limits);
  ScpiClient& c = *call.client;
  c.trigger = 0;
  c.trigger_done = false;
  return ScpiOutcome::Done;
}

ScpiOutcome Clear(ScpiCall& call) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  call.client->errors.errors.clear();
  call.client->esr = 0;
  call.client->opc_armed = false;
  call.instrument->questionable.event = 0;
  return ScpiOutcome::Done;
}

ScpiOutcome OperationComplete(ScpiCall& call) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  call.client->opc_armed = true;
  ScpiCheckOperations(call.instrument);
  return ScpiOutcome::Done;
}

ScpiOutcome AskOperationComplete(ScpiCall& call) {
  if (call.client->phase == 1 && !ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  if (!ScpiOperationsDone(*call.instrument, *call.client)) return ScpiOutcome::Wait;
  ScpiAnswer(call.client, "1");
  return ScpiOutcome::Done;
}

ScpiOutcome WaitToContinue(ScpiCall& call) {
  if (call.client->phase == 1 && !ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  return ScpiOperationsDone(*call.instrument, *call.client) ? ScpiOutcome::Done : ScpiOutcome::Wait;
}

ScpiOutcome EventStatus(ScpiCall& call) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  ScpiAnswer(call.client, std::to_string(call.client->esr));
  call.client->esr = 0;
  return ScpiOutcome::Done;
}
ScpiOutcome SetEventEnable(ScpiCall& call) {
  double mask = 0;
  if (ParamCount(call, 1, 1) && NumberParam(call, 0, NumberRule{Unit::None, 0, 255, 0}, &mask))
    call.client->ese = static_cast<uint8_t>(std::llround(mask));
  return ScpiOutcome::Done;
}
ScpiOutcome EventEnable(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, std::to_string(call.client->ese));
  return ScpiOutcome::Done;
}
ScpiOutcome StatusByte(ScpiCall& call) {
  if (!ParamCount(call, 0, 0)) return ScpiOutcome::Done;
  const ScpiInstrument& in = *call.instrument;
  const ScpiClient& c = *call.client;
  int stb = 0;
  if (!c.errors.errors.empty()) stb |= kStbErrorQueue;
  if (in.questionable.event & in.questionable.enable) stb |= kStbQuestionable;
  if (c.esr & c.ese) stb |= kStbStandardEvent;
  ScpiAnswer(call.client, std::to_string(stb));
  return ScpiOutcome::Done;
}

ScpiOutcome NextError(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) {
    const std::string error = ScpiPopError(&call.client->errors);
    ScpiAnswer(call.client, error);
  }
  return ScpiOutcome::Done;
}
ScpiOutcome ErrorCount(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, std::to_string(call.client->errors.errors.size()));
  return ScpiOutcome::Done;
}
ScpiOutcome Version(ScpiCall& call) {
  if (ParamCount(call, 0, 0)) ScpiAnswer(call.client, kScpiVersion);
  return ScpiOutcome::Done;
}

struct Row {
  const char* header;
  bool query;
  ScpiHandler run;
};

// Every command, in the order the manual lists them.
constexpr Row kRows[] = {
    {"*IDN", true, Identify},
    {"*RST", false, Reset},
    {"*CLS", false, Clear},
    {"*OPC", false, OperationComplete},
    {"*OPC", true, AskOperationComplete},
    {"*WAI", false, WaitToContinue},
    {"*ESR", true, EventStatus},
    {"*ESE", false, SetEventEnable},
    {"*ESE", true, EventEnable},
    {"*STB", true, StatusByte},
    {"SYSTem:ERRor[:NEXT]", true, NextError},
    {"SYSTem:ERRor:COUNt", true, ErrorCount},
    {"SYSTem:VERSion", true, Version},
    {"SYSTem:INPut", true, InputName},
    {"CONFigure[:SCALar]:FREQuency", false, Configure},
    {"MEASure[:SCALar]:FREQuency", true, Measure},
    {"INITiate[:IMMediate]", false, Initiate},
    {"ABORt", false, Abort},
    {"READ", true, Read},
    {"FETCh", true, Fetch},
    {"DATA:LAST", true, DataLast},
    {"DATA:POINts", true, DataPoints},
    {"DATA:REMove", true, DataRemove},
    {"R", true, ReadAndRemove},
    {"[SENSe:]FREQuency:GATE:TIME", false, SetGateTime},
    {"[SENSe:]FREQuency:GATE:TIME", true, GateTime},
    {"[SENSe:]FREQuency:GATE:QUALity", true, GateQuality},
    {"[SENSe:]FREQuency:REFerence", true, ReferenceHz},
    {"[SENSe:]FREQuency:REFerence:ERRor", true, ClockErrorPpm},
    {"[SENSe:]LEVel", true, LevelDbfs},
    {"[SENSe:]LEVel:SNR", true, SnrDb},
    {"CALCulate:AVERage:STATe", false, SetStatistics},
    {"CALCulate:AVERage:STATe", true, Statistics},
    {"CALCulate:AVERage:ALL", true, AllStatistics},
    {"CALCulate:AVERage:AVERage", true, Mean},
    {"CALCulate:AVERage:SDEViation", true, Deviation},
    {"CALCulate:AVERage:MINimum", true, Minimum},
    {"CALCulate:AVERage:MAXimum", true, Maximum},
    {"CALCulate:AVERage:ADEViation", true, AllanDeviation},
    {"CALCulate:AVERage:COUNt:CURRent", true, StatisticsCount},
    {"CALCulate:AVERage:CLEar[:IMMediate]", false, ClearStatistics},
    {"CALCulate:LIMit:LOWer[:DATA]", false, SetLower},
    {"CALCulate:LIMit:LOWer[:DATA]", true, Lower},
    {"CALCulate:LIMit:UPPer[:DATA]", false, SetUpper},
    {"CALCulate:LIMit:UPPer[:DATA]", true, Upper},
    {"CALCulate:LIMit:STATe", false, SetLimitState},
    {"CALCulate:LIMit:STATe", true, LimitState},
    {"STATus:QUEStionable:CONDition", true, QuestionableCondition},
    {"STATus:QUEStionable[:EVENt]", true, QuestionableEvent},
    {"STATus:QUEStionable:ENABle", false, SetQuestionableEnable},
    {"STATus:QUEStionable:ENABle", true, QuestionableEnable},
    {"STATus:PRESet", false, StatusPreset},
};

}  // namespace

const std::vector<ScpiCommand>& ScpiCommandTable() {
  static const std::vector<ScpiCommand> table = [] {
    std::vector<ScpiCommand> commands;
    for (const Row& row : kRows) commands.push_back({row.header, row.query, row.run, ParseScpiPattern(row.header)});
    return commands;
  }();
  return table;
}

void ScpiError(ScpiClient* client, int error) {
  ScpiPushError(&client->errors, error);
  client->esr |= EsrBitOf(error);
}

void ScpiAnswer(ScpiClient* client, const std::string& text) {
  if (client->answered) client->answers += ';';
  client->answers += text;
  client->answered = true;
}

bool ScpiOperationsDone(const ScpiInstrument& instrument, const ScpiClient& client) {
  return (client.trigger == 0 || client.trigger_done) && instrument.step_done >= client.step_request;
}
