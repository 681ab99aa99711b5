// The main counter screen.
#pragma once

void DrawMainScreen();
void DrawHelpBar(bool bright);
void BlankDigitField();
// Grey screen: the dark attributes show light grey, the bright ones white,
// and red black, so that a red field becomes a black one.
void SetGreyPalette();
// "N Hz precision mode" on row 18.
void DrawPrecisionLine();
void ShowHoldMarker();
void EraseHoldMarker();
