/*
 * Searches a folder tree for entries that pass a name mask and the chosen filters. FindFiles
 * resets the state of one search and starts Search, which calls itself for sub-folders before it
 * tests a folder's own entries. Matches collect in m_found, and the callback hears of progress on
 * the searching thread. Stop only sets a flag, tested between entries and, during a text search,
 * at every tenth block; matches found until then are kept.
 */
#include "filelists/FileFinder.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace {

char UpperByte(char c) {
    // Windows-1252 letters: ASCII, and the accented range a-grave..y-acute.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
    // Capitals lie 32 below, as 0xE9 to 0xC9. 0xF7 is the division sign, and 0xFF is left out
    // because its capital is not 32 below it.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
    return c;
}

std::string UpperText(std::string s) {
    for (char& c : s) c = UpperByte(c);
    return s;
}

bool MaskMatches(const std::string& mask, const std::string& name) {
    // "*.*" and "*" take every name, names without a dot too, as the file
    // search of the shared files does.
    if (mask.empty() || mask == "*.*" || mask == "*") return true;
    return MatchesWildcardNoCase(mask, name);
}

unsigned AttributesOf(const plat::DirEntry& e) {
    unsigned a = e.isDirectory ? FILE_ATTR_DIRECTORY : FILE_ATTR_ARCHIVE;
    if (e.readOnly) a |= FILE_ATTR_READONLY;
    return a;
}

bool InRange(plat::FileTime t, plat::FileTime from, plat::FileTime to) { return t >= from && t <= to; }

}  // namespace

FindOptions::FindOptions() {
    // One clock reading for all bounds: a time filter switched on without setting its range
    // accepts just this instant.
    const plat::FileTime now = plat::FileTimeNow();
    createdFrom = createdTo = modifiedFrom = modifiedTo = accessedFrom = accessedTo = now;
}

bool FileContainsTextNoCase(const std::string& path, const std::string& text,
                            const std::function<bool(int blocks)>& keepGoing) {
    const int fd = plat::OpenPlainFileForRead(path);
    if (fd < 0) return false;
    const std::string wanted = UpperText(text);
    // Twice the length leaves room for new bytes beside the kept ones; a read of 0 bytes would
    // look like the end of the file. A text of 5 gives 128 (5 kept, 123 read), one of 100 gives
    // 200 (100 kept, 100 read).
    const size_t blockSize = std::max<size_t>(2 * wanted.size(), 128);
    std::string block;
    std::vector<char> buffer(blockSize);
    bool found = wanted.empty();
    int blocks = 0;
    while (!found) {
        // Each block after the first begins with the last (length) bytes of
        // the one before it.
        const size_t keep = block.empty() ? 0 : std::min(block.size(), wanted.size());
        // Keeping the tail lets a text split between two reads, say 2 bytes before and 3 after, be
        // found whole.
        block.erase(0, block.size() - keep);
        const ssize_t got = ::read(fd, buffer.data(), blockSize - keep);
        if (got < 0) {
            found = false;
            break;
        }
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) block.push_back(UpperByte(buffer[size_t(i)]));
        found = block.find(wanted) != std::string::npos;
        // Asked after the search of the block, so a match in the tenth block still counts when
        // keepGoing says stop.
        if (++blocks % 10 == 0 && keepGoing && !keepGoing(blocks)) break;
    }
    plat::CloseFile(fd);
    return found;
}

std::string CFileFinder::GetFilePath(size_t index) const { return index < m_found.size() ? m_found[index] : std::string(); }

size_t CFileFinder::FindFiles(const FindOptions& options) {
    m_stop = false;
    // Identities left from an earlier search would make its folders count as listed already, and
    // they would be skipped.
    m_entered.clear();
    Search(options, AddTrailingBackslash(options.baseFolder));
    return m_found.size();
}

void CFileFinder::Search(const FindOptions& options, const std::string& base) {
    std::vector<plat::DirEntry> entries;
    plat::FolderId id;
    // A folder listed already (a mount can lead back up) is not searched again.
    if (!plat::ListDirectory(base, entries, true, id) || !m_entered.insert(id).second) return;
    // Sub-folders first. A linked folder is not followed (it may lead back up).
    if (options.subfolders) {
        for (const auto& e : entries) {
            if (m_stop) return;
            if (!e.isDirectory || plat::IsSymlink(base + e.name)) continue;
            Search(options, base + e.name + "\\");
        }
    }
    if (m_stop) return;
    // Set only after the sub-folders, since each nested Search puts its own folder here.
    m_searching = base;
    Notify(SEARCHING_FOLDER);
    const unsigned f = options.filters;
    for (const auto& e : entries) {
        if (m_stop) return;
        // The mask does not limit the descent above, and an entry it turns away causes no
        // callback.
        if (!MaskMatches(options.fileMask, e.name)) continue;
        const std::string path = base + e.name;
        bool pass = true;
        if (pass && (f & FIND_FILTER_ATTRIBUTES)) pass = (AttributesOf(e) & options.attributes) != 0;
        if (pass && (f & FIND_FILTER_SIZE)) pass = e.size >= options.minSize && e.size <= options.maxSize;
        if (pass && (f & FIND_FILTER_MODIFIED)) pass = InRange(e.writeTime, options.modifiedFrom, options.modifiedTo);
        if (pass && (f & FIND_FILTER_CREATED)) pass = InRange(e.creationTime, options.createdFrom, options.createdTo);
        if (pass && (f & FIND_FILTER_ACCESSED)) pass = InRange(e.accessTime, options.accessedFrom, options.accessedTo);
        // Last, because it reads the file while the other filters use only the listing; folders
        // never pass it.
        if (pass && (f & FIND_FILTER_TEXT))
            pass = !e.isDirectory && FileContainsTextNoCase(path, options.findText, [this](int) {
                       Notify(SEARCHING_TEXT);
                       // Once stopped, the file counts as not holding the text and is reported as
                       // rejected; the loop then ends at its next test.
                       return !m_stop.load();
                   });
        if (pass) {
            // Stored before the callback, which can thus read the match as the last result. The
            // trailing backslash marks a folder.
            m_found.push_back(e.isDirectory ? path + "\\" : path);
            Notify(FILE_MATCHED);
        } else {
            Notify(FILE_REJECTED);
        }
    }
}
