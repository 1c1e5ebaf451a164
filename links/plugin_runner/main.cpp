// nmc-plugin-runner: holds one plug-in library and makes the calls the host
// asks for over the socket it finds as descriptor 3 (links/PluginWire.h).
// A plug-in that faults ends this process only; the host sees the channel
// close and answers "Crashed during call". The runner ends with the program
// that started it, also while a plug-in call hangs, and with its channel;
// what the plug-in started ends with it (the runner leads its process group).
//
// Usage: nmc-plugin-runner <native path of the library>
#include "links/PluginWire.h"
#include "platform/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

using EntryFn = int (*)(char*, char*, char*, int);
using VersionFn = int (*)(int*, int*);
using ApiVersionFn = int (*)();
using DescriptionFn = void (*)(char*, int);

// An answer buffer with room to spare: a plug-in that writes a little past
// the size it was told does not ruin the runner; the answer is still cut.
struct AnswerBuffer {
    std::vector<char> bytes = std::vector<char>(size_t(plugwire::kAnswerBufferSize) * 16, '\0');
    char* data() { return bytes.data(); }
    std::string Text() {
        bytes[plugwire::kAnswerBufferSize - 1] = '\0';
        return std::string(bytes.data());
    }
};

// A writable copy of a text for one call, or null.
struct CallText {
    bool given = false;
    std::vector<char> bytes;
    CallText(bool given, const std::string& s) : given(given), bytes(s.begin(), s.end()) { bytes.push_back('\0'); }
    char* get() { return given ? bytes.data() : nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
    const int fd = plugwire::kRunnerFd;
    if (argc != 2 || fcntl(fd, F_GETFD) < 0) return 2;
    plat::EndWithParentProcess();
    // The plug-in's own output goes to the host's error stream, never near the channel.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
        dup2(devnull, 0);
        if (devnull > 2) close(devnull);
    }
    dup2(2, 1);

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    {
        std::string reply;
        plugwire::PutU8(reply, lib ? 1 : 0);
        const char* err = lib ? "" : dlerror();
        plugwire::PutText(reply, err ? err : "");
        if (!plugwire::WriteAll(fd, reply.data(), reply.size()) || !lib) return lib ? 1 : 0;
    }

    std::map<std::string, void*> symbols;
    auto lookUp = [&](const std::string& name) -> void* {
        auto it = symbols.find(name);
        if (it != symbols.end()) return it->second;
        void* p = dlsym(lib, name.c_str());
        symbols[name] = p;
        return p;
    };

    for (;;) {
        uint8_t op = 0, flags = 0;
        std::string name, text1, text2;
        if (!plugwire::GetU8(fd, op) || !plugwire::GetText(fd, name) || !plugwire::GetU8(fd, flags) ||
            !plugwire::GetText(fd, text1) || !plugwire::GetText(fd, text2))
            plat::EndProcessAndGroup(0);  // the host closed the channel
        void* fn = lookUp(name);
        std::string reply;
        switch (op) {
        case plugwire::OpHasExport:
            plugwire::PutU8(reply, fn ? 1 : 0);
            break;
        case plugwire::OpEntry: {
            if (!fn) plat::EndProcessAndGroup(3);
            CallText t1(flags & 1, text1), t2(flags & 2, text2);
            AnswerBuffer out;
            int r = reinterpret_cast<EntryFn>(fn)(t1.get(), t2.get(), out.data(), plugwire::kAnswerSize);
            plugwire::PutI32(reply, r);
            plugwire::PutText(reply, out.Text());
            break;
        }
        case plugwire::OpVersion: {
            if (!fn) plat::EndProcessAndGroup(3);
            int first = 0, second = 0;
            plugwire::PutI32(reply, reinterpret_cast<VersionFn>(fn)(&first, &second));
            break;
        }
        case plugwire::OpApiVersion:
            if (!fn) plat::EndProcessAndGroup(3);
            plugwire::PutI32(reply, reinterpret_cast<ApiVersionFn>(fn)());
            break;
        case plugwire::OpDescription: {
            if (!fn) plat::EndProcessAndGroup(3);
            AnswerBuffer out;
            reinterpret_cast<DescriptionFn>(fn)(out.data(), plugwire::kAnswerSize);
            plugwire::PutText(reply, out.Text());
            break;
        }
        default:
            plat::EndProcessAndGroup(3);
        }
        if (!plugwire::WriteAll(fd, reply.data(), reply.size())) plat::EndProcessAndGroup(0);
    }
}
