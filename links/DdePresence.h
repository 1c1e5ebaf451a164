#pragma once
// The presence service: while the program runs it announces itself to other
// programs on the machine under a name derived from the IRC client's folder,
// so the IRC side can tell whether the collection manager of that
// installation runs. It carries no data: conversations on any topic are
// accepted, requests answer nothing, executes are not processed and pokes are
// acknowledged.
#include <string>

// "NMC_" + the folder without trailing blanks and backslashes, every "\" and
// ":" replaced by "_", upper-cased: C:\Chat\IRC\ gives NMC_C__CHAT_IRC.
std::string PresenceServiceName(const std::string& mircFolder);

// The text shown for an error code of the presence service ("DDE Error").
std::string DdeErrorText(unsigned code);

// What the service answers (shared by every transport).
enum class DdeTransaction { Connect, Request, AdviseRequest, AdviseStart, AdviseStop, Execute, Poke, Other };
// Connect: 1 accepted; Poke: 1 acknowledged; everything else 0.
int DdeAnswer(DdeTransaction t);
