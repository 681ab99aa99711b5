/*
 * Holds the global settings record and fills it in two layers: a full reset to zero, off or empty,
 * then the start values on top. Fields without a start value, such as the colours and offsets,
 * therefore stay 0.
 */
#include "records/settings.h"

SettingsRecord Settings;

namespace {
// Texts keep room enough that the run never allocates for them.
constexpr size_t kTextRoom = 96;

void ReserveTexts() {
  Settings.ComPortText.reserve(kTextRoom);
  Settings.Unit.reserve(kTextRoom);
  Settings.ConfigNote.reserve(kTextRoom);
  Settings.CommandWord.reserve(kTextRoom);
}
}  // namespace

void ClearSettings() {
  Settings.PortBase = 0;
  Settings.ComPortText.clear();
  Settings.PTTadres = 0;
  Settings.HamcomAddress = 0;
  Settings.Forecolor = 0;
  Settings.Backcolor = 0;
  for (auto& gate : Settings.Calibrations) gate = 0;
  Settings.Scans = 0;
  Settings.PrecisionStep = 0;
  Settings.PrecisionHz = 0;
  Settings.Unit.clear();
  Settings.FastCounting = false;
  Settings.Offset = 0.0f;
  Settings.HzOffset = 0;
  Settings.ScreenMode = 0;
  Settings.ConfigNote.clear();
  Settings.CommandWord.clear();
  // Runs after the clears, so every reset ends with room for 96 characters in each text.
  ReserveTexts();
}

void SetStartValues() {
  ClearSettings();
  Settings.PortBase = Com1Base;
  // Equals the first gate below, so both start at 10000.
  Settings.Scans = 10000;
  const int16_t gates[5] = {10000, 5000, 2000, 1000, 200};
  for (int i = 0; i < 5; ++i) Settings.Calibrations[i] = gates[i];
  Settings.ComPortText = "COM1";
  Settings.Unit = " Hz";
  Settings.PrecisionHz = 1;
  Settings.PrecisionStep = 0;
  Settings.ScreenMode = 1;
}
