// Listing the files inside ZIP archives (libzip: stored CRC-32 and 64-bit
// sizes from the central directory) and RAR archives (libarchive for the
// entries, volumes and encryption; our own header reader for the stored
// CRC-32, which libarchive does not expose).
#include <archive.h>
#include <archive_entry.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "filelists/ArchiveExtract.h"
#include "filelists/FileList.h"
#include "filelists/ListPaths.h"
#include "foundation/Log.h"
#include "platform/Encoding.h"
#include "platform/PlainFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace {

// The parentheses appear only with a reason, so a caller without one still logs a whole sentence.
void LogCouldNotOpen(const std::string& path, const std::string& why = {})
{
    AddLogLine(MakeRedText("Could not open " + path + (why.empty() ? std::string() : " (" + why + ")")));
}

// The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and pass
// as below 0x80.
bool IsAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Tells UTF-8 from 8-bit text by the form of the bytes alone. C3 A9 passes, while a lone E9 from
// an 8-bit name fails, since as a lead byte it asks for two continuation bytes.
bool IsValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // 0 stands for a byte that cannot begin a character: a stray continuation byte (0x80 to
        // 0xBF) or 0xF8 and above.
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Testing the length here keeps s[i + k] below inside the string when the last character
        // is cut short.
        if (len == 0 || i + len > s.size())
            return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// "a/b/c.jpg" -> folder "a\b\", name "c.jpg" (Windows-1252); false when the
// name has no Windows-1252 form.
// The stored name as 8-bit text, its separators as stored; false when it
// has no Windows form.
bool StoredNameText(const std::string& stored, bool utf8, std::string& text)
{
    // An old 8-bit name that is valid UTF-8 with non-ASCII characters was
    // written by a UTF-8 system: taken as UTF-8 too.
    bool asUtf8 = utf8 || (!IsAscii(stored) && IsValidUtf8(stored));
    // Fails when a character has no place in Windows-1252; the listing then skips the entry with a
    // red line.
    if (asUtf8)
        return Utf8To1252(stored, text);
    text = stored;
    return true;
}

// True does not promise a usable name: "a/" gives folder "a\" and an empty name, so the listing
// methods test name.empty() as well. Without a separator the folder is empty.
bool SplitStoredName(const std::string& stored, bool utf8, std::string& folder, std::string& name)
{
    std::string text;
    if (!StoredNameText(stored, utf8, text))
        return false;
    // Both kinds of separator become one before the search, so the split falls at the last of
    // either kind. This runs on the converted text, where a character is one byte.
    std::replace(text.begin(), text.end(), '/', '\\');
    size_t p = text.rfind('\\');
    if (p == std::string::npos) {
        folder.clear();
        name = text;
    } else {
        folder = text.substr(0, p + 1);
        name = text.substr(p + 1);
    }
    return true;
}

// The volumes of a RAR set that `path` (Windows form) belongs to, in order:
// "x.part1.rar", "x.part2.rar" ... or "x.rar", "x.r00", "x.r01" ...; just
// the path itself when it is no part of a set.
std::vector<std::string> RarVolumeSet(const std::string& path)
{
    std::vector<std::string> set;
    // Positions found in the upper-case copy are used on path itself, which relies on both having
    // the same length.
    std::string upper = plat::UpperCp1252(path);
    size_t part = upper.rfind(".PART");
    if (part != std::string::npos && upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".RAR") == 0) {
        // For "x.part01.rar" part is 1, so the digits start at 6 and run for 12 - 4 - 6 = 2
        // characters: "01".
        std::string digits = path.substr(part + 5, path.size() - 4 - (part + 5));
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit)) {
            std::string prefix = path.substr(0, part + 5), suffix = path.substr(path.size() - 4);
            // Counts up from 1 whatever volume was given and stops at the first number with no
            // file, so a gap ends the set.
            for (int n = 1;; ++n) {
                char num[32];
                // Pads to the width the given name uses: with "01" the second volume is sought as
                // "02", with "1" as "2".
                std::snprintf(num, sizeof num, "%0*d", static_cast<int>(digits.size()), n);
                std::string v = prefix + num + suffix;
                std::error_code ec;
                if (!fs::is_regular_file(ListsNativePath(v), ec))
                    break;
                set.push_back(v);
            }
            // The given path must be among the volumes found. With part 2 missing, a path naming
            // part 3 is not reached by the count, so it is returned alone instead of a set it is
            // not in.
            if (std::find(set.begin(), set.end(), path) != set.end())
                return set;
            return {path};
        }
    }
    // In the older naming the ".rar" file is the first volume and ".r00" follows it. This is also
    // reached by a name with ".part" whose digits are missing or not digits.
    if (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".RAR") == 0) {
        set.push_back(path);
        std::string stem = path.substr(0, path.size() - 4);
        char r = path[path.size() - 3];  // keep the letter case of "rar"
        for (int n = 0; n < 1000; ++n) {
            char ext[16];
            std::snprintf(ext, sizeof ext, ".%c%02d", r, n);
            std::string v = stem + ext;
            std::error_code ec;
            if (!fs::is_regular_file(ListsNativePath(v), ec))
                break;
            set.push_back(v);
        }
    }
    // A path that does not end in ".rar", such as "x.r05", comes here with nothing collected and
    // stands alone.
    if (set.empty())
        set.push_back(path);
    return set;
}

// Lets a unique_ptr free the reader on every way out, so the early returns below need no cleanup
// of their own.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Only the RAR formats are switched on, so a file of another kind under a RAR name gives an error,
// not a listing.
ArchivePtr OpenRarSet(const std::vector<std::string>& volumes, std::string& error)
{
    ArchivePtr a(archive_read_new());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    std::vector<std::string> native;
    for (const auto& v : volumes)
        native.push_back(ListsNativePath(v));
    // The pointers go into the strings of `native`, so that vector must be complete first: growing
    // it could move the strings and leave pointers to freed memory. Both must live until the open
    // call returns.
    std::vector<const char*> names;
    for (const auto& n : native)
        names.push_back(n.c_str());
    // libarchive takes the list without a count and reads names up to this null.
    names.push_back(nullptr);
    if (archive_read_open_filenames(a.get(), names.data(), 1 << 16) != ARCHIVE_OK) {
        // The text belongs to the archive, so it is copied into error before the return frees it.
        const char* e = archive_error_string(a.get());
        error = e ? e : "not a RAR archive";
        return nullptr;
    }
    return a;
}

// --- RAR header reader --------------------------------------------------------

class Bytes {
public:
    explicit Bytes(std::vector<unsigned char> d) : data(std::move(d)) {}
    size_t size() const { return data.size(); }
    // Subtracts only after pos is known to be inside, so a huge n cannot wrap the sum. With 32
    // bytes, Has(30, 4) compares 4 with 2 and is false.
    bool Has(size_t pos, size_t n) const { return pos <= data.size() && n <= data.size() - pos; }
    // The fixed-size readers check nothing themselves: the caller must have asked Has for the
    // whole range first.
    uint32_t U8(size_t p) const { return data[p]; }
    uint32_t U16(size_t p) const { return data[p] | (data[p + 1] << 8); }
    // Low byte first: 78 56 34 12 reads as 0x12345678.
    uint32_t U32(size_t p) const { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
    // RAR 5 variable-length integer; false when it runs past the end.
    bool VInt(size_t& p, uint64_t& v) const
    {
        v = 0;
        // Each byte carries seven bits, the lowest group first, and its top bit says that another
        // follows. AC 02 gives 0x2C + (2 << 7) = 300. The shift limit allows at most ten bytes; a
        // tenth that still asks for more is a failure. p moves on past the bytes read even then.
        for (int shift = 0; shift < 64; shift += 7) {
            if (p >= data.size())
                return false;
            unsigned char b = data[p++];
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    std::string Text(size_t p, size_t n) const { return std::string(data.begin() + p, data.begin() + p + n); }

private:
    std::vector<unsigned char> data;
};

// RAR 4 Unicode names: the 8-bit name, a NUL, then the name's UTF-16 form
// packed against the 8-bit one.
std::string DecodeRar4Name(const std::string& field)
{
    // An empty result means that there is no packed form or that it is cut short; ReadRar4 then
    // falls back to the 8-bit name.
    size_t nul = field.find('\0');
    std::string plain = field.substr(0, nul);
    if (nul == std::string::npos || nul + 1 >= field.size())
        return {};
    const unsigned char* enc = reinterpret_cast<const unsigned char*>(field.data()) + nul + 1;
    size_t encSize = field.size() - nul - 1, encPos = 0;
    std::u16string out;
    // One high byte serves the whole name, for characters stored as their low byte only. With 0x04
    // here, a stored 0x10 under code 1 becomes U+0410.
    unsigned highByte = enc[encPos++];
    unsigned flags = 0;
    int flagBits = 0;
    while (encPos < encSize && out.size() < 2048) {
        // One flag byte holds four 2-bit codes, taken from the top: 0x1B asks for cases 0, 1, 2
        // and 3 in turn. A new one is fetched only when all four are used.
        if (flagBits == 0) {
            flags = enc[encPos++];
            flagBits = 8;
        }
        switch (flags >> 6) {
        case 0:
            if (encPos >= encSize) return {};
            out += static_cast<char16_t>(enc[encPos++]);
            break;
        case 1:
            if (encPos >= encSize) return {};
            out += static_cast<char16_t>(enc[encPos++] + (highByte << 8));
            break;
        case 2:
            if (encPos + 1 >= encSize) return {};
            out += static_cast<char16_t>(enc[encPos] + (enc[encPos + 1] << 8));
            encPos += 2;
            break;
        case 3: {
            if (encPos >= encSize) return {};
            // A run copied from the 8-bit name, starting at the position the output has reached.
            // 0x03 copies 5 characters as they are; 0x83 also copies 5, but adds the correction
            // byte to each and sets the high byte. The run stops early at the end of the 8-bit
            // name.
            unsigned length = enc[encPos++];
            if (length & 0x80) {
                if (encPos >= encSize) return {};
                unsigned correction = enc[encPos++];
                for (length = (length & 0x7F) + 2; length > 0 && out.size() < plain.size(); --length)
                    out += static_cast<char16_t>(((static_cast<unsigned char>(plain[out.size()]) + correction) & 0xFF) +
                                                 (highByte << 8));
            } else {
                for (length += 2; length > 0 && out.size() < plain.size(); --length)
                    out += static_cast<char16_t>(static_cast<unsigned char>(plain[out.size()]));
            }
            break;
        }
        }
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    std::string utf8;
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t c = out[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < out.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (out[++i] - 0xDC00);
        }
        // The code point is written in one to four bytes by its size: U+0416 becomes 0xC0 | 0x10
        // and 0x80 | 0x16, that is D0 96.
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// Reads at given places of one open file (the descriptor that was checked
// to be a plain file is the one read, so the file cannot be swapped between).
class OpenedFile {
public:
    // Borrows the descriptor and does not close it: ReadRarHeaders does, after the walk is over.
    explicit OpenedFile(int fd) : fd(fd) {}
    // Up to n bytes at pos; the number read (fewer at the end or on an error).
    size_t ReadSomeAt(uint64_t pos, void* buf, size_t n) const
    {
        size_t got = 0;
        while (got < n) {
            // pread may deliver less than asked, so the rest is asked for again from pos + got. It
            // takes its place as an argument, so reads do not depend on a shared file position.
            const ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(pos + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += size_t(r);
        }
        return got;
    }
    // Exactly n bytes at pos.
    bool ReadAt(uint64_t pos, void* buf, size_t n) const { return ReadSomeAt(pos, buf, n) == n; }

private:
    int fd;
};

// Header blocks only: the packed data between them is skipped by seeking.
bool ReadRar4(const OpenedFile& in, uint64_t fileSize, RarHeaders& out, std::string& error)
{
    // The first block follows the seven signature bytes that ReadRarHeaders has compared.
    uint64_t pos = 7;
    while (pos + 7 <= fileSize) {
        unsigned char h[7];
        if (!in.ReadAt(pos, h, 7))
            return true;  // no further block
        uint32_t type = h[2], flags = h[3] | (h[4] << 8), headSize = h[5] | (h[6] << 8);
        // The size counts these seven bytes too, so less is impossible. A size of 0 with no data
        // would also leave pos where it is and the walk would not end.
        if (headSize < 7) {
            error = "broken RAR header";
            return false;
        }
        std::vector<unsigned char> head(headSize);
        // The whole header is read again from pos, so the offsets below count from the start of
        // the block.
        if (!in.ReadAt(pos, head.data(), headSize)) {
            error = "RAR header runs past the end";
            return false;
        }
        Bytes b(std::move(head));
        // Length of the data behind the header, which the step to the next block must pass over.
        // File blocks replace it with their full 64-bit size below.
        uint64_t addSize = 0;
        if ((flags & 0x8000) && b.Has(7, 4))
            addSize = b.U32(7);
        if (type == 0x73) {
            // The headers that follow are then encrypted themselves, so no names or sizes can be
            // read from them.
            if (flags & 0x0080) {
                error = "encrypted headers";
                return false;
            }
            // Assigned, not gathered: when several volumes are read into the same object, the
            // value of the last main header read stands.
            out.solid = flags & 0x0008;
        }
        if (type == 0x74) {
            // Covers bytes 7 to 31, up to the end of the attributes at 28, so the fixed fields
            // below can be read unchecked.
            if (!b.Has(7, 25)) {
                error = "broken RAR file header";
                return false;
            }
            uint64_t packSize = b.U32(7), unpSize = b.U32(11);
            uint32_t crc = b.U32(16);
            uint32_t nameSize = b.U16(26), attr = b.U32(28);
            size_t namePos = 32;
            // Large files keep the high halves of both sizes at 32 and 36, which moves the name to
            // 40. A high half of 1 with a low half of 0 means 4 GiB.
            if (flags & 0x100) {
                if (!b.Has(32, 8)) {
                    error = "broken RAR file header";
                    return false;
                }
                packSize |= static_cast<uint64_t>(b.U32(32)) << 32;
                unpSize |= static_cast<uint64_t>(b.U32(36)) << 32;
                namePos = 40;
            }
            addSize = packSize;
            if (!b.Has(namePos, nameSize)) {
                error = "broken RAR file name";
                return false;
            }
            // Compared without adding, so a huge size cannot wrap around.
            if (pos + headSize > fileSize || packSize > fileSize - pos - headSize) {
                error = "the data of an entry runs past the end";
                return false;
            }
            std::string field = b.Text(namePos, nameSize);
            RarStoredCrc rec;
            if (flags & 0x200) {
                rec.path = DecodeRar4Name(field);
                // Without a packed Unicode form the part before the NUL is used, or the whole
                // field when there is no NUL. It is marked as not UTF-8, which leaves it to
                // StoredNameText to recognise UTF-8 by its form.
                if (rec.path.empty()) {
                    rec.path = field.substr(0, field.find('\0'));
                    rec.utf8 = false;
                }
            } else {
                rec.path = field;
                rec.utf8 = false;
            }
            uint32_t host = b.U8(15);
            bool unixHost = host == 3 || host == 5;  // Unix, BeOS: mode bits
            // All three 0xE0 bits mark a folder. Otherwise the attributes decide, read as Unix
            // mode bits or as DOS attributes depending on the host system.
            bool dir = (flags & 0xE0) == 0xE0 || (unixHost ? (attr & 0xF000) == 0x4000 : (attr & 0x10) != 0);
            bool link = unixHost && (attr & 0xF000) == 0xA000;
            // A file split over volumes has a header in each of them. Those continued in a later
            // volume are passed over, so the file is recorded once, from its last part, whose CRC
            // covers the whole file.
            bool splitAfter = flags & 0x02;
            rec.encrypted = flags & 0x04;
            // Folders and links are left out, as AddRarEntries passes over entries that are not
            // regular files; this keeps both lists in step.
            if (!dir && !link && !splitAfter) {
                std::replace(rec.path.begin(), rec.path.end(), '/', '\\');
                rec.size = unpSize;
                rec.crc = crc;
                out.files.push_back(std::move(rec));
            }
        } else if (type == 0x7B) {
            return true;  // end of archive
        }
        // For a file block this jumps over the packed data, which is never read here.
        pos += headSize + addSize;
    }
    return true;
}

bool ReadRar5(const OpenedFile& in, uint64_t fileSize, RarHeaders& out, std::string& error)
{
    // The signature of this format is eight bytes long.
    uint64_t pos = 8;
    while (pos + 5 < fileSize) {
        // Room for the four CRC bytes and the longest size field VInt accepts, ten bytes. Near the
        // end of the file fewer may arrive, and p then holds only those.
        unsigned char pre[16] = {};
        const size_t got = in.ReadSomeAt(pos, pre, sizeof pre);
        Bytes p(std::vector<unsigned char>(pre, pre + got));
        size_t q = 4;
        uint64_t headSize;
        // The size comes from the file and decides an allocation, so it is held to 2 MiB before
        // the buffer is made.
        if (!p.VInt(q, headSize) || headSize == 0 || headSize > (1u << 21)) {
            error = "broken RAR header";
            return false;
        }
        // q has moved past the CRC and the size field, and the size counts from there. With pos 8
        // and a one-byte size, q is 5 and the header starts at 13.
        uint64_t headStart = pos + q;
        // Once this holds, fileSize - headStart - headSize below cannot go under zero.
        if (headStart + headSize > fileSize) {
            error = "RAR header runs past the end";
            return false;
        }
        std::vector<unsigned char> head(headSize);
        if (!in.ReadAt(headStart, head.data(), size_t(headSize))) {
            error = "RAR header runs past the end";
            return false;
        }
        Bytes b(std::move(head));
        size_t r = 0;
        uint64_t type, flags, extraSize = 0, dataSize = 0;
        // The fields must be read in this order, as each starts where the one before ended, and
        // the two sizes are present only when their flag is set. extraSize is held to headSize
        // because headSize - extraSize is used as a position later.
        if (!b.VInt(r, type) || !b.VInt(r, flags) || ((flags & 1) && !b.VInt(r, extraSize)) ||
            ((flags & 2) && !b.VInt(r, dataSize)) || extraSize > headSize) {
            error = "broken RAR header";
            return false;
        }
        if (type == 4) {
            error = "encrypted headers";
            return false;
        }
        if (type == 5)
            return true;
        if (type == 1) {
            uint64_t archiveFlags;
            if (b.VInt(r, archiveFlags))
                out.solid = archiveFlags & 0x04;
        }
        if (type == 2) {
            uint64_t fileFlags, unpSize, attr, comp, host, nameLen;
            uint32_t crc = 0;
            bool ok = b.VInt(r, fileFlags) && b.VInt(r, unpSize) && b.VInt(r, attr);
            if (ok && (fileFlags & 2)) {
                // r moves on even when the four bytes are missing; that does no harm, as ok then
                // keeps the reads below from running.
                ok = b.Has(r, 4);
                r += 4;
            }
            // Without this flag the field is absent and crc stays 0.
            bool hasCrc = fileFlags & 4;
            if (ok && hasCrc) {
                ok = b.Has(r, 4);
                if (ok)
                    crc = b.U32(r);
                r += 4;
            }
            ok = ok && b.VInt(r, comp) && b.VInt(r, host) && b.VInt(r, nameLen) && b.Has(r, nameLen);
            if (!ok) {
                error = "broken RAR file header";
                return false;
            }
            if (dataSize > fileSize - headStart - headSize) {
                error = "the data of an entry runs past the end";
                return false;
            }
            std::string name = b.Text(r, nameLen);
            // Extra records: an encryption record (type 1) means a keyed checksum.
            bool encrypted = false;
            // The extra area is the last extraSize bytes of the header, so it is found from the
            // end, whatever lies before it.
            size_t e = headSize - extraSize;
            while (e < headSize) {
                uint64_t recSize, recType;
                size_t recStart = e;
                if (!b.VInt(e, recSize))
                    break;
                // A record's size counts from behind its own size field, so the next record starts
                // at body + recSize, however much of this one was read.
                size_t body = e;
                if (!b.VInt(e, recType))
                    break;
                if (recType == 1)
                    encrypted = true;
                e = body + recSize;
                // A huge recSize could wrap e around to an earlier place; ending there keeps the
                // walk moving forward only.
                if (e <= recStart)
                    break;
            }
            bool dir = fileFlags & 1, splitAfter = flags & 0x10;
            // An encrypted entry is recorded even without a CRC, because the listing of a solid
            // set is made from these records alone.
            if (!dir && !splitAfter && (hasCrc || encrypted)) {
                std::replace(name.begin(), name.end(), '/', '\\');
                // Names in this format are stored as UTF-8, hence the fixed true.
                out.files.push_back({name, true, unpSize, crc, encrypted});
            }
        }
        // Data running past the end ends the walk; compared without adding,
        // so a huge size cannot wrap around to an earlier header.
        if (dataSize > fileSize - headStart - headSize)
            break;
        pos = headStart + headSize + dataSize;
    }
    return true;
}

}  // namespace

// Adds to out without clearing it, so that AddRarEntries can gather all volumes of a set in one
// object. After a failure out may still hold the records read before it. error may be null and is
// written only on failure.
bool ReadRarHeaders(const std::string& nativePath, RarHeaders& out, std::string* error)
{
    std::string err;
    // Opened once, through the one opener (a pipe or device under an
    // archive's name is refused, never waited on), and read through that
    // same descriptor.
    const int fd = plat::OpenNativePlainFileForRead(nativePath);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        if (error)
            *error = "cannot read the file";
        return false;
    }
    const OpenedFile in(fd);
    const uint64_t size = uint64_t(st.st_size);
    unsigned char sig[8] = {};
    if (!in.ReadAt(0, sig, 8)) {
        close(fd);
        if (error)
            *error = "cannot read the file";
        return false;
    }
    bool ok;
    // Compared with a fixed length because the signatures contain zero bytes. The seventh byte
    // tells the two formats apart: 1 here, 0 in the older one, whose signature ends there.
    if (std::memcmp(sig, "Rar!\x1a\x07\x01\x00", 8) == 0)
        ok = ReadRar5(in, size, out, err);
    else if (std::memcmp(sig, "Rar!\x1a\x07\x00", 7) == 0)
        ok = ReadRar4(in, size, out, err);
    else {
        ok = false;
        err = "not a RAR archive";
    }
    close(fd);
    if (!ok && error)
        *error = err;
    return ok;
}

bool SplitArchiveEntryName(const std::string& stored, bool utf8, std::string& folder, std::string& name)
{
    return SplitStoredName(stored, utf8, folder, name);
}

std::vector<std::string> ArchiveRarVolumes(const std::string& path)
{
    return RarVolumeSet(path);
}

archive* OpenArchiveRarVolumes(const std::vector<std::string>& volumes, std::string& error)
{
    // release hands the reader over to the caller; otherwise it would be freed on return.
    return OpenRarSet(volumes, error).release();
}

// Returns the number of entries added. A failure part way through ends the listing but keeps what
// was added before it.
int CFileList::AddZipEntries(const std::string& zipPath, bool deletable)
{
    int err = 0;
    // Counted before the attempt, so an archive that fails to open counts too.
    CountArchiveOpen();
    zip_t* z = zip_open(ListsNativePath(zipPath).c_str(), ZIP_RDONLY, &err);
    if (!z) {
        // With no archive object there is only an error code. ze turns it into text and owns that
        // text, so it is released after the line is logged.
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        LogCouldNotOpen(zipPath, zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return 0;
    }
    int added = 0;
    zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            LogCouldNotOpen(zipPath, zip_strerror(z));
            break;
        }
        std::string stored = st.name;
        // ZIP marks a folder by a separator at the end of its name.
        if (!stored.empty() && (stored.back() == '/' || stored.back() == '\\'))
            continue;  // a folder
        std::string folder, name;
        // libzip hands out names converted to UTF-8 unless told otherwise, hence true.
        if (!SplitStoredName(stored, true, folder, name) || name.empty()) {
            AddLogLine(MakeRedText("Skipped an entry of " + zipPath + " whose name has no Windows form"));
            continue;
        }
        // A size or CRC the archive does not give is listed as 0.
        auto entry = CFileInfo::ArchiveEntry(name, zipPath, folder, (st.valid & ZIP_STAT_SIZE) ? st.size : 0,
                                             (st.valid & ZIP_STAT_CRC) ? st.crc : 0, ORIGIN_ZIP, deletable);
        // Kept beside the split form because the separators are as stored here: "a/b.jpg" stays so
        // while the folder is "a\". The conversion cannot fail now, as SplitStoredName has just
        // done it with the same input.
        std::string storedText;
        StoredNameText(stored, true, storedText);
        entry->SetStoredName(std::move(storedText));
        Add(std::move(entry));
        ++added;
    }
    // Closes without writing anything. The name in st belongs to z, which is why it was copied
    // into a string first.
    zip_discard(z);
    return added;
}

// Lists a RAR set in one of two ways: a solid set from its headers alone, any other by walking it
// with libarchive and looking up each CRC in the headers.
int CFileList::AddRarEntries(const std::string& rarPath)
{
    // Already covered as a volume of a set listed earlier, so it adds nothing.
    if (std::find(m_seenRarVolumes.begin(), m_seenRarVolumes.end(), rarPath) != m_seenRarVolumes.end())
        return 0;
    std::vector<std::string> volumes = RarVolumeSet(rarPath);
    // A set is listed once, from its first volume on.
    auto self = std::find(volumes.begin(), volumes.end(), rarPath);
    // Notes the other volumes only, so that they are turned away when their own paths come up
    // later.
    for (auto it = volumes.begin(); it != volumes.end(); ++it)
        if (it != self)
            m_seenRarVolumes.push_back(*it);

    // The headers of every volume, in order.
    RarHeaders headers;
    std::string headerError;
    bool haveHeaders = true;
    for (const auto& v : volumes)
        if (!ReadRarHeaders(ListsNativePath(v), headers, &headerError)) {
            haveHeaders = false;
            break;
        }

    // A solid archive would have to be unpacked to pass over its entries:
    // its listing comes from the headers alone.
    if (haveHeaders && headers.solid) {
        int added = 0;
        for (const RarStoredCrc& h : headers.files) {
            // An encrypted entry is listed too: taking it out fails and the
            // hunt log says so.
            std::string folder, name;
            if (!SplitStoredName(h.path, h.utf8, folder, name) || name.empty()) {
                AddLogLine(MakeRedText("Skipped an entry of " + rarPath + " whose name has no Windows form"));
                continue;
            }
            Add(CFileInfo::ArchiveEntry(name, rarPath, folder, h.size, h.crc, ORIGIN_RAR, false));
            ++added;
        }
        return added;
    }
    std::vector<RarStoredCrc>& stored = headers.files;
    // One unreadable volume drops the records of all, since a partial list could give an entry the
    // wrong CRC. The entries are then listed with CRC 0.
    if (!haveHeaders)
        stored.clear();

    std::string error;
    CountArchiveOpen();
    ArchivePtr a = OpenRarSet(volumes, error);
    if (!a) {
        LogCouldNotOpen(rarPath, error);
        return 0;
    }
    int added = 0;
    // Both lists run in archive order, so each search starts behind the last match. Two entries of
    // the same name and size thus get their own CRCs.
    size_t next = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // libarchive's codes fall as they get worse, so a mere warning still gives a usable entry.
        if (r < ARCHIVE_WARN) {
            const char* e = archive_error_string(a.get());
            LogCouldNotOpen(rarPath, e ? e : "broken archive");
            break;
        }
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        // Null when the name cannot be given as UTF-8; the raw bytes are then used and their
        // encoding judged by form.
        const char* u8 = archive_entry_pathname_utf8(entry);
        const char* raw = archive_entry_pathname(entry);
        std::string folder, name;
        if (!(u8 ? SplitStoredName(u8, true, folder, name) : (raw && SplitStoredName(raw, false, folder, name))) ||
            name.empty()) {
            AddLogLine(MakeRedText("Skipped an entry of " + rarPath + " whose name has no Windows form"));
            continue;
        }
        uint64_t size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
        uint32_t crc = 0;
        // The next header record of the same size gives the stored CRC when
        // its name agrees (where both names are known as UTF-8).
        std::string entryU8 = u8 ? std::string(u8) : std::string();
        std::replace(entryU8.begin(), entryU8.end(), '/', '\\');
        // With records a (10 bytes), c (20) and b (20), an entry b of 20 bytes passes a by size
        // and c by name, takes the CRC of b and sets next to 3. Without a match the CRC stays 0
        // and next does not move.
        for (size_t k = next; k < stored.size(); ++k) {
            if (stored[k].size != size)
                continue;
            // Names in unknown encodings may differ in bytes and still be the same, so for them
            // the size alone decides.
            bool comparable = u8 && (stored[k].utf8 || (IsAscii(stored[k].path) && IsAscii(entryU8)));
            if (comparable && stored[k].path != entryU8)
                continue;
            crc = stored[k].crc;
            next = k + 1;
            break;
        }
        // Passing over the entry's data shows a damaged archive (the data of
        // an encrypted entry cannot be read without the password: it is
        // passed over unread).
        if (archive_read_data_skip(a.get()) < ARCHIVE_WARN && !archive_entry_is_encrypted(entry)) {
            const char* e = archive_error_string(a.get());
            LogCouldNotOpen(rarPath, e ? e : "broken archive");
            break;
        }
        // Added only after its data was passed over, so an entry that shows the damage is not
        // listed.
        Add(CFileInfo::ArchiveEntry(name, rarPath, folder, size, crc, ORIGIN_RAR, false));
        ++added;
    }
    return added;
}

// Unpacks one entry and computes its CRC-32. entryPath must be in the form SplitStoredName gives,
// folder and name joined with backslashes. 0 stands for every failure, but it is also the CRC-32
// of an empty entry.
uint32_t StreamArchiveEntryCrc(const std::string& archivePath, const std::string& entryPath, uint64_t size)
{
    std::string upper = plat::UpperCp1252(archivePath);
    std::string error;
    ArchivePtr a;
    if (upper.find(".ZIP") != std::string::npos) {
        a.reset(archive_read_new());
        archive_read_support_format_zip(a.get());
        if (archive_read_open_filename(a.get(), ListsNativePath(archivePath).c_str(), 1 << 16) != ARCHIVE_OK)
            return 0;
    } else {
        a = OpenRarSet(RarVolumeSet(archivePath), error);
        if (!a)
            return 0;
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) >= ARCHIVE_WARN) {
        const char* u8 = archive_entry_pathname_utf8(entry);
        const char* raw = archive_entry_pathname(entry);
        std::string folder, name;
        bool named = u8 ? SplitStoredName(u8, true, folder, name) : (raw && SplitStoredName(raw, false, folder, name));
        if (!named || folder + name != entryPath) {
            archive_read_data_skip(a.get());
            continue;
        }
        uLong crc = crc32(0, nullptr, 0);
        std::vector<unsigned char> buf(1 << 16);
        uint64_t total = 0;
        for (;;) {
            // Asks for one byte more than is due, so surplus data shows. With size 10 and 10 bytes
            // read, one more is requested; if it comes, total is 11 and the result is 0.
            const uint64_t want = std::min<uint64_t>(buf.size(), size - total + 1);
            la_ssize_t got = archive_read_data(a.get(), buf.data(), want);
            if (got < 0)
                return 0;
            if (got == 0)
                break;
            total += static_cast<uint64_t>(got);
            if (total > size)
                return 0;  // more than its header says
            crc = crc32(crc, buf.data(), static_cast<uInt>(got));
        }
        // Data that ends early fails too, so a CRC is returned only for exactly size bytes.
        return total == size ? static_cast<uint32_t>(crc) : 0;
    }
    return 0;
}
