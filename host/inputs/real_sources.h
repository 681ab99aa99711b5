// Sources that bring real signals to the HamComm's modem lines.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/inputs/sources.h"
#include "host/signal/front_end.h"

// The reference is in the samples the measured tone is read from.
bool ReferenceInMeasuredSamples(const ToneChoice& tone);
// The measured tone's band and the reference's (pitch front end).
FrontEndBand MeasuredBand(const ToneChoice& tone);
FrontEndBand ReferenceBand(const ToneChoice& tone);
// The channels the choice needs: the highest it names (1 without one).
int ChannelsNeeded(const ToneChoice& tone);
// "" when an input of `channels` channels has the chosen one, else what to
// say after the input's name: "has 1 channel; --channel 2 ...".
std::string ChannelProblem(int channels, const ToneChoice& tone);
// The level (peak, dBFS) and the SNR (dB) of a tone's and its band's noise
// power summed over spans of `weight`; false without a tone.
bool LevelOf(double tone_power, double noise_power, double weight, double* level_dbfs, double* snr_db);
// The chosen channel (0: the first) of `frames` interleaved frames into out.
void TakeChannel(const float* interleaved, size_t frames, int channels, int channel, float* out);

// Each returns null with *error saying why and what to try when it cannot start.
std::unique_ptr<Input> MakeWavSource(const std::string& path, const InputOptions& options, std::string* error);
// A file's cost per port access: polls a quarter of a sample period apart at
// most (a status read and the tick read), so that one recording counts the
// same at any poll rate well above twice its highest frequency, and the
// edges carry their own times. Between 50 ns and 20 us, so that a tick's
// handler always ends well within a tick.
int64_t FilePortCostNs(int sample_rate);
std::unique_ptr<Input> MakeAudioSource(const std::string& device, const InputOptions& options, std::string* error);
// A serial port's and port I/O's system calls: `system`, or Linux's own
// where it is null.
std::unique_ptr<Input> MakeTtySource(const std::string& device, const TtyOps* system, std::string* error);
std::unique_ptr<Input> MakePortSource(const PortIoOps* system, std::string* error);
// No --input: the configured COM port's tty, opened when the interface is
// plugged at its base; an empty bus and one warning when that fails.
std::unique_ptr<Input> MakeDefaultSource(const TtyOps* system);
