#include "host/readings/gate_word.h"

const char* GateWordText(GateWord word) {
  switch (word) {
    case GateWord::None: return "";
    case GateWord::Ok: return "ok";
    case GateWord::Keyed: return "keyed";
    case GateWord::Weak: return "weak";
    case GateWord::Clipped: return "clipped";
    case GateWord::Noisy: return "noisy";
    case GateWord::TwoTones: return "two-tones";
    case GateWord::Transient: return "transient";
    case GateWord::Slip: return "slip";
    case GateWord::NoReference: return "no-reference";
    case GateWord::Interrupted: return "interrupted";
    case GateWord::Late: return "late";
    case GateWord::NoSignal: return "no-signal";
    case GateWord::Gap: return "gap";
    case GateWord::InputLost: return "input-lost";
  }
  return "";
}

void AddStretchWord(StretchWords* words, GateWord stretch) {
  if (stretch == GateWord::NoSignal) {
    words->silent = true;
    return;
  }
  words->keyed = words->keyed || stretch == GateWord::Keyed;
  words->worst = Worse(words->worst, stretch);
}

GateWord WordOf(const StretchWords& words) { return words.silent && !words.keyed ? GateWord::NoSignal : words.worst; }
