#include "host/remote/counter_link.h"

#include <unistd.h>

#include <cerrno>

#include "pc/keyboard.h"
#include "records/settings.h"
#include "records/view_report.h"

namespace {

// A step change is carried out one press at a time: each press moves the
// counter one step on (0, 1, 2, 3, 4, 0, ...) in the cycle that reads it,
// and the next reading shows the new step. A press is made only on the
// counter screen, with no key waiting, so a person's key is never eaten and
// a hold or a view is never ended by it.
void SteerStep(CounterLink* link, const RemoteRequest& request) {
  if (request.step_request <= link->step_done) return;
  if (Settings.PrecisionStep == request.step) {
    link->step_done = request.step_request;
    return;
  }
  if (CurrentView().view == ProgramView::Counter && pc::KeyboardEmpty())
    pc::KeyboardPush(pc::kSpaceKey.ch, pc::kSpaceKey.scan);
}

void Wake(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter (EAGAIN) has woken the server already.
  if (write(fd, &one, sizeof one) < 0) errno = 0;
}

}  // namespace

void LinkReading(CounterLink* link, const ReadingSnapshot& reading) {
  const RemoteRequest& request = pc::HandoverLatest(link->requests);
  link->request_taken = request.number;
  SteerStep(link, request);
  const uint64_t at = link->written.load(std::memory_order_relaxed);
  if (at - link->read.load(std::memory_order_acquire) >= kCounterRingSize) {
    link->dropped.store(link->dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    Wake(link->wake_fd);
    return;
  }
  CounterEntry& entry = link->ring[at % kCounterRingSize];
  entry.reading = reading;
  entry.request_taken = link->request_taken;
  entry.step_done = link->step_done;
  entry.step = Settings.PrecisionStep;
  entry.gate_ticks = Settings.Scans;
  for (int i = 0; i < kCounterSteps; ++i) entry.step_gate_ticks[i] = Settings.Calibrations[i];
  link->written.store(at + 1, std::memory_order_release);
  Wake(link->wake_fd);
}

bool LinkTake(CounterLink* link, CounterEntry* entry) {
  const uint64_t at = link->read.load(std::memory_order_relaxed);
  if (at == link->written.load(std::memory_order_acquire)) return false;
  *entry = link->ring[at % kCounterRingSize];
  link->read.store(at + 1, std::memory_order_release);
  return true;
}

uint64_t LinkRequest(CounterLink* link, bool change_step, int step) {
  RemoteRequest& request = link->last_request;
  request.number += 1;
  if (change_step) {
    request.step_request = request.number;
    request.step = step;
  }
  pc::HandoverBack(link->requests) = request;
  pc::HandoverPublish(link->requests);
  return request.number;
}
