// --plot: the frequency over machine time, drawn with cairo when the run
// ends. The precise readings of full gates (the corrected ones where a
// reference is tracked) make a line on a scale of their own, with their
// mean and spread; the gated readings are steps in a lane below them; a
// front end's quality words are marks that stretch no scale; with
// --nominal an axis gives the deviation in ppm. Beside it, with enough
// gates, the Allan deviation against the averaging time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/readings/readings.h"

enum class PlotFormat { Svg, Png };

constexpr int kPlotWidth = 1000;
constexpr int kPlotHeight = 600;
// Where the run's stability summary has the Allan deviation at three
// averaging times or more, a panel of it (log-log) stands beside the
// frequency's, and the picture is this much wider.
constexpr int kAllanPanelWidth = 440;
// The most bytes a plot's file can take, whatever the run's length: set
// aside on the disk when its new file is made at the start.
constexpr int64_t kPlotMostBytes = 4 << 20;

// The format a plot file's name asks for (.svg or .png, any case); false
// for any other name.
bool PlotFormatOf(const std::string& path, PlotFormat* format);

// Starts collecting the readings for a plot into each of paths (one picture,
// in each name's format); the title names the input. The series is kept to
// what the picture can show (a bounded number of points, each the least and
// most of its gates' readings and their quality words), so memory and the
// files stay small however long the run. Their new files are made now
// (NewFileOpen). False with *error set when a name asks for no known format
// or a target cannot be written; nothing is then left behind.
bool StartPlot(const std::vector<std::string>& paths, const std::string& title, std::string* error);
// Every reading the log gets; does nothing unless a plot was started.
void PlotReading(const ReadingSnapshot& reading);
// Draws the collected readings and puts the picture in place: for each
// target the new file beside it, renamed over it when complete; without a
// reading (nothing was measured) every target is left as it was. False with
// *error saying why for each target that failed, which is left as it was.
bool FinishPlot(std::string* error);
// Forgets the readings; no plot is drawn.
void StopPlot();
