#pragma once
// Registers the texts the program carries inside (change log 416, help page 419).
void RegisterProgramResources();
