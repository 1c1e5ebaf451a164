#pragma once
// The two recursive folder readers. Both never enter (or list) a sub-folder
// whose upper-cased name contains "NBTEMP" or "OLDCSV". Folders are given in
// Windows form and read through the platform's path mapping.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// True for a sub-folder name that scans skip ("NBTEMP", "OLDCSV" anywhere).
bool IsSkippedWorkFolder(const std::string& name);

// One entry found by CFileInfoArray.
struct CFileInfo_ {
    uint32_t userValue = 0;
    std::string fullPath;           // scanned folder + name
    uint32_t attributes = 0xFFFFFFFF;
    int64_t size = 0;
    std::time_t creationTime = 0;   // seconds since 1970
    std::time_t lastAccessTime = 0;
    std::time_t lastWriteTime = 0;
    bool IsDirectory() const { return attributes != 0xFFFFFFFF && (attributes & 0x10); }
};

class CFileInfoArray {
public:
    enum AddMode {
        AM_NONE = 0,
        AM_APPEND = 1,
        AM_SIZE_ASC = 2,
        AM_SIZE_DESC = 3,
        AM_PATH_ASC = 4,   // byte-wise, case-sensitive
        AM_PATH_DESC = 5,
    };

    // Adds the entries of `folder` (ending in '\') matching `mask`; the
    // files of a sub-folder come before those of its parent. Returns how
    // many records this call added. A folder that exists but cannot be read
    // adds nothing and gives a log line.
    int AddFolder(const std::string& folder, const std::string& mask, bool recurse, int addMode,
                  bool includeFolders, bool includeFiles, const std::atomic<bool>* abort = nullptr,
                  std::atomic<uint32_t>* counter = nullptr);

    std::size_t GetSize() const { return records.size(); }
    bool IsEmpty() const { return records.empty(); }
    const CFileInfo_& operator[](std::size_t i) const { return records[i]; }
    CFileInfo_& operator[](std::size_t i) { return records[i]; }
    void RemoveAll() { records.clear(); }
    auto begin() const { return records.begin(); }
    auto end() const { return records.end(); }

private:
    void Insert(CFileInfo_ record, int addMode);
    std::vector<CFileInfo_> records;
};

// AddFolder with path-descending order, files only; returns the number of
// records in the array afterwards.
std::size_t ScanFolderFiles(const std::string& folder, const std::string& mask, CFileInfoArray& array,
                            bool recurse);

class CSADirRead {
public:
    struct FileEntry {
        std::string path;          // full path
        uint8_t flag = 0;
        uint32_t attributes = 0;
        uint64_t creationTime = 0; // platform file times (100 ns since 1601)
        uint64_t lastWriteTime = 0;
        int64_t size = 0;
    };
    // (count so far + base count, folder being read)
    using ProgressCallback = std::function<void(int count, const std::string& folder)>;

    ProgressCallback progress;
    int baseCount = 0;
    std::string baseFolder;
    std::vector<std::string> folders;
    std::vector<FileEntry> files;

    // Sub-folders of the tree (when recurse; each after its own
    // sub-folders), then the base folder itself.
    bool GetDirs(const std::string& folder, bool recurse);
    // Every file of the tree, then the base folder in the folder list.
    bool GetFiles(const std::string& folder);
    void ClearDirs() { folders.clear(); }
    void ClearFiles() { files.clear(); }

    // Trailing white space removed, then trailing '\' (or '/' when the text
    // holds no '\').
    static std::string StripTrailingSlash(const std::string& text);

private:
    bool CollectFiles(const std::string& folder);
    bool CollectFolders(const std::string& folder);
};

// The size of every file under "NBPar2_ForRepairs" in the script's extra
// folder (given by the caller); 0 when that folder does not exist.
int64_t GetRepairFolderSize(const std::string& extraFolder);
