#pragma once
// What the collection accessors need from outside the record: the paths of
// the settings files, the program settings they consult, and the calls into
// neighbouring parts (CSV hunting and moves, leech times, the exclusion
// rules, file lists, checksum caches, the setup dialog) go through
// ModelHooks (model/ModelHooks.h).
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>

class CCollectionInfo;

namespace acc {

// "NMC_Paths.ini", "NMC_Settings.ini", "NMC_Final.ini", "NMC_GetCSV.ini" of
// the settings folder (empty texts without a document).
std::string PathsIni();
std::string SettingsIni();
std::string FinalIni();
std::string GetCsvIni();

// The calls above with their defaults applied.
std::string ResolveShortcut(const std::string& path);
bool IsOnCdRomDrive(const std::string& path);

// Folder and file helpers on Windows-form paths (an empty path is refused);
// a folder test, a file test, a file's deletion and size are the
// foundation's IsDirectory and GetFileSize64 and the portable layer's
// plat::IsRegularFile and plat::DeleteFile.
bool CreateFolderPath(const std::string& path);
// Removes empty sub-folders, then the folder itself when nothing is left.
void RemoveFolderIfEmpty(const std::string& folder);
// Moves a file, replacing the destination; true on success.
bool MoveFileReplacing(const std::string& from, const std::string& to);
// Last-write time in seconds since 1970; false when the file cannot be read.
bool GetFileWriteTime(const std::string& path, int64_t& seconds);

std::string FormatDateSlashTime(int64_t unixTime);
std::string FormatLocalDateTime(int64_t unixTime);

// Store A: the collection's section of its trigger file (nothing is read
// or written without a trigger).
std::string ReadA(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def = {});
// A write of the key handed to the writer and not yet on disk (reads on the
// window thread see it, the file not yet): true with its value (none: the
// key deleted) when one waits.
bool HandedA(const std::string& file, const std::string& section, const char* key, std::optional<std::string>& value);
int ReadAInt(const CCollectionInfo& c, const char* key, int def);
int64_t ReadAInt64(const CCollectionInfo& c, const char* key, int64_t def);
bool WriteA(const CCollectionInfo& c, const char* key, const std::string& value);
void WriteAInt(const CCollectionInfo& c, const char* key, int64_t value);
void DeleteA(const CCollectionInfo& c, const char* key);
// A path written enclosed in double quotes, or the key deleted when empty.
void WriteAPath(const CCollectionInfo& c, const char* key, const std::string& path);
// A path read from the script's files for key `key` of the collection as it
// is, or empty with a red line when it holds a control character (NUL
// included): such a path is never walked or written to.
std::string RefusedIfControlBytes(const CCollectionInfo& c, const char* key, const std::string& path);
// Store B: the collection's section of the settings store (verified writes
// to its shard).
void WriteB(const CCollectionInfo& c, const char* key, const std::string& value);
void WriteBInt(const CCollectionInfo& c, const char* key, int64_t value);
void DeleteB(const CCollectionInfo& c, const char* key);
// "1" when on, else the key deleted.
void WriteBFlag(const CCollectionInfo& c, const char* key, bool on);
int ReadBInt(const CCollectionInfo& c, const char* key, int def);  // merged cache while on
int ReadBShardInt(const CCollectionInfo& c, const char* key, int def);
std::string ReadBShard(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def = {});
std::string ReadBString(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def = {});
// [Default] "AutoGetCSV" / "AutoUpdate" of the program settings.
bool ProgramAutoGetCSV();
bool ProgramAutoUpdate();

// Every "  " replaced by " " until none is left.
std::string CollapseDoubleBlanks(std::string text);

}  // namespace acc
