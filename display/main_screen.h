// The main counter screen.
#pragma once

void DrawMainScreen();
void DrawHelpBar(bool bright);
void BlankDigitField();
void ShowHoldMarker();
void EraseHoldMarker();
