// The PC speaker: a beep is a short tone; the host decides how it sounds.
#pragma once

namespace pc {

struct SpeakerState {
  int beeps = 0;
  void (*on_beep)() = nullptr;   // how the host sounds it (SpeakerOnBeep)
};
extern SpeakerState Speaker;

void SpeakerReset();
void SpeakerOnBeep(void (*on_beep)());
void SpeakerBeep();

}  // namespace pc
