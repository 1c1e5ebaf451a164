/*
 * Text work for the presence service: a folder becomes a service name, the name becomes a socket
 * path, and codes become messages or answers. PresenceSocketPathIn takes the name
 * PresenceServiceName makes and keeps it readable while it fits, else hashes it. No socket is
 * opened and no state is kept here. The path depends on the two arguments alone, so two processes
 * that pass the same ones arrive at the same socket.
 */
#include "links/DdePresence.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

std::string PresenceServiceName(const std::string& mircFolder) {
    // The end is stripped before the replacement below, or a closing backslash would stay in the
    // name as "_". An empty folder gives the bare "NMC_".
    std::string f = mircFolder;
    while (!f.empty() && (f.back() == ' ' || f.back() == '\t' || f.back() == '\\')) f.pop_back();
    // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
    // can hold.
    for (char& c : f) {
        if (c == '\\' || c == ':') c = '_';
        else c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return "NMC_" + f;
}

namespace {
constexpr size_t kSocketPathMax = 107;  // sun_path less its closing zero

// A name the socket can carry as it is: no folder separators, no bytes a
// file name in another encoding could read differently.
bool PlainFileName(const std::string& name) {
    // "." and ".." would name a folder, not a socket inside it.
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7F || c == '/') return false;
    return true;
}

std::string HashedName(const std::string& serviceName) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, the same in every process
    for (unsigned char c : serviceName) {
        // The exclusive-or comes before the multiplication; the other order is a different hash
        // and would lead to another socket.
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // The name has 20 characters whatever the input: "NMC_" and 16 hex digits, padded with zeros.
    char buf[32];
    std::snprintf(buf, sizeof buf, "NMC_%016llx", static_cast<unsigned long long>(h));
    return buf;
}
}  // namespace

std::string PresenceSocketPathIn(const std::string& runtimeFolder, const std::string& serviceName) {
    // The root folder keeps its one slash and then gets no separator, so it gives "/NMC_..." and
    // not "//NMC_...".
    std::string folder = runtimeFolder.empty() ? std::string("/tmp") : runtimeFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string sep = folder == "/" ? "" : "/";
    // Sizes are in bytes: "/run/user/1000" takes 14 and the separator 1, which leaves 92 for a
    // name used as it is.
    if (PlainFileName(serviceName) && folder.size() + sep.size() + serviceName.size() <= kSocketPathMax)
        return folder + sep + serviceName;
    const std::string hashed = HashedName(serviceName);
    // With 20 bytes of name and a separator, a folder of up to 86 bytes is still used.
    if (folder.size() + sep.size() + hashed.size() <= kSocketPathMax) return folder + sep + hashed;
    return "/tmp/" + hashed;
}

// The codes are those of the Windows DDEML library, 0x4000 to 0x4011; a code outside them, zero
// included, gets the last text.
std::string DdeErrorText(unsigned code) {
    switch (code) {
    case 0x4000: return "A request for a synchronous advise transaction has timed out.";
    case 0x4001: return "The response to the transaction caused the DDE_FBUSY bit to be set.";
    case 0x4002: return "A request for a synchronous data transaction has timed out.";
    case 0x4003:
        return "A DDEML function was called without first calling the DdeInitialize function,\n\ror an invalid "
               "instance identifier\n\rwas passed to a DDEML function.";
    case 0x4004:
        return "An application initialized as APPCLASS_MONITOR has\n\rattempted to perform a DDE transaction,\n\ror an "
               "application initialized as APPCMD_CLIENTONLY has \n\rattempted to perform server transactions.";
    case 0x4005: return "A request for a synchronous execute transaction has timed out.";
    case 0x4006: return "A parameter failed to be validated by the DDEML.";
    case 0x4007: return "A DDEML application has created a prolonged race condition.";
    case 0x4008: return "A memory allocation failed.";
    case 0x4009: return "A transaction failed.";
    case 0x400A: return "A client's attempt to establish a conversation has failed.";
    case 0x400B: return "A request for a synchronous poke transaction has timed out.";
    case 0x400C: return "An internal call to the PostMessage function has failed. ";
    case 0x400D: return "Reentrancy problem.";
    case 0x400E:
        return "A server-side transaction was attempted on a conversation\n\rthat was terminated by the client, or "
               "the server\n\rterminated before completing a transaction.";
    case 0x400F: return "An internal error has occurred in the DDEML.";
    case 0x4010: return "A request to end an advise transaction has timed out.";
    case 0x4011:
        return "An invalid transaction identifier was passed to a DDEML function.\n\rOnce the application has "
               "returned from an XTYP_XACT_COMPLETE callback,\n\rthe transaction identifier for that callback is no "
               "longer valid.";
    default: return "Unrecognised error type.";
    }
}

// Request, the advise kinds, Execute and Other share the default, so a kind added later answers 0
// until it gets a case.
int DdeAnswer(DdeTransaction t) {
    switch (t) {
    case DdeTransaction::Connect:
    case DdeTransaction::Poke: return 1;
    default: return 0;
    }
}
