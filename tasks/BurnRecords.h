#pragma once
// The burn and backup side's messages to the collection list view:
// - verify a hard-disk backup (0x8016) and verify a disc (0x800e): code 1
//   empties the verify list, code 0 adds a collection name to it, code 2
//   queues "Start Verify", one "Verify <name>" per known listed collection
//   and "End Verify" (the disc's verification first logs, in green,
//   "Starting to verify: " and the names); the list stays filled;
// - record a burn (0x800d): "<ignored>,<disc>,<collection>,..." writes, into
//   a free section of "NMC_Verify.ini" named after the disc, Trigger<n> and
//   BurnPath<n> for each known collection, n being its field's place
//   (names that are no collection leave their number unused).
// Threads: window thread only (the senders post).
#include <string>
#include <vector>

enum VerifyCode : int { VERIFY_ADD = 0, VERIFY_CLEAR = 1, VERIFY_QUEUE = 2 };

// 0x8016 (hardDisk) and 0x800e; `name` is read for VERIFY_ADD. Returns 1.
int OnVerifyMessage(bool hardDisk, int code, const std::string& name);
// 0x800d. Returns 1.
int OnRecordBurn(const std::string& text);
// The section itself when it is empty in "NMC_Verify.ini", else the section
// followed by "_" and the lowest number from 1 whose section is empty.
std::string GetFreeSectionName(const std::string& section);
// The names received so far (tests and the view).
std::vector<std::string> GetVerifyList();
