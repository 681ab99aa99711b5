#include "pc/speaker.h"

namespace pc {

SpeakerState Speaker;

void SpeakerReset() { Speaker.beeps = 0; }

void SpeakerOnBeep(void (*on_beep)()) { Speaker.on_beep = on_beep; }

void SpeakerBeep() {
  ++Speaker.beeps;
  if (Speaker.on_beep) Speaker.on_beep();
}

}  // namespace pc
