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

// The socket that carries the service, in `runtimeFolder` (a native folder):
// "<runtimeFolder>/<service name>" while that fits a Unix socket address
// (107 bytes) and the name is a plain file name; otherwise the name becomes
// "NMC_" and a hash of the whole service name, so a long or unusual IRC
// client folder still gets a socket of its own. Server and clients derive it
// alike. When even the short form does not fit, the folder becomes /tmp.
std::string PresenceSocketPathIn(const std::string& runtimeFolder, const std::string& serviceName);

// The text shown for an error code of the presence service ("DDE Error").
std::string DdeErrorText(unsigned code);

// What the service answers (shared by every transport).
enum class DdeTransaction { Connect, Request, AdviseRequest, AdviseStart, AdviseStop, Execute, Poke, Other };
// Connect: 1 accepted; Poke: 1 acknowledged; everything else 0.
int DdeAnswer(DdeTransaction t);
