// config.cfg and the command tail.
#pragma once

void LoadSettings();
