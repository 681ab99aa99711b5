// Sources that bring real signals to the HamComm's modem lines.
#pragma once
#include <string>

#include "pc/uart.h"

// What makes DSR from the samples of wav and audio inputs: the sample front
// end (host/front_end.h) or the plain comparator the interface has.
enum class SampleFrontEnd { Pitch, Comparator };
extern SampleFrontEnd FrontEndChoice;

// Each returns null with *error saying why and what to try when it cannot start.
const pc::LineSource* MakeWavSource(const std::string& path, std::string* error);
const pc::LineSource* MakeAudioSource(const std::string& device, std::string* error);
const pc::LineSource* MakeTtySource(const std::string& device, std::string* error);
const pc::LineSource* MakePortSource(std::string* error);
// No --input: the configured COM port's tty, opened when the interface is
// plugged at its base; an empty bus and one warning when that fails.
const pc::LineSource* MakeDefaultSource(std::string* error);
