// zentrolo_bench: the cost table of the hot pieces (Google Benchmark), then
// the figures of the counter, each against its goal, and last one line per
// figure: "figure NAME VALUE".
//
//   --figures=gate,virtual,scope,wav,file,recordings,precision,plot,alloc,cpu,scpi,card   the figure groups to measure (all)
//   --benchmark_filter=^$                     no cost table
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace {

std::string figure_groups = "gate,virtual,scope,wav,file,recordings,precision,plot,alloc,cpu,scpi,card";

bool Wanted(const char* group) { return figure_groups.find(group) != std::string::npos; }

// Takes out this program's own options; the rest go to Google Benchmark.
void TakeOwnOptions(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* prefix = "--figures=";
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
      figure_groups = argv[i] + std::strlen(prefix);
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
}

Figure AtLeast(const char* name, double value, double goal) {
  return Figure{name, value, ">= " + std::to_string(goal).substr(0, 4), value >= goal};
}
Figure AtMost(const char* name, double value, double goal) {
  return Figure{name, value, "<= " + std::to_string(goal).substr(0, 4), value <= goal};
}
Figure Below(const char* name, double value, double goal) {
  return Figure{name, value, "< " + std::to_string(goal).substr(0, 4), value < goal};
}
Figure NoGoal(const char* name, double value) { return Figure{name, value, "", true}; }

void MeasureFileFigures(std::vector<Figure>* figures) {
  const double nan = std::nan("");
  FileResult f = MeasureFiles();
  if (!f.ran) std::printf("recordings: the program could not measure the file; not measured\n");
  if (f.ran) {
    std::printf("recording 60 s 44.1 kHz: zentrolo %.3f s, %.1f MB, %d full gates; ", f.wall_s, f.rss_mb_60s,
                f.full_gates);
    if (f.peer_ran)
      std::printf("aubiopitch %.3f s, %.1f MB (medians of %d interleaved runs)\n", f.peer_wall_s, f.peer_rss_mb, 5);
    else
      std::printf("aubiopitch not installed (apt-get install aubio-tools)\n");
  }
  if (f.long_ran)
    std::printf("recording 1 h 48 kHz, 15 kHz tone: peak %.1f MB, first reading after %.2f s, whole run %.1f s\n",
                f.long_peak_rss_mb, f.long_first_row_s, f.long_wall_s);
  figures->push_back(NoGoal("file_speed_vs_realtime", f.ran ? f.speed_vs_realtime : nan));
  figures->push_back(AtMost("file_time_vs_aubiopitch", f.peer_ran ? f.time_vs_peer : nan, 1));
  figures->push_back(AtMost("file_hires_error_ppm", f.ran ? f.hires_error_ppm : nan, 100));
  figures->push_back(Below("file_peak_rss_mb", f.long_ran ? f.long_peak_rss_mb : nan, 50));
  figures->push_back(NoGoal("file_first_reading_s", f.long_ran ? f.long_first_row_s : nan));
  figures->push_back(NoGoal("aubiopitch_wall_s", f.peer_ran ? f.peer_wall_s : nan));
}

void MeasureCardFigures(std::vector<Figure>* figures) {
  const CardClockSimulation c = SimulateCardClock();
  std::printf("card clock, 37 ppm fast, simulated: after 1 min %+.3f ± %.3f ppm off the truth, 5 min %+.3f ± %.3f, "
              "30 min %+.3f ± %.3f\n",
              c.error_ppm[0], c.u_ppm[0], c.error_ppm[1], c.u_ppm[1], c.error_ppm[2], c.u_ppm[2]);
  figures->push_back(NoGoal("card_u_ppm_1min", c.u_ppm[0]));
  figures->push_back(NoGoal("card_u_ppm_5min", c.u_ppm[1]));
  figures->push_back(NoGoal("card_u_ppm_30min", c.u_ppm[2]));
  figures->push_back(AtMost("card_error_ppm_5min", std::fabs(c.error_ppm[1]), 0.1));
}

std::string LoadAverage() {
  char text[64] = "?";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
    std::fclose(f);
  }
  std::string load = text;
  return load.substr(0, load.find(' '));
}

std::string RecordingName(const RecordingTimes& t) {
  char name[64];
  if (t.rate % 1000 == 0)
    std::snprintf(name, sizeof name, "%dk_%dmin", t.rate / 1000, t.minutes);
  else
    std::snprintf(name, sizeof name, "%dk%d_%dmin", t.rate / 1000, t.rate % 1000 / 100, t.minutes);
  return name;
}

// Side by side, each file's medians; the figures per file, the 8 kHz one
// with its own goal, the peak memory at 192 kHz, and files per second.
void MeasureRecordingFigures(std::vector<Figure>* figures) {
  const double nan = std::nan("");
  const std::string load_before = LoadAverage();
  const RecordingsResult r = MeasureRecordings();
  std::printf("recordings, 1 kHz at -6 dBFS, each program alone in turn (load average %s before, %s after):\n",
              load_before.c_str(), LoadAverage().c_str());
  std::printf("  %-12s %10s %12s %8s %9s %7s\n", "file", "zentrolo", "aubiopitch", "ratio", "peak MB", "rounds");
  double peak_192k = nan;
  for (const RecordingTimes& t : r.files) {
    const std::string name = RecordingName(t);
    const double ratio = t.ran && t.peer_ran ? t.wall_s / t.peer_wall_s : nan;
    std::printf("  %-12s %9.3fs %11.3fs %8.3f %9.1f %7d\n", name.c_str(), t.ran ? t.wall_s : nan,
                t.peer_ran ? t.peer_wall_s : nan, ratio, t.ran ? t.peak_rss_mb : nan, t.rounds);
    const std::string figure = "recording_vs_aubiopitch_" + name;
    figures->push_back(t.rate == 8000 ? AtMost(figure.c_str(), ratio, 0.7) : AtMost(figure.c_str(), ratio, 0.25));
    if (t.rate == 192000 && t.ran) peak_192k = std::isnan(peak_192k) ? t.peak_rss_mb : std::max(peak_192k, t.peak_rss_mb);
  }
  figures->push_back(Below("recording_peak_rss_mb_192k", peak_192k, 50));
  if (r.many_ran)
    std::printf("%d recordings of 10 s at 44.1 kHz, xargs -P %d: zentrolo %.0f files/s, aubiopitch %.0f files/s "
                "(medians of 3)\n", r.many, r.at_once, r.files_per_s, r.many_peer_ran ? r.peer_files_per_s : nan);
  figures->push_back(NoGoal("many_files_per_s", r.many_ran ? r.files_per_s : nan));
  figures->push_back(NoGoal("many_files_per_s_aubiopitch", r.many_peer_ran ? r.peer_files_per_s : nan));
  figures->push_back(AtLeast("many_files_vs_aubiopitch",
                             r.many_ran && r.many_peer_ran ? r.files_per_s / r.peer_files_per_s : nan, 1.5));
}

void MeasureCpuFigures(std::vector<Figure>* figures) {
  CpuShareResult c = MeasureCpuShares();
  std::printf("cost in real time (user+system over wall, 10 s of a 1 kHz tone): file %.4f paced, %.4f real; "
              "capture %.4f paced, %.4f real\n",
              c.file_paced, c.file_real, c.capture_paced, c.capture_real);
  std::printf("busy PC (a busy process on every core), %d full gates: paced %.3f right, %.3f right or marked; "
              "real %.3f right, %.3f right or marked\n",
              c.busy_full_gates, c.busy_paced_right, c.busy_paced_right_or_marked, c.busy_real_right,
              c.busy_real_right_or_marked);
  figures->push_back(Below("idle_file_cpu_share_paced", c.file_paced, 0.05));
  figures->push_back(NoGoal("idle_file_cpu_share_real", c.file_real));
  figures->push_back(Below("idle_capture_cpu_share_paced", c.capture_paced, 0.05));
  figures->push_back(NoGoal("idle_capture_cpu_share_real", c.capture_real));
  figures->push_back(Figure{"busy_file_right_or_marked", c.busy_paced_right_or_marked, "== 1",
                            c.busy_paced_right_or_marked == 1});
  figures->push_back(NoGoal("busy_file_right_paced", c.busy_paced_right));
  figures->push_back(NoGoal("busy_file_right_real", c.busy_real_right));
  figures->push_back(NoGoal("busy_file_right_or_marked_real", c.busy_real_right_or_marked));
}

void MeasureFigures(std::vector<Figure>* figures) {
  if (Wanted("gate")) {
    GateLoopResult gate = MeasureGateLoop();
    std::printf("gate loop: %.0f polls/s, bare loop: %.0f polls/s (medians of interleaved rounds)\n",
                gate.gate_polls_per_s, gate.bare_polls_per_s);
    figures->push_back(AtLeast("gate_loop_ratio", gate.ratio, 0.5));
    figures->push_back(NoGoal("gate_polls_per_s", gate.gate_polls_per_s));
  }
  if (Wanted("virtual")) figures->push_back(AtLeast("virtual_speed", MeasureVirtualSpeed(), 20));
  if (Wanted("scope")) {
    ScopeResult scope = MeasureScopeOverhead();
    if (scope.ran)
      std::printf("scope chart: %d cycles, window on SDL's %s video driver\n", scope.cycles, scope.driver.c_str());
    else
      std::printf("scope chart: no SDL video driver could open a window; not measured\n");
    double nan = std::nan("");
    figures->push_back(AtMost("scope_cycle_overhead_ms_median", scope.ran ? scope.median_ms : nan, 0.2));
    figures->push_back(Below("scope_cycle_overhead_ms_max", scope.ran ? scope.max_ms : nan, 5));
  }
  if (Wanted("wav")) {
    double speed = MeasureWavSpeed();
    if (speed < 0) std::printf("wav input: not available; not measured\n");
    figures->push_back(NoGoal("wav_speed", speed < 0 ? std::nan("") : speed));
  }
  if (Wanted("file")) MeasureFileFigures(figures);
  if (Wanted("recordings")) MeasureRecordingFigures(figures);
  if (Wanted("precision")) {
    const PrecisionResult p = MeasurePrecision();
    const double nan = std::nan("");
    if (p.ran)
      std::printf("1 kHz in white noise at 10 dB SNR, %d full gates: fitted rms %.2f ppm (mean uncertainty %.2f ppm), "
                  "reciprocal rms %.2f ppm\n", p.gates, p.fit_rms_ppm, p.mean_u_ppm, p.hires_rms_ppm);
    figures->push_back(AtMost("fit_rms_ppm_10db", p.ran && p.gates >= 30 ? p.fit_rms_ppm : nan, 1.5));
    figures->push_back(NoGoal("fit_mean_u_ppm_10db", p.ran ? p.mean_u_ppm : nan));
    figures->push_back(NoGoal("hires_rms_ppm_10db", p.ran ? p.hires_rms_ppm : nan));
  }
  if (Wanted("plot")) {
    PlotDayResult day = MeasurePlotDay();
    if (day.ran)
      std::printf("a day of 20 ms gates with --plot and --log: peak %.1f MB, picture %.0f kB, log %.0f MB, "
                  "%.0f s\n", day.peak_rss_mb, day.picture_kb, day.log_mb, day.wall_s);
    const double nan = std::nan("");
    figures->push_back(Below("plot_day_peak_rss_mb", day.ran ? day.peak_rss_mb : nan, 50));
    figures->push_back(NoGoal("plot_day_picture_kb", day.ran ? day.picture_kb : nan));
  }
  if (Wanted("cpu")) MeasureCpuFigures(figures);
  if (Wanted("card")) MeasureCardFigures(figures);
  if (Wanted("scpi")) {
    const ScpiClientsResult scpi = MeasureScpiClients();
    const double nan = std::nan("");
    figures->push_back(NoGoal("scpi_alone_cpu_share", scpi.ran ? scpi.alone_cpu_share : nan));
    figures->push_back(NoGoal("scpi_8_clients_cpu_share", scpi.ran ? scpi.clients_cpu_share : nan));
    figures->push_back(NoGoal("scpi_8_clients_fetches_per_s", scpi.ran ? scpi.fetches_per_s : nan));
    figures->push_back(Figure{"scpi_8_clients_log_unchanged", scpi.ran && scpi.logs_equal ? 1.0 : 0.0, "== 1",
                              scpi.ran && scpi.logs_equal});
  }
  if (Wanted("alloc")) {
    AllocationResult alloc = MeasureAllocations();
    std::printf("allocations: %llu over %d readings (normal and fast counting, every key and view)\n",
                static_cast<unsigned long long>(alloc.allocations), alloc.readings);
    figures->push_back(Figure{"allocations_while_measuring", static_cast<double>(alloc.allocations), "== 0",
                              alloc.allocations == 0});
  }
}

void PrintFigures(const std::vector<Figure>& figures) {
  std::printf("\n%-32s %14s %8s %s\n", "name", "value", "goal", "");
  for (const Figure& f : figures)
    std::printf("%-32s %14.4g %8s %s\n", f.name.c_str(), f.value, f.goal.c_str(),
                f.goal.empty() ? "" : (f.met ? "met" : "MISSED"));
  std::printf("(machine: %u cores)\n\n", std::thread::hardware_concurrency());
  for (const Figure& f : figures) std::printf("figure %s %.6g\n", f.name.c_str(), f.value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], kRunChildOption) == 0) return RunChildAndReport(argc - 2, argv + 2);
  TakeOwnOptions(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);

  std::vector<Figure> figures;
  MeasureFigures(&figures);
  PrintFigures(figures);
  return 0;
}
