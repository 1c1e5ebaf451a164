#pragma once
// The burn and backup side's messages to the collection list view: the
// verify list (filled, then queued as "Start Verify", "Verify <name>"...,
// "End Verify") and the record of a burn in "NMC_Verify.ini" (Trigger<n> and
// BurnPath<n>, n the name's place after the disc name; names that are no
// collection leave their number unused). Window thread only (the senders
// post); the record is written here alone.
#include <string>
#include <vector>

enum VerifyCode : int { VERIFY_ADD = 0, VERIFY_CLEAR = 1, VERIFY_QUEUE = 2 };

// 0x8016 (hardDisk) and 0x800e; `name` is read for VERIFY_ADD. Returns 1.
int OnVerifyMessage(bool hardDisk, int code, const std::string& name);

// The text of 0x800d: the disc's volume label, then the names of the
// collections burned onto it, separated by commas. A field holding a comma
// or a quote is quoted (a quote inside doubled), so every name arrives
// whole; a text without quotes reads as it stands.
std::string FormatVerifyListText(const std::string& label, const std::vector<std::string>& names);
// Its fields, the label first.
std::vector<std::string> SplitVerifyListText(const std::string& text);
// 0x800d: a section for the disc (GetFreeSectionName of its label) with
// Trigger<n> = the collection's name and BurnPath<n> = its burn path for the
// n-th name, n from 1, when it names a collection. A text without a label
// writes nothing. Returns 1.
int OnRecordBurn(const std::string& text);
// The section itself when it is empty in "NMC_Verify.ini", else the section
// followed by "_" and the lowest number from 1 whose section is empty.
std::string GetFreeSectionName(const std::string& section);
// The names received so far (tests and the view).
std::vector<std::string> GetVerifyList();
