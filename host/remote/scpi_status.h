// The status registers a client reads: the questionable data register
// (condition and event) with the bits a counter's limit test sets, the
// standard event status register, and the status byte that sums them up.
#pragma once
#include <cstdint>

// Questionable data register bits:
//   bit 5   FREQuency: the gate's word was not ok (the reading is in doubt)
//   bit 11  the reading was below the lower limit
//   bit 12  the reading was above the upper limit
constexpr uint16_t kQuesGateWord = 1u << 5;
constexpr uint16_t kQuesLowerLimit = 1u << 11;
constexpr uint16_t kQuesUpperLimit = 1u << 12;

// The condition holds what the newest reading shows; each reading sets its
// bits in the event register too, where they stay until the register is
// read or cleared (*CLS).
struct ScpiQuestionable {
  uint16_t condition = 0;
  uint16_t event = 0;
  uint16_t enable = 0;
};

inline void QuestionableReading(ScpiQuestionable* q, uint16_t condition) {
  q->condition = condition;
  q->event |= condition;
}

inline uint16_t QuestionableTakeEvent(ScpiQuestionable* q) {
  const uint16_t event = q->event;
  q->event = 0;
  return event;
}

// Standard event status register bits (*ESR?):
//   bit 0 operation complete (*OPC), 2 query error, 3 device-dependent
//   error, 4 execution error, 5 command error
constexpr uint8_t kEsrOperationComplete = 1u << 0;
constexpr uint8_t kEsrQueryError = 1u << 2;
constexpr uint8_t kEsrDeviceError = 1u << 3;
constexpr uint8_t kEsrExecutionError = 1u << 4;
constexpr uint8_t kEsrCommandError = 1u << 5;

// The class of an error number: -1xx command, -2xx execution, -3xx device,
// -4xx query.
inline uint8_t EsrBitOf(int error) {
  if (error <= -100 && error > -200) return kEsrCommandError;
  if (error <= -200 && error > -300) return kEsrExecutionError;
  if (error <= -300 && error > -400) return kEsrDeviceError;
  if (error <= -400 && error > -500) return kEsrQueryError;
  return 0;
}

// Status byte bits (*STB?):
//   bit 2 the error queue is not empty, 3 a questionable event that is
//   enabled, 5 a standard event that is enabled (*ESE)
constexpr uint8_t kStbErrorQueue = 1u << 2;
constexpr uint8_t kStbQuestionable = 1u << 3;
constexpr uint8_t kStbStandardEvent = 1u << 5;
