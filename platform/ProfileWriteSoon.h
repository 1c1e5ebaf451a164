#pragma once
// Writes handed to the profile writer thread that the close makes too.
#include <functional>
#include <string>

namespace plat {

// As ProfileWriteLater (ProfileIni.h), for values this program holds (not
// counts of the file): `write` runs on the profile writer thread behind the
// changes kept for the file, and the writer's last try at the close makes
// it too once those are made; only what even that cannot make is named
// there, in red, as not written. False (not handed) when the file has no
// place on this system.
bool ProfileWriteSoon(const std::string& file, const std::string& key, std::function<void()> write);

}  // namespace plat
