/*
 * Decodes and encodes the archive bytes of a cache file, with a reader and a writer that must stay
 * mirror images of each other. The reader walks a byte buffer with one position and throws
 * CacheFormatError as soon as the data doesn't fit. Both sides number classes and objects in the
 * order they appear, because later tags refer back to those numbers. The writer appends to a
 * string; BeginList must come before the first ObjectTag, or the numbers are off.
 */
#include "filelists/CacheArchive.h"

#include <cstring>

void CacheArchiveReader::Need(size_t k) const
{
    // pos never passes n, so the subtraction can't wrap, while pos + k could for a huge k.
    if (n - pos < k)
        throw CacheFormatError("unexpected end of file");
}

uint8_t CacheArchiveReader::U8()
{
    Need(1);
    return p[pos++];
}

uint16_t CacheArchiveReader::U16()
{
    Need(2);
    uint16_t v = static_cast<uint16_t>(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return v;
}

uint32_t CacheArchiveReader::U32()
{
    Need(4);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[pos + i];
    pos += 4;
    return v;
}

uint64_t CacheArchiveReader::U64()
{
    // Two statements fix the order of the reads; inside one expression the compiler could call the
    // second U32 first.
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | (hi << 32);
}

std::string CacheArchiveReader::String()
{
    bool wide = false;
    uint64_t len;
    for (;;) {
        len = U8();
        if (len == 0xFF) {
            len = U16();
            // The wide mark is followed by a fresh length, so the loop starts over: FF FE FF 05
            // means 5 characters in 10 bytes. A second mark is refused.
            if (len == 0xFFFE) {
                if (wide)
                    throw CacheFormatError("bad string length");
                wide = true;
                continue;
            }
            if (len == 0xFFFF) {
                len = U32();
                if (len == 0xFFFFFFFFu)
                    len = U64();
            }
        }
        break;
    }
    // Testing len by itself first keeps len * 2 from wrapping, and both tests run before memory is
    // taken for the text.
    if (len > n - pos || (wide && len * 2 > n - pos))
        throw CacheFormatError("string beyond the end of file");
    std::string s;
    if (!wide) {
        s.assign(reinterpret_cast<const char*>(p + pos), len);
        pos += len;
    } else {
        s.reserve(len);
        for (uint64_t i = 0; i < len; ++i) {
            uint16_t c = U16();
            s.push_back(c < 0x100 ? static_cast<char>(c) : '?');
        }
    }
    return s;
}

uint64_t CacheArchiveReader::Count()
{
    uint64_t c = U16();
    if (c != 0xFFFF)
        return c;
    c = U32();
    if (c != 0xFFFFFFFFu)
        return c;
    return U64();
}

bool CacheArchiveReader::ObjectOfClass(const char* className, bool schemaMustBeZero, size_t& objectRef,
                                       bool element)
{
    uint16_t tag = U16();
    uint32_t index;
    bool isClass;
    if (tag == 0xFFFF) {
        uint16_t schema = U16();
        uint16_t nameLen = U16();
        if (nameLen > 64)
            throw CacheFormatError("bad class name");
        Need(nameLen);
        std::string name(reinterpret_cast<const char*>(p + pos), nameLen);
        pos += nameLen;
        if (name != className)
            throw CacheFormatError("unexpected class " + name);
        if (schemaMustBeZero && schema != 0)
            throw CacheFormatError("unexpected schema");
        // A new class takes one number and its object the next. The list's class is 1 and the list
        // 2, so the first element's class is 3 and that element 4. Both vectors grow together and
        // start with a filler for number 0.
        classOfIndex.push_back(name);
        objectOfIndex.push_back(SIZE_MAX);
        ++mapCount;
        // The object of the new class follows.
        classOfIndex.push_back(std::string());
        objectOfIndex.push_back(element ? elements : SIZE_MAX);
        ++mapCount;
        return true;
    }
    if (tag == 0x7FFF) {
        uint32_t big = U32();
        isClass = (big & 0x80000000u) != 0;
        index = big & 0x7FFFFFFFu;
    } else {
        isClass = (tag & 0x8000) != 0;
        index = tag & 0x7FFFu;
    }
    // Number 0 is the filler and names nothing, so it is refused like a number not handed out yet.
    if (index == 0 || index >= classOfIndex.size())
        throw CacheFormatError("bad object index");
    if (isClass) {
        if (classOfIndex[index] != className)
            throw CacheFormatError("unexpected class reference");
        classOfIndex.push_back(std::string());
        objectOfIndex.push_back(element ? elements : SIZE_MAX);
        ++mapCount;
        return true;
    }
    if (objectOfIndex[index] == SIZE_MAX)
        throw CacheFormatError("reference to a non-element");
    objectRef = objectOfIndex[index];
    return false;
}

void CacheArchiveWriter::U16(uint16_t v)
{
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
}

void CacheArchiveWriter::U32(uint32_t v)
{
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
}

void CacheArchiveWriter::U64(uint64_t v)
{
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

void CacheArchiveWriter::String(const std::string& s)
{
    uint64_t len = s.size();
    if (len < 255) {
        U8(static_cast<uint8_t>(len));
    } else if (len < 0xFFFE) {
        // 0xFFFE would read back as the wide mark, so a length of 65534 already takes the 32-bit
        // form: FF FF FF FE FF 00 00.
        U8(0xFF);
        U16(static_cast<uint16_t>(len));
    } else {
        U8(0xFF);
        U16(0xFFFF);
        if (len < 0xFFFFFFFFu) {
            U32(static_cast<uint32_t>(len));
        } else {
            U32(0xFFFFFFFFu);
            U64(len);
        }
    }
    out.append(s);
}

void CacheArchiveWriter::Count(uint64_t c)
{
    if (c < 0xFFFF) {
        U16(static_cast<uint16_t>(c));
    } else {
        U16(0xFFFF);
        if (c < 0xFFFFFFFFu) {
            U32(static_cast<uint32_t>(c));
        } else {
            U32(0xFFFFFFFFu);
            U64(c);
        }
    }
}

void CacheArchiveWriter::BeginList(uint64_t count)
{
    U16(0xFFFF);
    U16(0);
    U16(7);
    out.append("CObList");
    mapCount += 2;  // the class and the list
    Count(count);
}

void CacheArchiveWriter::ObjectTag(const char* className)
{
    if (elementClassIndex == 0) {
        U16(0xFFFF);
        U16(1);
        U16(static_cast<uint16_t>(std::strlen(className)));
        out.append(className);
        elementClassIndex = ++mapCount;
    } else if (elementClassIndex < 0x7FFF) {
        // With the class numbered 3, the second element's tag is 0x8003. Number 0x7FFF must take
        // the long form, since 0x8000 | 0x7FFF is 0xFFFF, the new-class mark.
        U16(static_cast<uint16_t>(0x8000 | elementClassIndex));
    } else {
        U16(0x7FFF);
        U32(0x80000000u | elementClassIndex);
    }
    ++mapCount;
}
