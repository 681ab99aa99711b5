// The one record of configured and run-wide values.
#pragma once
#include <cstdint>
#include <string>

constexpr uint16_t Com1Base = 0x3F8;
constexpr uint16_t Com2Base = 0x2F8;

struct SettingsRecord {
  uint16_t PortBase;
  std::string ComPortText;
  uint16_t PTTadres;
  uint16_t HamcomAddress;
  int16_t Forecolor;
  int16_t Backcolor;
  int16_t Calibrations[5];
  int16_t Scans;
  int16_t PrecisionStep;
  int16_t PrecisionHz;
  std::string Unit;
  bool FastCounting;
  float Offset;
  int16_t HzOffset;
  int16_t ScreenMode;
  std::string ConfigNote;
  std::string CommandWord;
};
extern SettingsRecord Settings;

// The start values that the configuration reader begins from.
void SetStartValues();
// Every field 0, off or empty text (the reset of the exit keywords).
void ClearSettings();
