/*
 * Keeps a searchable copy of the collection list in an in-memory SQLite database and turns typed
 * text into matching collections. Build writes one row per collection and, in step with it, a weak
 * pointer in records; FindRecords uses row ids to get from a match back to the collection. The
 * document owns the index through liveSearchIndex and builds or closes it. The copy does not
 * follow later changes to the collections, so it has to be built again to show them.
 */
#include "model/LiveSearch.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>

#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/NimbarCheckDoc.h"

namespace {
// Without a user interface the error goes to the log in red, so the index also works where no
// message box can be shown.
void ShowError(const std::string& text)
{
    if (UserInteraction* ui = GetUserInteraction())
        ui->MessageBox(text, "NimbarCheck", MB_OK);
    else
        AddLogLine(MakeRedText(text));
}

// The text as a LIKE pattern that finds it anywhere. A '%' or '_' the user
// types is a wildcard of the pattern; the text is bound, never run.
std::string ContainsPattern(const std::string& text) { return "%" + text + "%"; }
}  // namespace

// Changes only the single quote: "it's" becomes "it''s", and a second pass over that gives four
// quotes.
std::string DoubleQuotes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        out += ch;
        if (ch == '\'')
            out += '\'';
    }
    return out;
}

std::string CCollectionInfo::GetSqlQuotedText() const { return DoubleQuotes(displayName); }

CLiveSearchIndex::CLiveSearchIndex() = default;
CLiveSearchIndex::~CLiveSearchIndex() = default;

void CLiveSearchIndex::Close()
{
    db.reset();
    records.clear();
}

// Throws instead of returning an empty statement; Build's handler shows it as "1000 : Database not
// open".
SQLite::Statement CLiveSearchIndex::CompileCollsInsert()
{
    if (!db)
        throw SQLite::Exception("Database not open", 1000);
    return SQLite::Statement(*db, "insert into Colls values (?, ?, ?);");
}

bool CLiveSearchIndex::Build(const std::vector<CollectionPtr>& collections)
{
    const auto start = std::chrono::steady_clock::now();
    try {
        // An in-memory database vanishes with its connection, so this drops the old rows. records
        // has to be emptied too, or row id 1 would lead to a collection of the previous build.
        db.reset();
        records.clear();
        db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("create table Colls(Trigger varchar(255), Name varchar(255), BackupID varchar(255));");
        if (!db->tableExists("Colls"))
            ShowError("Error");
        // One transaction around the inserts spares SQLite a commit per row.
        db->exec("begin transaction;");
        SQLite::Statement insert = CompileCollsInsert();
        for (const CollectionPtr& c : collections) {
            insert.bind(1, c->GetName());
            insert.bind(2, DoubleQuotes(c->GetSqlQuotedText()));
            insert.bind(3, DoubleQuotes(c->GetCDName() + " / " + c->GetLocation()));
            insert.exec();
            // SQLite refuses new bindings on a statement that has run and was not reset, so the
            // second collection would fail without this.
            insert.reset();
            // The table is new and never deleted from: its row ids run 1, 2, ...
            records.push_back(c);
        }
        db->exec("commit transaction;");
        // Only a build that went through is announced, and only to the debug
        // console (and its log file): the console is the user's account of
        // their collections, not of the program's timings.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[64];
        std::snprintf(line, sizeof line, "Livesearch prepared in %2.2lf sec", seconds);
        GetDebugConsole().PrintTimedText(0, line);
        // Reached only after the commit; an SQLite error jumps past it, and the count stays as it
        // was.
        ++builds;
    } catch (const SQLite::Exception& e) {
        ShowError(std::to_string(e.getErrorCode()) + " : " + e.what());
    }
    return true;
}

std::vector<std::string> CLiveSearchIndex::Find(const std::string& text) const
{
    std::vector<std::string> triggers;
    if (!db)
        return triggers;
    try {
        // ?1 stands in three places but is one parameter, so a single bind serves all the columns.
        SQLite::Statement query(*db,
                                "select Trigger from Colls where Name like ?1 or Trigger like ?1 or BackupID like ?1;");
        query.bind(1, ContainsPattern(text));
        while (query.executeStep())
            triggers.push_back(query.getColumn(0).getString());
    } catch (const SQLite::Exception& e) {
        ShowError(std::to_string(e.getErrorCode()) + " : " + e.what());
    }
    return triggers;
}

std::vector<long long> CLiveSearchIndex::FindRowIds(const std::string& text) const
{
    std::vector<long long> ids;
    if (!db)
        return ids;
    try {
        SQLite::Statement query(*db,
                                "select rowid from Colls where Name like ?1 or Trigger like ?1 or BackupID like ?1;");
        query.bind(1, ContainsPattern(text));
        while (query.executeStep())
            ids.push_back(query.getColumn(0).getInt64());
    } catch (const SQLite::Exception& e) {
        ShowError(std::to_string(e.getErrorCode()) + " : " + e.what());
    }
    return ids;
}

std::vector<CollectionPtr> CLiveSearchIndex::FindRecords(const std::string& text) const
{
    std::vector<CollectionPtr> found;
    for (long long id : FindRowIds(text)) {
        // Guards the step from row id to vector index: id 3 is records[2], and an id of 0 or
        // beyond the end would read outside the vector.
        if (id < 1 || static_cast<size_t>(id) > records.size())
            continue;
        // Two ways of being gone are checked: lock gives null when the collection has been
        // destroyed, and dropped marks one that something else still keeps alive.
        if (CollectionPtr c = records[static_cast<size_t>(id - 1)].lock(); c && !c->dropped)
            found.push_back(std::move(c));
    }
    return found;
}

// Has no handler of its own, unlike Find: an SQLite error here reaches the caller as an exception.
std::vector<CLiveSearchIndex::Row> CLiveSearchIndex::Rows() const
{
    std::vector<Row> rows;
    if (!db)
        return rows;
    SQLite::Statement query(*db, "select Trigger, Name, BackupID from Colls;");
    while (query.executeStep())
        rows.push_back(Row{query.getColumn(0).getString(), query.getColumn(1).getString(),
                           query.getColumn(2).getString()});
    return rows;
}

// --- the document's index ------------------------------------------------------------------

bool CNimbarCheckDoc::BuildLiveSearchIndex()
{
    // The index object is made once and used again, so its count of builds runs on over rebuilds.
    if (!liveSearchIndex)
        liveSearchIndex = std::make_unique<CLiveSearchIndex>();
    liveSearchIndex->Build(collections);
    return true;
}

bool CNimbarCheckDoc::DropLiveSearchIndex()
{
    if (!liveSearchIndex || !liveSearchIndex->IsOpen())
        return false;
    // Closes the database but keeps the object and its build count. A second call finds it closed
    // and returns false.
    liveSearchIndex->Close();
    return true;
}

bool CNimbarCheckDoc::HasLiveSearchIndex() const { return liveSearchIndex && liveSearchIndex->IsOpen(); }
