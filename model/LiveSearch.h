#pragma once
// The live-search index: every collection in one in-memory SQLite table
// Colls(Trigger, Name, BackupID); in Name every ' is written as four (the
// script's quoting, doubled once more), in BackupID doubled. The user's text
// is always a bound parameter. Window thread only; no lock.
#include <memory>
#include <string>
#include <vector>

#include "model/CollectionInfo.h"

namespace SQLite {
class Database;
class Statement;
}

class CLiveSearchIndex {
public:
    CLiveSearchIndex();
    ~CLiveSearchIndex();
    CLiveSearchIndex(const CLiveSearchIndex&) = delete;
    CLiveSearchIndex& operator=(const CLiveSearchIndex&) = delete;

    // Reopens the database empty and fills it. An SQLite error is shown as
    // "<code> : <message>"; the rows inserted before it stay. Always true.
    bool Build(const std::vector<CollectionPtr>& collections);
    bool IsOpen() const { return db != nullptr; }
    // The builds that went through since the index was made.
    int Builds() const { return builds; }
    void Close();

    // Trigger of every row whose Trigger, Name or BackupID matches
    // "%" + text + "%" as a LIKE pattern (ASCII letters without case; a '%'
    // or '_' in the text is a wildcard), in the table's order; none while
    // closed.
    std::vector<std::string> Find(const std::string& text) const;
    // The records of those rows, each the very record its row was made from
    // (two triggers' files may hold one collection name): a record the
    // document has dropped since the build is left out.
    std::vector<CollectionPtr> FindRecords(const std::string& text) const;

    struct Row {
        std::string trigger, name, backupId;
    };
    std::vector<Row> Rows() const;

private:
    // "insert into Colls values (?, ?, ?);" - the error 1000 "Database not
    // open" when there is no database.
    SQLite::Statement CompileCollsInsert();
    // Row ids (1, 2, ... in insert order) of the rows matching the text.
    std::vector<long long> FindRowIds(const std::string& text) const;
    std::unique_ptr<SQLite::Database> db;
    int builds = 0;
    // The record of each row: row id n is records[n - 1].
    std::vector<std::weak_ptr<CCollectionInfo>> records;
};

// Every ' doubled.
std::string DoubleQuotes(const std::string& text);
