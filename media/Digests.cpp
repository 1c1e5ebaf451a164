/*
 * Finishes SHA-1 and MD4 digests and builds the ED2K digest from MD4 chunks. Update closes a chunk
 * as soon as it is full and appends its 16-byte digest to chunkDigests_; Finish adds a partial
 * last chunk and combines them. Join gives the same result from chunk digests computed elsewhere.
 */
#include "media/Digests.h"

#include <algorithm>

Sha1Digest Sha1Hash::Finish()
{
    Sha1Digest d;
    sha1_digest(&ctx_, d.size(), d.data());  // nettle starts the state anew
    return d;
}

Md4Digest Md4Hash::Finish()
{
    Md4Digest d;
    // The context starts anew here too, which lets Ed2kHash reuse chunk_ for chunk after chunk
    // without a Reset.
    md4_digest(&ctx_, d.size(), d.data());
    return d;
}

void Ed2kHash::Reset()
{
    chunk_.Reset();
    inChunk_ = 0;
    chunkDigests_.clear();
}

void Ed2kHash::Update(const void* data, std::size_t size)
{
    auto p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Never reaches past the current chunk, so inChunk_ stays below kChunkSize between calls.
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, kChunkSize - inChunk_));
        chunk_.Update(p, n);
        p += n;
        size -= n;
        inChunk_ += n;
        if (inChunk_ == kChunkSize) {
            const Md4Digest d = chunk_.Finish();
            chunkDigests_.append(reinterpret_cast<const char*>(d.data()), d.size());
            inChunk_ = 0;
        }
    }
}

Md4Digest Ed2kHash::Finish()
{
    Md4Digest result;
    if (chunkDigests_.empty()) {
        result = chunk_.Finish();  // shorter than one chunk, or empty
    } else {
        // 20,000,000 bytes leave two full chunks and 544,000 bytes here, so three digests (48
        // bytes) are hashed below. After an exact multiple nothing is left to add.
        if (inChunk_ > 0) {
            const Md4Digest d = chunk_.Finish();
            chunkDigests_.append(reinterpret_cast<const char*>(d.data()), d.size());
        }
        if (chunkDigests_.size() == result.size()) {
            std::copy(chunkDigests_.begin(), chunkDigests_.end(), result.begin());  // exactly one chunk
        } else {
            Md4Hash all;
            all.Update(chunkDigests_.data(), chunkDigests_.size());
            result = all.Finish();
        }
    }
    Reset();
    return result;
}

Md4Digest Ed2kHash::Join(const std::vector<Md4Digest>& chunkDigests)
{
    if (chunkDigests.size() == 1)
        return chunkDigests.front();
    Md4Hash all;  // no chunk: the MD4 of nothing
    for (const Md4Digest& d : chunkDigests)
        all.Update(d.data(), d.size());
    return all.Finish();
}

std::string DigestHex(const uint8_t* digest, std::size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: byte 0xAF gives "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}
