#pragma once
// The verification list "NMC_Verify.ini", as the verify-burn dialog reads it:
// one section per burned disc (its volume label; "<label>_1", "<label>_2",
// ... when taken), "Trigger<n>" = a collection's name, "BurnPath<n>" = its
// place on the disc without a drive letter (":\Trip1\"). A section "INFO"
// (any case) is never a disc. The collection list view writes the sections
// (tasks/BurnRecords.h). Any thread.
#include <string>
#include <vector>

// Section names in file order, "INFO" (any case) left out.
std::vector<std::string> ReadVerifyDiscNames(const std::string& file);
// Trigger<n>/BurnPath<n> for n = 1, 2, ... up to the first number where either
// is empty. A path beginning with ":" gets the placeholder drive "X" in front.
void ReadVerifyDisc(const std::string& file, const std::string& section, std::vector<std::string>& triggers,
                    std::vector<std::string>& paths);
// Deletes a disc's section with all its keys.
bool RemoveVerifyDisc(const std::string& file, const std::string& section);

// One row of the verification dialog.
struct VerifyDiscRow {
    std::string trigger;
    std::string path;   // on the chosen drive (drive letter replaced)
    bool found = false; // the folder exists there
    std::string StatusText() const { return found ? "*Found*" : "*Not found*"; }
};
// The rows for a disc's entries; driveLetter 0 keeps the placeholder.
std::vector<VerifyDiscRow> BuildVerifyRows(const std::vector<std::string>& triggers,
                                           const std::vector<std::string>& paths, char driveLetter);

// The disc a drive label names: the first disc equal to it ignoring case; -1
// when none (an empty label names none).
int FindDiscForLabel(const std::vector<std::string>& discs, const std::string& label);
