#pragma once
// A scripted run for the GUI tests: NMC_TEST_SCRIPT names a file of commands
// (one a line) that the program carries out from inside, one after another,
// while its windows run; "dump FILE" writes what the widgets hold.
class CMainFrame;
void StartTestScript(CMainFrame* frame);
