// 8250 UART modem registers, driven by a line source: the device on the
// other end of the cable (a simulated HamComm, a real tty, a recording).
#pragma once
#include <cstdint>

#include "pc/handover.h"

namespace pc {

// Modem control register (base + 4)
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;
// Modem status register (base + 6)
//   bit 7 DCD  6 RI  5 DSR  4 CTS  3 DDCD  2 TERI  1 DDSR  0 DCTS
constexpr uint8_t kMsrDcts = 0x01;
constexpr uint8_t kMsrDdsr = 0x02;
constexpr uint8_t kMsrTeri = 0x04;
constexpr uint8_t kMsrDdcd = 0x08;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kMsrLines = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;

constexpr uint16_t kUartMcr = 4;
constexpr uint16_t kUartMsr = 6;

// What drives the modem inputs. Both questions are asked at each status read
// but where the source has said the lines stay steady (steady_until).
struct LineSource {
  // Levels of CTS, DSR, RI, DCD (kMsr* line bits) at machine time t.
  uint8_t (*lines_at)(int64_t t_ns);
  // The line bits that changed at any time in (from, to].
  uint8_t (*changed_between)(int64_t from_ns, int64_t to_ns);
  // DTR and RTS written to the modem control register; may be null.
  void (*on_mcr)(uint8_t mcr);
  // The interface is wired to the port at this base; false when the source
  // cannot serve it (the port then stays an empty bus). May be null.
  bool (*on_plug)(uint16_t base);
  // The exact machine time of the last falling DSR edge in (from, to], or -1
  // when there is none. May be null: a status read's own time stands for the
  // edges it sees.
  int64_t (*fall_time)(int64_t from_ns, int64_t to_ns);
  // The time of the first change of any line in (from, to], INT64_MAX when
  // none comes by then; it looks at nothing past to, and a source that
  // keeps where its reads are is left where a read at to leaves it when no
  // change comes. May be null: every status read is then taken one by one.
  int64_t (*next_change)(int64_t from_ns, int64_t to_ns);
  // A time after t, where the latest read was, before which no line
  // changes, from what the source holds already (it reads nothing further
  // for it); t + 1 when it cannot tell. May be null.
  int64_t (*steady_until)(int64_t t_ns) = nullptr;
};

struct UartState {
  uint16_t base = 0;
  bool attached = false;
  uint8_t mcr = 0;
  int64_t last_status_read_ns = 0;
  int64_t previous_status_read_ns = 0;
  // Status reads since reset: the poll count of a gate, free to keep, read
  // by the window for its polls per second.
  SharedCount status_reads;
  const LineSource* source = nullptr;
  // The source's device went away: its port is an empty bus.
  bool gone = false;
  // A status read more than gap_watch_ns after the one before it, or after
  // the program last did anything but polling (Clock.called_ns): the host is
  // told of the gap (the real clock's stalls; UartWatchGaps).
  int64_t gap_watch_ns = INT64_MAX;
  void (*on_gap)(int64_t from_ns, int64_t to_ns) = nullptr;
  // Real: the first status read since the program last did anything but
  // polling (a gate's first poll).
  int64_t polling_since_ns = 0;
  // Where machine time stood once the latest status read was made, and the
  // count of due events serviced by then.
  int64_t read_end_ns = INT64_MIN;
  uint64_t read_services = 0;
  // One over the period of the reads taken at once, for that period.
  int64_t period_of = 0;
  double per_period = 0;
  // Under virtual time, from what the source said: the lines are
  // steady_lines at every time in [steady_from_ns, steady_until_ns), and a
  // read there needs not ask it.
  int64_t steady_from_ns = INT64_MAX;
  int64_t steady_until_ns = INT64_MIN;
  uint8_t steady_lines = 0;
  bool latest_read_unseen = false;  // answered from them, the source not asked
};
extern UartState Uart;

void UartReset();
// Gaps longer than gap_ns between status reads told to on_gap; null: none.
void UartWatchGaps(int64_t gap_ns, void (*on_gap)(int64_t from_ns, int64_t to_ns));
// The host chooses what drives the HamComm; null means nothing (empty bus).
void SetHamCommSource(const LineSource* source);
// The interface is wired to the port at this base: a UART appears there with
// the HamComm source on its modem lines. Returns false when the base's eight
// addresses are not free for a UART, or when there is no source or it
// refuses (nothing is attached then: the port reads as an empty bus).
bool PlugHamComm(uint16_t base);
// The source's device went away (a USB adapter pulled out): the port reads
// as an empty bus from the next access on.
void UnplugHamComm();
uint8_t UartStatus(int64_t now_ns);
// When DSR last fell before the latest read of this port, for a status read
// of the UART: the source's exact time when it knows it, else the read's own
// time. For any other port, the machine time now.
int64_t UartFallTime(uint16_t port);

}  // namespace pc
