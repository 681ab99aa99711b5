// The main counter screen.
#pragma once

void DrawMainScreen();
void DrawHelpBar(bool bright);
void BlankDigitField();
// "N Hz precision mode" on row 18.
void DrawPrecisionLine();
void ShowHoldMarker();
void EraseHoldMarker();
