#pragma once
// A scripted run for the GUI tests: NMC_TEST_SCRIPT names a file of commands
// (one a line) that the program carries out from inside, one after another,
// while its windows run; "dump FILE" writes what the widgets hold, and
// "wait-until REGEX" / "wait-until-not REGEX" wait (at most a minute) until
// what a dump would write now holds a match of REGEX, or none. A REGEX is
// one line of the file: a line break in it is written "\n". A command the
// runner does not know ends the program at once (exit status 70).
#include <chrono>

class CMainFrame;
void StartTestScript(CMainFrame* frame);
// The lines "on-dialog NAME ACTION [ARG]" of the same file drive a modal
// dialog (wxWindow name NAME) each time one opens, also during the start-up
// load: "set CONTROL VALUE" (Windows-1252), "type CONTROL TEXT" (UTF-8, as a
// keyboard gives it), "choose CONTROL INDEX", "answer ok|cancel|yes|no"
// (the next message box), "press ok|cancel|BUTTON-NAME", "dump FILE",
// "screenshot FILE". Called before the document starts.
void StartDialogScript();
// The lines "on-start update-folder URL" and "on-start transfer-limits ...":
// in force from the start, over what the program's wiring read from its
// start-up file; "on-start answer-pings FILE" answers pings from then on,
// and "on-start slow-thread-end MS" makes a failed start's threads that much
// slower to end (ScriptedSlowThreadEnd; 0 without it). Called once the
// wiring is installed.
void ApplyScriptStartSettings();
std::chrono::milliseconds ScriptedSlowThreadEnd();
