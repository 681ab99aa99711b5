// Signals as a Unix tool takes them: one that was ignored when the program
// started stays ignored (nohup, a background job of a shell without job
// control); every other signal whose default is to end the process ends the
// run through its normal shut-down (interface off, terminal restored,
// outputs written), with exit status 128 + N.
#pragma once
#include <atomic>

// Installs the handlers. pipe_errors_are_outputs: an output is written as a
// stream, so a closed pipe the program itself writes into is that output's
// failure (EPIPE, reported) rather than the end of the run.
void TakeEndingSignals(bool pipe_errors_are_outputs);
