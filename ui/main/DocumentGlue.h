#pragma once
// The document's side of the program's start and end, as the windows need it.
#include <string>
#include <utility>
#include <vector>

struct DocumentStart {
    std::string commandLineFolder;  // the folder argument, in the shared files' (Windows) form
    std::string mircFolder;         // out: the IRC client folder in use
    std::vector<std::string> startupMessages;  // out
    std::string otherInstanceFolder;  // out: the folder that another instance holds, when that ended the start
    std::string otherInstanceState;   // out: what that instance said it still does ("" when nothing)
};

// Creates the document and runs its start-up (single instance, password,
// load). False: the program ends (a second instance, a refused password, a
// failed load).
bool StartDocument(DocumentStart& start);
// After every read of the program settings (the start-up, each reload):
// the checksum caches and the CRC reading take the settings over.
void SettingsRead();
// Deletes the document and its records (after the task thread ended).
void CloseDocument();
// The tree's trigger nodes: (label, key).
std::vector<std::pair<std::string, std::string>> TriggerNodes();
