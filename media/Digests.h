#pragma once
// The digests of torrents: SHA-1 and MD4 from nettle, and the ED2K digest on
// MD4: chunks of 9,728,000 bytes; one chunk or less has its own MD4, more have
// the MD4 of the chunk digests; an exact multiple adds no empty chunk.
#include <nettle/md4.h>
#include <nettle/sha1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Sha1Digest = std::array<uint8_t, 20>;
using Md4Digest = std::array<uint8_t, 16>;

class Sha1Hash {
public:
    Sha1Hash() { Reset(); }
    void Reset() { sha1_init(&ctx_); }
    void Update(const void* data, std::size_t size) { sha1_update(&ctx_, size, static_cast<const uint8_t*>(data)); }
    // The digest; the state starts anew.
    Sha1Digest Finish();

private:
    sha1_ctx ctx_;
};

class Md4Hash {
public:
    Md4Hash() { Reset(); }
    void Reset() { md4_init(&ctx_); }
    void Update(const void* data, std::size_t size) { md4_update(&ctx_, size, static_cast<const uint8_t*>(data)); }
    // The digest; the state starts anew.
    Md4Digest Finish();

private:
    md4_ctx ctx_;
};

class Ed2kHash {
public:
    static constexpr uint64_t kChunkSize = 9728000;
    Ed2kHash() { Reset(); }
    void Reset();
    // Any split of the stream into updates gives the same digest.
    void Update(const void* data, std::size_t size);
    // The digest; the state starts anew.
    Md4Digest Finish();
    // The digest of a stream from the digests of its chunks in order (each
    // chunk hashed on its own, e.g. side by side): none is the empty stream.
    static Md4Digest Join(const std::vector<Md4Digest>& chunkDigests);
    static uint64_t ChunkCount(uint64_t streamSize) { return (streamSize + kChunkSize - 1) / kChunkSize; }

private:
    Md4Hash chunk_;
    uint64_t inChunk_ = 0;
    std::string chunkDigests_;
};

// Lower-case hexadecimal of a digest (tests and log lines).
std::string DigestHex(const uint8_t* digest, std::size_t size);
template <std::size_t N>
std::string DigestHex(const std::array<uint8_t, N>& digest)
{
    return DigestHex(digest.data(), N);
}
