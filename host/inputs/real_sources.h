// Sources that bring real signals to the HamComm's modem lines.
#pragma once
#include <cstdint>
#include <string>

#include "host/signal/front_end.h"
#include "pc/uart.h"

// What makes DSR from the samples of wav and audio inputs: the sample front
// end (host/signal/front_end.h) or the plain comparator the interface has.
enum class SampleFrontEnd { Pitch, Comparator };
extern SampleFrontEnd FrontEndChoice;

// Which samples of a wav or audio input are read (--channel, --near,
// --reference): set before the source is made.
constexpr int kMixChannels = -1;  // the sum of every channel
struct ToneChoice {
  // 1-based; 0 when none was chosen: a file's first channel, the sound
  // server's own mix of the card's; kMixChannels for the sum.
  int channel = 0;
  std::string channel_name;  // as given: "2", "right", "mix"
  // --near HZ[:WIDTH]: the tone read is the strongest in that band.
  double near_hz = 0;
  double near_width_hz = 0;  // 0: the default width
  // --reference HZ[@N]: a reference tone of exactly HZ, tracked beside the
  // measured one, on channel N (0: the measured tone's).
  double reference_hz = 0;
  int reference_channel = 0;
};
// The reference is in the samples the measured tone is read from.
bool ReferenceInMeasuredSamples(const ToneChoice& tone);
// The measured tone's band and the reference's (pitch front end).
FrontEndBand MeasuredBand(const ToneChoice& tone);
FrontEndBand ReferenceBand(const ToneChoice& tone);
extern ToneChoice SampleTone;
// "channel 2" or "channel right"; "" when none was chosen.
std::string ChannelText(const ToneChoice& tone);
// "reference 1500 Hz" or "reference 1500 Hz on channel 2"; "" without one.
std::string ReferenceText(const ToneChoice& tone);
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

// The virtual clock's cost per port access that the last source made asks
// for; 0 for the clock's default. An audio file asks for FilePortCostNs.
extern int64_t SourcePortCostNs;
// What the paced clock asks of the last source made: how far behind real
// time it may fall before it skips ahead (0: the clock's default), and the
// real time it keeps to (null: the monotonic clock; the capture: its sample
// clock).
extern int64_t SourceLagBoundNs;
extern int64_t (*SourceTimeNs)();
// On the real clock, for a long gap between two status reads: how many
// falling DSR edges in (from, to] the read at to cannot show (two changes
// or more between reads look like one), as the source knows its edges; null
// for a source that cannot tell (host/inputs/stalls.h).
extern int (*SourceFallsLost)(int64_t from_ns, int64_t to_ns);

// Each returns null with *error saying why and what to try when it cannot start.
const pc::LineSource* MakeWavSource(const std::string& path, std::string* error);
// A file's cost per port access: polls a quarter of a sample period apart at
// most (a status read and the tick read), so that one recording counts the
// same at any poll rate well above twice its highest frequency, and the
// edges carry their own times. Between 50 ns and 20 us, so that a tick's
// handler always ends well within a tick.
int64_t FilePortCostNs(int sample_rate);
const pc::LineSource* MakeAudioSource(const std::string& device, std::string* error);
const pc::LineSource* MakeTtySource(const std::string& device, std::string* error);
const pc::LineSource* MakePortSource(std::string* error);
// No --input: the configured COM port's tty, opened when the interface is
// plugged at its base; an empty bus and one warning when that fails.
const pc::LineSource* MakeDefaultSource(std::string* error);
