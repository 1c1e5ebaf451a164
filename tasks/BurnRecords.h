#pragma once
// The burn and backup side's messages to the collection list view: the
// verify list (filled, then queued as "Start Verify", "Verify <name>"...,
// "End Verify") and the record of a burn in "NMC_Verify.ini" (Trigger<n> and
// BurnPath<n>, n the field's place; names that are no collection leave their
// number unused). Window thread only (the senders post).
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
