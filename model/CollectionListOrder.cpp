// List order, report rows and derived paths of a collection.
#include "model/CollectionListOrder.h"

#include "foundation/FileUtils.h"
#include "foundation/Parsers.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvNames.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/PathTemplates.h"
#include "model/ProgramSettings.h"
#include "model/TriggerSettings.h"

#include <atomic>
#include <cstring>

namespace {

// SetCollectionListSort stores these three one after another, not as one unit, and the comparison
// reads them anew for each pair of rows. They must stay unchanged while a sort runs, or two pairs
// of the same sort could be ordered by different rules.
std::atomic<int> g_sortKey{0};
std::atomic<bool> g_descending{false};
std::atomic<int> g_displayMode{0};

int CompareText(const std::string& a, const std::string& b) { return CompareNoCase(a, b); }

// Compares rather than subtracts, since a 64-bit difference cut down to int can lose its sign or
// vanish: 4294967296 - 0 would come out as 0.
int Sign64(int64_t a, int64_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

// Picks the count by state as IsComplete and GetMissingCount do, so the list column agrees with
// them.
int PresentCount(const CCollectionInfo& c) { return c.state == COLL_ONLINE ? c.verifiedCount : c.count; }

double LeechScoreOf(CCollectionInfo& c) { return c.statisticsValue; }

// HTML text with & < > " escaped.
std::string HtmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the & of an inserted entity is not escaped a second time. The
    // apostrophe passes unchanged, which suits cell text.
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

}  // namespace

void SetCollectionListSort(int sortKey, bool descending, int displayMode)
{
    g_sortKey = sortKey;
    g_descending = descending;
    g_displayMode = displayMode;
}

int CompareCollectionsForList(CCollectionInfo* a, CCollectionInfo* b)
{
    if (!a || !b)
        return 0;
    int r = 0;
    switch (g_sortKey.load()) {
    case 0: r = a->inView - b->inView; break;
    case 1: r = int(a->marked) - int(b->marked); break;
    case 2: r = CompareText(a->displayName, b->displayName); break;
    case 3: r = CompareText(a->collectionName, b->collectionName); break;
    case 4: {
        // The column sorts by the setup check text in modes 3 and 4 and by the online text in the
        // others.
        const int mode = g_displayMode.load();
        if (mode == 3 || mode == 4)
            r = CompareText(a->GetSetupCheckText(), b->GetSetupCheckText());
        else
            r = CompareText(a->GetOnlineText(), b->GetOnlineText());
        break;
    }
    case 5: r = a->csvCount - b->csvCount; break;
    case 6: r = a->GetMissingCount() - b->GetMissingCount(); break;
    case 7: r = PresentCount(*a) - PresentCount(*b); break;
    case 8: r = a->count - b->count; break;
    case 9: r = Sign64(a->GetMissingBytes(), b->GetMissingBytes()); break;
    case 10: r = Sign64(a->GetVerifiedSize(), b->GetVerifiedSize()); break;
    case 11: r = CompareText(a->GetStateFlagsText(), b->GetStateFlagsText()); break;
    case 12: r = CompareText(a->folderPath, b->folderPath); break;
    case 13: r = CompareText(a->csvPath, b->csvPath); break;
    // The difference is cut to 32 bits and read as signed, so the order holds for times less than
    // 2^31 apart.
    case 14: r = static_cast<int32_t>(static_cast<uint32_t>(a->GetCSVSortTime() - b->GetCSVSortTime())); break;
    case 15: {
        const double d = LeechScoreOf(*a) - LeechScoreOf(*b);
        // Scores within 0.0000001 of each other count as equal, so rounding noise in the doubles
        // does not order rows.
        r = d > 0.0000001 ? 1 : (d < -0.0000001 ? -1 : 0);
        break;
    }
    case 16: r = CompareText(a->GetCDName(), b->GetCDName()); break;
    case 17: r = CompareText(a->GetTriggerCopy(), b->GetTriggerCopy()); break;
    case 23: r = CompareText(a->setupText, b->setupText); break;
    // The operands are swapped against the other columns: with 20 in a and 10 in b the result is
    // -10, so the larger lastDownload comes first when the sort is not descending.
    case 24: r = b->lastDownload - a->lastDownload; break;
    case 25: r = a->sortPriority - b->sortPriority; break;
    // Keys without a case, such as 18 to 22, make all rows equal.
    default: r = 0; break;
    }
    return g_descending ? -r : r;
}

// --- report rows -------------------------------------------------------------------------

void CCollectionInfo::GetHTMLReportRow(std::string& row)
{
    // IsBurned and GetCDName below take the record lock again, so it has to allow the same thread
    // to enter more than once.
    RecordLock lock = LockRecord();
    // The first flag set wins: a reburn that is also final shows R, and O stands where none of the
    // three is set.
    const char first = isReburn ? 'R' : isFinal ? 'F' : isPreFinal ? 'P' : 'O';
    const char second = IsComplete() ? 'C' : 'I';
    const bool isBurned = IsBurned();
    std::string stateCell{first};
    stateCell += second == 'C' ? ",C" : ",I";
    if (isBurned)
        stateCell += ",B";
    stateCell += IsOffline() ? ",Offline" : ",Online";
    auto cell = [](const std::string& text) { return "<td>" + HtmlEscape(text) + "</td>"; };
    // The two letters are joined for the row class and parted by commas in the cell: a final,
    // complete, burned, offline collection gets class FC and the cell text F,C,B,Offline.
    row = std::string("<tr class=\"") + first + second + "\">";
    row += cell(displayName);
    row += cell(collectionName);
    row += cell(std::to_string(count));
    row += cell(stateCell);
    row += cell(GetFileNameFromPath(csvPath));
    // The cell is written even when empty, so each row has the same six columns.
    row += cell(isBurned ? GetCDName() : std::string());
    row += "</tr>\n";
}

void CCollectionInfo::GetCSVReportLine(std::string& line)
{
    RecordLock lock = LockRecord();
    const std::string cd = GetCDName();
    // The CD name fills the fifth field in any case and the seventh only for a burned collection.
    // Every state but COLL_ONLINE is reported as Offline.
    line = CsvField(displayName) + "," + CsvField(collectionName) + "," + std::to_string(count) + "," +
           (state == COLL_ONLINE ? "Online" : "Offline") + "," + CsvField(cd) + "," +
           CsvField(GetFileNameFromPath(csvPath)) + "," + CsvField(IsBurned() ? cd : std::string()) + "\n";
}

// --- derived paths ------------------------------------------------------------------------

void CCollectionInfo::BuildTemplatePath(std::string& path, const std::string& baseFolder, int templateIndex)
{
    RecordLock lock = LockRecord();
    const std::string triggerPath = GetTriggerCopy();
    std::string p = BuildCollectionBaseFolder(triggerPath, GetCSVGroup(), templateIndex);
    p = AddTrailingBackslash(p) + GetTemplateLastFolder(templateIndex);
    const std::size_t baseLength = GetCollectionBasePath(triggerPath).size();
    p = AddTrailingBackslash(baseFolder) + (baseLength < p.size() ? p.substr(baseLength) : std::string());
    // The search resumes at q, not after it, so a run of three or more backslashes also shrinks to
    // one.
    for (auto q = p.find("\\\\"); q != std::string::npos; q = p.find("\\\\", q))
        p.erase(q, 1);
    p = acc::CollapseDoubleBlanks(p);
    if (GetProgramSettings().removeVin)
        p = StripCommunityPrefix(p);
    path = AddTrailingBackslash(p);
}

std::string CCollectionInfo::GetTempFolder() const
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The folder is joined without a separator, so GetNBTempFolder has to end in a backslash. With
    // no document the result is a relative path of the collection name alone.
    return (doc ? doc->GetNBTempFolder() : std::string()) + collectionName + "\\";
}

bool CCollectionInfo::GetNextVolumeNames(std::string& sectionName, std::string& nextCdName) const
{
    sectionName = IncrementTrailingNumber(collectionName);
    nextCdName = IncrementTrailingNumber(displayName);
    return true;
}
