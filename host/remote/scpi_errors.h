// SCPI's error numbers and texts, and the error queue a client reads with
// SYST:ERR?: first in, first out, at most kScpiErrorQueueSize entries; when
// it is full the newest entry becomes -350 "Queue overflow" and later errors
// are lost until the queue is read.
#pragma once
#include <deque>
#include <string>

constexpr int kScpiNoError = 0;
constexpr int kScpiCommandError = -100;
constexpr int kScpiInvalidCharacter = -101;
constexpr int kScpiSyntaxError = -102;
constexpr int kScpiInvalidSeparator = -103;
constexpr int kScpiDataTypeError = -104;
constexpr int kScpiParameterNotAllowed = -108;
constexpr int kScpiMissingParameter = -109;
constexpr int kScpiCommandHeaderError = -110;
constexpr int kScpiMnemonicTooLong = -112;
constexpr int kScpiUndefinedHeader = -113;
constexpr int kScpiHeaderSuffixOutOfRange = -114;
constexpr int kScpiNumericDataError = -120;
constexpr int kScpiInvalidCharacterInNumber = -121;
constexpr int kScpiExponentTooLarge = -123;
constexpr int kScpiTooManyDigits = -124;
constexpr int kScpiInvalidSuffix = -131;
constexpr int kScpiSuffixNotAllowed = -138;
constexpr int kScpiInvalidCharacterData = -141;
constexpr int kScpiCharacterDataTooLong = -144;
constexpr int kScpiInvalidStringData = -151;
constexpr int kScpiStringDataNotAllowed = -158;
constexpr int kScpiExecutionError = -200;
constexpr int kScpiSettingsConflict = -221;
constexpr int kScpiDataOutOfRange = -222;
constexpr int kScpiIllegalParameterValue = -224;
constexpr int kScpiDataStale = -230;
constexpr int kScpiQueueOverflow = -350;
constexpr int kScpiInputBufferOverrun = -363;
constexpr int kScpiQueryInterrupted = -410;

constexpr size_t kScpiErrorQueueSize = 20;

// The standard text of an error number ("Undefined header"); "" for none.
const char* ScpiErrorText(int error);

struct ScpiErrorQueue {
  std::deque<int> errors;
};

void ScpiPushError(ScpiErrorQueue* queue, int error);
// The oldest error as SYST:ERR? answers it (-113,"Undefined header"), taken
// off the queue; 0,"No error" when it is empty.
std::string ScpiPopError(ScpiErrorQueue* queue);
