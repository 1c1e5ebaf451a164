#pragma once
// Log texts of the leech queue: the outcome words the script reports for a
// leech, in their colours, and the line that says why a collection left the
// queue. The per-collection leech fields are members of CCollectionInfo
// (LeechFields.cpp).
#include <string>

class CCollectionInfo;

// "DONE" green; "FAILED", "NoReportFound", "NoPath", "BadCSV", "NOCSV" red;
// "NoReplies" teal; "STOPPED" blue (trimmed, without case); any other word
// unchanged.
std::string ColourLeechOutcome(const std::string& word);
// Adds "<name> removed from NMCLeech queue - Reason <word> " and, when the
// message is not empty, "(<message>)" in red to the log list (no notice).
void LogLeechRemoval(const CCollectionInfo& collection, const std::string& reason, const std::string& message);
