// The PC speaker: a beep is a short tone; the host decides how it sounds.
#pragma once

namespace pc {

struct SpeakerState {
  int beeps = 0;
  void (*on_beep)() = nullptr;
};
extern SpeakerState Speaker;

void SpeakerReset();
void SpeakerBeep();

}  // namespace pc
