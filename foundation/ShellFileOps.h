#pragma once
// Batch move, copy, delete and rename as the code asks the shell for them,
// carried out by the careful file operation: a clash always gets a free name
// (nothing is overwritten, whatever the flags say); failures are logged and
// kept in GetFailures().
#include <cstdint>
#include <string>
#include <vector>

// Operations and flags with the shell's values.
enum : unsigned { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };
enum : uint16_t {
    FOF_MULTIDESTFILES = 0x1,
    FOF_SILENT = 0x4,
    FOF_RENAMEONCOLLISION = 0x8,
    FOF_NOCONFIRMATION = 0x10,
    FOF_ALLOWUNDO = 0x40,
    FOF_SIMPLEPROGRESS = 0x100,
    FOF_NOCONFIRMMKDIR = 0x200,
    FOF_NOERRORUI = 0x400,
};

// The shell's operation record (the owner window is kept for callers; no
// window is shown).
struct SHFILEOPSTRUCT {
    void* hwnd = nullptr;
    unsigned wFunc = 0;
    uint16_t fFlags = 0;
    bool fAnyOperationsAborted = false;
    std::string lpszProgressTitle;
};

class CShellFileOp {
public:
    CShellFileOp() = default;
    virtual ~CShellFileOp() = default;

    bool AddSource(const std::string& path);
    bool AddDestination(const std::string& path);
    // Chooses the operation (1 move, 2 copy, 3 delete, 4 rename) and flags
    // (852 or 860 as the program uses them).
    void SetOperation(unsigned operation, uint16_t flags, void* owner = nullptr);
    void SetProgressTitle(const std::string& title) { progressTitle = title; }

    // Runs once the operation is chosen, it is 1..4, there is a source and
    // (except for delete) one destination or one per source. With one
    // destination for several sources it is the folder they go into; with one
    // per source each is the item's new path. True when everything was done.
    bool Execute(bool* started = nullptr);

    SHFILEOPSTRUCT& Record() { return record; }
    const SHFILEOPSTRUCT& Record() const { return record; }
    bool WasStarted() const { return startedFlag; }
    const std::vector<std::string>& GetFailures() const { return failures; }
    // Where each source ended (Windows form; empty where it failed).
    const std::vector<std::string>& GetResults() const { return results; }

private:
    bool operationSet = false;
    bool startedFlag = false;
    std::vector<std::string> sources;
    std::vector<std::string> destinations;
    SHFILEOPSTRUCT record;
    std::string progressTitle;
    std::vector<std::string> failures;
    std::vector<std::string> results;
};

// Deletes one path (at most 2047 characters), to the Trash when allowUndo.
// `record` carries the flags (1044 for single deletes); its operation becomes
// delete. True when the path is gone.
bool DeleteToRecycleBin(SHFILEOPSTRUCT& record, const std::string& path, bool allowUndo);
// Clears the read-only state, then DeleteToRecycleBin with flags 1044.
bool DeleteFileOrRecycle(bool allowUndo, const std::string& path);
