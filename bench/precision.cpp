// The fitted reading's precision in noise: a 1 kHz tone in white noise at
// 10 dB SNR (tone power over the noise's in the whole band), 48 kHz and
// 16 bits, 40 s of it measured under the virtual clock in this process.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "host/run/session.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 40;
constexpr double kToneHz = 1000;
constexpr double kSnrDb = 10;

// The tone at -12 dBFS and the noise, written in blocks.
bool WriteNoisyTone(const char* path) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (!file) return false;
  const double amplitude = 0.25, noise_sd = amplitude / std::sqrt(2 * std::pow(10.0, kSnrDb / 10));
  std::mt19937 random(29);
  std::normal_distribution<double> normal(0, noise_sd);
  std::vector<float> block(kRate);
  bool ok = true;
  for (int64_t first = 0; ok && first < int64_t{kRate} * kSeconds; first += kRate) {
    for (int i = 0; i < kRate; ++i)
      block[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * std::fmod(kToneHz * (first + i) / kRate, 1.0)) +
                                    normal(random));
    ok = sf_write_float(file, block.data(), kRate) == kRate;
  }
  return sf_close(file) == 0 && ok;
}

// The log's rows, each as column name to text (its fields hold no comma).
std::vector<std::map<std::string, std::string>> LogRows(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> names;
  std::vector<std::map<std::string, std::string>> rows;
  for (bool header = true; std::getline(in, line); header = false) {
    std::stringstream fields(line);
    std::vector<std::string> values;
    for (std::string field; std::getline(fields, field, ',');) values.push_back(field);
    if (header) {
      names = values;
      continue;
    }
    rows.emplace_back();
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) rows.back()[names[i]] = values[i];
  }
  return rows;
}

}  // namespace

PrecisionResult MeasurePrecision() {
  PrecisionResult result;
  EnterDataDirectory();
  if (!WriteNoisyTone("noisy-tone.wav")) return result;
  SessionOptions options;
  options.input = ParseInput("wav:noisy-tone.wav");
  options.clock = pc::ClockKind::Virtual;
  options.run_for_ns = int64_t{kSeconds - 2} * 1'000'000'000;
  options.log_path = "noisy-tone.csv";
  if (RunSession(options) != 0) return result;
  double fit_squares = 0, hires_squares = 0, u_sum = 0;
  for (auto& row : LogRows("noisy-tone.csv")) {
    if (row["view"] != "main" || row["gate"] != "full" || row["fit_hz"].empty() || row["hires_hz"].empty()) continue;
    const double fit = std::stod(row["fit_hz"]), u = std::stod(row["u_hz"]), hires = std::stod(row["hires_hz"]);
    fit_squares += std::pow((fit / kToneHz - 1) * 1e6, 2);
    hires_squares += std::pow((hires / kToneHz - 1) * 1e6, 2);
    u_sum += u / kToneHz * 1e6;
    ++result.gates;
  }
  if (result.gates == 0) return result;
  result.ran = true;
  result.fit_rms_ppm = std::sqrt(fit_squares / result.gates);
  result.hires_rms_ppm = std::sqrt(hires_squares / result.gates);
  result.mean_u_ppm = u_sum / result.gates;
  return result;
}
