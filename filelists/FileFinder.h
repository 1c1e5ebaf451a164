#pragma once
// The recursive file search of the picture-history viewer and the trigger
// comparison. Touches no window: it may run on a worker thread, and the
// callback runs on that thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileTime.h"
#include "platform/FolderIdentity.h"

enum FindFilter : unsigned {
    FIND_FILTER_SIZE = 0x01,
    FIND_FILTER_MODIFIED = 0x02,
    FIND_FILTER_CREATED = 0x04,
    FIND_FILTER_ACCESSED = 0x08,
    FIND_FILTER_ATTRIBUTES = 0x10,
    FIND_FILTER_TEXT = 0x20,
};

// Attribute bits as the shared files know them. A folder has
// FILE_ATTR_DIRECTORY; a file has FILE_ATTR_ARCHIVE, plus FILE_ATTR_READONLY
// when its owner may not write it.
enum FileAttr : unsigned {
    FILE_ATTR_READONLY = 0x01,
    FILE_ATTR_DIRECTORY = 0x10,
    FILE_ATTR_ARCHIVE = 0x20,
    FILE_ATTR_NORMAL = 0x80,
};

struct FindOptions {
    FindOptions();
    std::string baseFolder;
    std::string fileMask = "*.*";
    std::string findText;          // FIND_FILTER_TEXT
    bool subfolders = false;
    unsigned filters = 0;          // FindFilter bits
    uint64_t minSize = 0, maxSize = 0;                 // inclusive
    plat::FileTime createdFrom, createdTo;             // inclusive; now by default
    plat::FileTime modifiedFrom, modifiedTo;
    plat::FileTime accessedFrom, accessedTo;
    unsigned attributes = 0;       // passes with at least one of these bits
};

class CFileFinder {
public:
    enum Code { FILE_MATCHED = 0, FILE_REJECTED = 1, SEARCHING_FOLDER = 2, SEARCHING_TEXT = 3 };
    using Callback = std::function<void(CFileFinder& finder, Code code)>;

    void SetCallback(Callback callback) { m_callback = std::move(callback); }
    // Clears the stop flag and searches; the number of results (results of
    // an earlier search are kept in front).
    size_t FindFiles(const FindOptions& options);
    size_t GetFileCount() const { return m_found.size(); }
    // The path of a result; empty when the index is out of range.
    std::string GetFilePath(size_t index) const;
    const std::vector<std::string>& GetFiles() const { return m_found; }
    void RemoveAll() { m_found.clear(); }
    // Any thread.
    void Stop() { m_stop = true; }
    bool Stopped() const { return m_stop; }
    // The folder being searched (for SEARCHING_FOLDER).
    const std::string& GetSearchingFolder() const { return m_searching; }

private:
    void Search(const FindOptions& options, const std::string& base);
    void Notify(Code code) {
        if (m_callback) m_callback(*this, code);
    }

    std::vector<std::string> m_found;
    plat::FolderIdSet m_entered;  // the folders this search has listed
    std::atomic<bool> m_stop{false};
    Callback m_callback;
    std::string m_searching;
};

// Whether a file at `path` holds `text` (no case), read in overlapping
// blocks of max(2 x length, 128) bytes. False for an empty text's unreadable
// file; true for an empty text of a readable one.
bool FileContainsTextNoCase(const std::string& path, const std::string& text,
                            const std::function<bool(int blocks)>& keepGoing = {});
