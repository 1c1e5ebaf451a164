#pragma once
// The checker's small helpers, shared by the world and the fault driver (the
// harness's own, not the program's).
#include <filesystem>
#include <set>
#include <string>

namespace adv {

std::string Upper(std::string s);
// The bytes of a plain file (empty, `ok` false, for anything else).
std::string ReadAll(const std::filesystem::path& p, bool* ok = nullptr);
// A file's bytes as "CRC32:size".
std::string Hash(const std::string& bytes);
// A path of the shared files' form ("Z:\a\b\") as the native path it names.
std::filesystem::path Native(const std::string& win);
// Whether `p` is `root` or lies below it, as written.
bool Below(const std::filesystem::path& p, const std::filesystem::path& root);
// The hashes (as Hash gives them) of the entries of every ZIP archive below
// `work` outside a Trash, each read whole and its stored CRC-32 met: a file
// held so is kept, not lost.
std::set<std::string> ArchivedHashes(const std::filesystem::path& work);

}  // namespace adv
