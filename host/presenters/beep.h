// How the PC speaker sounds on the host: a short tone through the sound card,
// or one BEL byte (07h) on standard output per beep.
#pragma once

// pc::Speaker.on_beep plays a tone; without an audio device it falls back to
// the BEL byte. Call on the main thread.
void UseAudioBeep();
// pc::Speaker.on_beep writes 07h to standard output (or where PutBelOn says).
void UseBelBeep();
// The BEL bytes go to this file descriptor (standard error when the log
// takes standard output).
void PutBelOn(int fd);
// Closes the audio device (safe when none was opened).
void StopAudioBeep();
