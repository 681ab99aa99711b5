#include "host/remote/scpi_errors.h"

namespace {

struct ErrorText {
  int error;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {kScpiNoError, "No error"},
    {kScpiCommandError, "Command error"},
    {kScpiInvalidCharacter, "Invalid character"},
    {kScpiSyntaxError, "Syntax error"},
    {kScpiInvalidSeparator, "Invalid separator"},
    {kScpiDataTypeError, "Data type error"},
    {kScpiParameterNotAllowed, "Parameter not allowed"},
    {kScpiMissingParameter, "Missing parameter"},
    {kScpiCommandHeaderError, "Command header error"},
    {kScpiMnemonicTooLong, "Program mnemonic too long"},
    {kScpiUndefinedHeader, "Undefined header"},
    {kScpiHeaderSuffixOutOfRange, "Header suffix out of range"},
    {kScpiNumericDataError, "Numeric data error"},
    {kScpiInvalidCharacterInNumber, "Invalid character in number"},
    {kScpiExponentTooLarge, "Exponent too large"},
    {kScpiTooManyDigits, "Too many digits"},
    {kScpiInvalidSuffix, "Invalid suffix"},
    {kScpiSuffixNotAllowed, "Suffix not allowed"},
    {kScpiInvalidCharacterData, "Invalid character data"},
    {kScpiCharacterDataTooLong, "Character data too long"},
    {kScpiInvalidStringData, "Invalid string data"},
    {kScpiStringDataNotAllowed, "String data not allowed"},
    {kScpiExecutionError, "Execution error"},
    {kScpiSettingsConflict, "Settings conflict"},
    {kScpiDataOutOfRange, "Data out of range"},
    {kScpiIllegalParameterValue, "Illegal parameter value"},
    {kScpiDataStale, "Data corrupt or stale"},
    {kScpiQueueOverflow, "Queue overflow"},
    {kScpiInputBufferOverrun, "Input buffer overrun"},
    {kScpiQueryInterrupted, "Query INTERRUPTED"},
};

}  // namespace

const char* ScpiErrorText(int error) {
  for (const ErrorText& e : kErrorTexts)
    if (e.error == error) return e.text;
  return "";
}

void ScpiPushError(ScpiErrorQueue* queue, int error) {
  if (queue->errors.size() < kScpiErrorQueueSize) {
    queue->errors.push_back(error);
  } else if (queue->errors.back() != kScpiQueueOverflow) {
    queue->errors.back() = kScpiQueueOverflow;
  }
}

std::string ScpiPopError(ScpiErrorQueue* queue) {
  int error = kScpiNoError;
  if (!queue->errors.empty()) {
    error = queue->errors.front();
    queue->errors.pop_front();
  }
  return std::to_string(error) + ",\"" + ScpiErrorText(error) + "\"";
}
