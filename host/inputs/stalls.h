// Where machine time could not follow the input, as the clock's word for a
// gate (GateClockWord): "late" where paced time fell more than its lag bound
// behind real time and skipped ahead, "interrupted" where polling on the
// real clock stopped long enough to lose an edge; else "ok" on the real
// clock, and nothing on the paced and the virtual clock, which lose none.
#pragma once
#include <cstdint>

// For the clock now running (again after it changed); counter's thread.
void WatchTheClock();

// A gap on the real clock before a status read of the interface's port,
// since the read before or since the program last did anything else (a
// gate's first poll: since it began): lost_falls falling DSR edges that the
// read at to_ns cannot show, or -1 where the input cannot tell.
void NoteStatusGap(int64_t from_ns, int64_t to_ns, int lost_falls);
// For inputs that read a UART's status register themselves (port I/O): a
// status read at now_ns. Gaps that the source cannot judge count by length.
void NoteHardwareStatusRead(int64_t now_ns);

// Falling edges a status read at b cannot show after a read at a, where
// the line made toggles_a and toggles_b toggles by then, DSR off before the
// first (on after an odd number).
int FallsLostBetween(uint64_t toggles_a, uint64_t toggles_b);
