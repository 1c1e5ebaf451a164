#pragma once
// Writes handed to the profile writer thread that the close makes too.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plat {

// As ProfileWriteLater (ProfileIni.h), for values this program holds (not
// counts of the file): `write` runs on the profile writer thread behind the
// changes kept for the file, and the writer's last try at the close makes
// it too once those are made; only what even that cannot make is named
// there, in red, as not written. False (not handed) when the file has no
// place on this system.
bool ProfileWriteSoon(const std::string& file, const std::string& key, std::function<void()> write);
// Takes a write handed there (ProfileWriteSoon or ProfileWriteLater) back
// before it ran, when another made its work: it is neither run nor named
// at the close. True when it was still waiting.
bool ProfileWriteSoonTakenBack(const std::string& file, const std::string& key);

// What a write handed there is judged by, as a kept change is (see
// ProfileIni.h): the value of `key` in the copy of the file last read, as
// reads saw it, taken without looking at the file (no read: for the window
// thread at the hand-over). False when no copy is held; `value` is none when
// the key is missing. `earlier`, when given: for a key missing in the last
// section of that copy (another program may have been rewriting the file from
// its start, and not yet at the key), its value in the program's earlier whole
// read of the file, when that held it; else none.
bool ProfileValueLastRead(const std::string& section, const std::string& key, const std::string& file,
                          std::optional<std::string>& value, std::optional<std::string>* earlier = nullptr);
// Right before the handed write is made (on the writer thread, in its
// batch): true when the file, as reads see it now, holds at `key` the value
// read at the hand-over (`was`) or ours (none: missing), or no such section
// (the write judges that). Else the script changed it meanwhile: its value
// stays, the write is not to be made, and it is said as a kept change that
// is dropped (the red line naming the section, the key and the change; the
// drop handler told, once the batch open on this thread has written the
// file; counted in ProfileKeyDrops). `handedAt` (ProfileOwnKeyWritesSoFar
// at the hand-over): a value there that this program's own write of the
// key put before then is no change of the script's either; nor is, for a
// key missing at the hand-over, the value `earlier` (ProfileValueLastRead's).
// `othersSame`, when given, is set when the write may be made only because
// the file holds our value already, put there by another program (neither
// read there at the hand-over nor written by this program): a later write
// of ours to the key builds on the script's change, not on this one.
bool ProfileKeyAsHanded(const std::string& section, const std::string& key, const std::optional<std::string>& was,
                        const std::optional<std::string>& ours, const std::string& file,
                        std::optional<uint64_t> handedAt = std::nullopt,
                        const std::optional<std::string>& earlier = std::nullopt, bool* othersSame = nullptr);
// A count of this program's own writes of single keys so far (for
// ProfileKeyAsHanded).
uint64_t ProfileOwnKeyWritesSoFar();

}  // namespace plat
