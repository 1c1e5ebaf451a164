#pragma once
// The messages between the plug-in host and its runner process (one runner
// per plug-in library, see PluginProcess.h). Both ends are this program's
// own code; the runner's replies are still read as untrusted: a reply that
// is short, too long or malformed counts as a fault of the plug-in.
//
// A request: op (1 byte), export name, flags (1 byte: bit 0 text1 given,
// bit 1 text2 given), text1, text2. A text is a 32-bit length (host byte
// order) followed by its bytes. Replies per op are listed below.
#include <cstdint>
#include <cstring>
#include <string>

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace plugwire {

// The runner's channel: the socket it finds open as this descriptor.
constexpr int kRunnerFd = 3;
// Every answer buffer: 1024 zero bytes, the plug-in told 1023.
constexpr int kAnswerBufferSize = 1024;
constexpr int kAnswerSize = 1023;
// Longest text accepted in a message.
constexpr uint32_t kMaxText = 1u << 20;

enum Op : uint8_t {
    OpLoad = 'L',         // first reply only: u8 1 loaded / 0 not, then the error text
    OpHasExport = 'F',    // u8 1 / 0
    OpEntry = 'E',        // int (char*, char*, char*, int): i32 result, answer text
    OpVersion = 'V',      // int (int*, int*): i32 result
    OpApiVersion = 'A',   // int (void): i32 result
    OpDescription = 'D',  // (char*, int): answer text
};

// Whole writes and reads on a socket; false on end or error. Writes never
// raise SIGPIPE.
inline bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

inline bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

inline void PutU8(std::string& out, uint8_t v) { out.push_back(char(v)); }
inline void PutI32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
inline void PutText(std::string& out, const std::string& s) {
    PutI32(out, int32_t(s.size()));
    out += s;
}

inline bool GetU8(int fd, uint8_t& v) { return ReadAll(fd, &v, 1); }
inline bool GetI32(int fd, int32_t& v) { return ReadAll(fd, &v, sizeof v); }
inline bool GetText(int fd, std::string& s, uint32_t maxSize = kMaxText) {
    int32_t n = 0;
    if (!GetI32(fd, n) || n < 0 || uint32_t(n) > maxSize) return false;
    s.assign(size_t(n), '\0');
    return n == 0 || ReadAll(fd, s.data(), size_t(n));
}

}  // namespace plugwire
