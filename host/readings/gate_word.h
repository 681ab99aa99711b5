// A gate's word: what its input and its clock say of it, in one order of
// severity from the mildest: a gate takes the worst of its sources' words.
// The front end's own words come first (a stretch of samples says one of
// them), then what the reference and the clock add: a gate the PC may have
// cut short is worse than any doubt about the signal, and a gate machine
// time skipped through is worse still; a gate without a signal reads 0
// whatever the clock did, and one without samples says why: the stream had
// a gap, or the input was lost. Text only where a row, a line or the strip
// is written.
#pragma once
#include <cstdint>

enum class GateWord : uint8_t {
  None,         // nothing said: an input and a clock without words
  Ok,
  Keyed,        // the tone comes and goes (Morse); its count is the key-down cycles
  Weak,
  Clipped,
  Noisy,
  TwoTones,
  Transient,
  Slip,         // the phase after a dip or a burst of noise is not where the tone's was heading: a cycle may be lost or gained
  NoReference,  // --reference: the reference was lost or spoiled in the gate
  Interrupted,  // the real clock's polling stopped long enough to lose an edge
  Late,         // paced time fell behind past its lag bound and skipped ahead
  NoSignal,
  Gap,          // the sound card's stream delivered nothing for a time within the gate
  InputLost,    // the sound server was gone for some or all of the gate
};

// "ok", "two-tones", "no-signal"...; "" for None.
const char* GateWordText(GateWord word);
inline GateWord Worse(GateWord a, GateWord b) { return b > a ? b : a; }
// A word that vouches for its gate: ok, or none at all (an input without words).
inline bool Vouches(GateWord word) { return word == GateWord::None || word == GateWord::Ok; }

// The word of a gate from those of the stretches of samples it spans: the
// worst, but silence beside a keyed tone's stretches is a long key-up, and
// the gate keeps the tone's word (its count is the cycles with the key down).
struct StretchWords {
  GateWord worst = GateWord::Ok;
  bool silent = false;
  bool keyed = false;
};
void AddStretchWord(StretchWords* words, GateWord stretch);
GateWord WordOf(const StretchWords& words);
