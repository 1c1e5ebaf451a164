#pragma once
// The parsed copies of the files read, by native path, and the reads every
// look-up goes through: a copy is used while the file keeps its identity,
// size and times (its bytes compared while it changed lately); a cut last
// section is not read. Any thread; the cache under its own mutex.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/profile/Text.h"

namespace plat::profile {

// `raw`: the bytes parsed; null for a copy this program wrote (its bytes are
// the copy written out).
void Remember(const std::string& native, const struct stat& st, std::shared_ptr<const std::string> raw,
              std::shared_ptr<const Doc> doc, bool cut = false);
void Forget(const std::string& native);
// The last whole read of each file (parsed): a change kept while the file
// is cut is judged against this. `mayBePart`: it may be a read made while
// another program rewrote the file from its start (see EarlierWhole).
void RememberWhole(const std::string& native, std::shared_ptr<const Doc> doc, bool mayBePart = false);
std::shared_ptr<const Doc> LastWhole(const std::string& native);
// The whole read before the last that the last does not merely run on from
// (the file before another program began to rewrite it from its start).
std::shared_ptr<const Doc> EarlierWhole(const std::string& native);
// The parsed file; an empty document when it is missing or unreadable.
std::shared_ptr<const Doc> LoadOnDisk(const std::string& file);
// The parsed file as reads see it: with the edits kept for later.
std::shared_ptr<const Doc> Load(const std::string& file);
// The copy last read of the file, without looking at the file (no read, no
// look at its times; without the changes kept for it): null when none is
// held.
std::shared_ptr<const Doc> LastReadCopy(const std::string& file);

}  // namespace plat::profile
