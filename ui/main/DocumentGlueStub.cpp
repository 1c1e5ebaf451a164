// Until the document lands: an empty document.
#include "ui/main/CollectionAccess.h"
#include "ui/main/DocumentGlue.h"
#include "foundation/Log.h"

// The folder argument is taken over unchanged as the client folder, and the start cannot fail
// here: no other-instance field is filled.
bool StartDocument(DocumentStart& start) {
    start.mircFolder = start.commandLineFolder;
    GetLogList().AddText("NimbarCheck Ver. 0.1  Started");
    return true;
}
void CloseDocument() {}
std::vector<std::pair<std::string, std::string>> TriggerNodes() { return {}; }

namespace coll {
// Answers true with an emptied list and both mode values set, so nothing the caller had in them
// stays.
bool Admitted(const std::string&, std::vector<CollRef>& out, int& mode, int& textMode) {
    out.clear();
    mode = 10;
    textMode = 0;
    return true;
}
// Keeps the order as it is.
void Sort(std::vector<CollRef>&, int, bool, int) {}
std::string Name(CollRef) { return {}; }
std::string CellText(CollRef, int, int) { return {}; }
bool IsLoaded(CollRef) { return true; }
bool IsMarked(CollRef) { return false; }
void SetMarked(CollRef, bool) {}
int CsvCount(CollRef) { return 0; }
bool IsComplete(CollRef) { return false; }
// Both colors get the same -1, whatever the record.
void RowColors(CollRef, int& t, int& b) { t = b = -1; }
CollRef Find(const std::string&) { return nullptr; }
size_t DocumentCount() { return 0; }
}  // namespace coll
