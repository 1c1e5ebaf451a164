/*
 * Finds, fetches, checks and starts a newer program, then lets that program put itself in place.
 * DownloadUpdatePackage first calls CheckUpdateVersionFile, which stores the offered version and
 * the package's SHA-256; it then verifies the package, extracts the program and stores that file's
 * own hash. StartDownloadedUpdate compares the file with this stored hash before spawning it. In
 * the new process FinishSelfUpdate renames the running file onto the program's usual name and
 * starts it from there. The texts shared by these steps are guarded by textMutex; the progress is
 * kept in UpdateState.
 */
#include "links/SelfUpdate.h"

#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/ZipEntry.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Encoding.h"
#include "platform/OwnPlaces.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tasks/Scheduler.h"

#include <nettle/sha2.h>
#include <unistd.h>
#include <zip.h>

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr std::size_t kVersionLineLimit = 2045;
const char kNewProgram[] = "NimbarCheck_new.exe";

// Guards the strings below. Version and package hash are set in one go, so a reader holding the
// lock does not pair one version with another's hash.
std::mutex textMutex;
std::string offeredVersion;
std::string offeredSha256;     // from the version file's second line, lower-case
std::string extractedSha256;   // of the extracted program, once verified
// No update service is known yet: until one is set, nothing is asked.
std::string updateFolder;

void SetOffered(const std::string& version, const std::string& sha)
{
    std::lock_guard<std::mutex> lock(textMutex);
    offeredVersion = version;
    offeredSha256 = sha;
    // Called with textMutex held, so it must not come back to a function here that takes it.
    SetOfferedVersion(version);  // what the window and the scheduler show
}

// Digits are gathered in `part`, and each dot and the end of the text hand it to take(). Empty
// parts are skipped, so "5..2" reads as 5, 2, 0, 0. A fifth part, a character that is neither
// digit nor dot, or a text without digits makes it invalid.
bool SplitVersion(const std::string& text, unsigned long long parts[4])
{
    int n = 0;
    std::string part;
    auto take = [&]() {
        if (part.empty())
            return true;
        // A number of 18 digits still fits an unsigned long long, so std::stoull cannot throw on
        // overflow.
        if (n == 4 || part.size() > 18)
            return false;
        parts[n++] = std::stoull(part);
        part.clear();
        return true;
    };
    for (int i = 0; i < 4; ++i)
        parts[i] = 0;
    for (char c : text) {
        if (c == '.') {
            if (!take())
                return false;
        } else if (c >= '0' && c <= '9') {
            part += c;
        } else {
            return false;
        }
    }
    return take() && n >= 1;
}

// The SHA-256 of a file as lower-case hex; "" when it cannot be read.
std::string FileSha256(const std::string& path)
{
    std::FILE* f = plat::OpenStdioFile(path, "rb");
    if (!f)
        return {};
    sha256_ctx ctx;
    sha256_init(&ctx);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        sha256_update(&ctx, n, reinterpret_cast<const uint8_t*>(buffer));
    // fread returns 0 both at the end and on an error; without this check a half-read file would
    // get the hash of its first part.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        return {};
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    const unsigned length = sizeof digest;
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The second line of the version file: the package's SHA-256, or "".
std::string ShaLine(const std::string& line)
{
    std::string t = LowerAnsi(TrimBlanks(line));
    // 32 bytes make 64 hex digits. Other lines give "", which DownloadUpdatePackage refuses; lower
    // case is needed because FileSha256 writes it.
    if (t.size() != 64 || t.find_first_not_of("0123456789abcdef") != std::string::npos)
        return {};
    return t;
}

// The first entry of the archive into `target` (whatever the entry's name).
bool ExtractFirstEntryTo(const std::string& zipPath, const std::string& target)
{
    int err = 0;
    zip_t* zip = zip_open(plat::NativePath(zipPath).c_str(), ZIP_RDONLY, &err);
    if (!zip)
        return false;
    std::unique_ptr<zip_t, void (*)(zip_t*)> closer(zip, [](zip_t* z) { zip_discard(z); });
    zip_stat_t st;
    // st.size is passed on below, so an entry whose size the library did not report is refused.
    if (zip_get_num_entries(zip, 0) < 1 || zip_stat_index(zip, 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return false;
    return CopyZipEntryToFile(zip, 0, st.size, target, false, SizeCap::Update);
}

}  // namespace

int GetUpdateState() { return UpdateState.load(); }
void SetUpdateState(int state) { UpdateState = state; }

void SetUpdateFolderUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(textMutex);
    updateFolder = url;
}

std::string GetUpdateFolderUrl()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return updateFolder;
}

// Parts are compared as numbers from the left, so 5.10 is above 5.9. The offered text is checked
// first: -21 is the answer when both are invalid.
int CompareVersionTexts(const std::string& offered, const std::string& own)
{
    unsigned long long a[4], b[4];
    if (!SplitVersion(offered, a))
        return -21;
    if (!SplitVersion(own, b))
        return -22;
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

std::string OwnVersionFromFileVersion(const std::string& fileVersion)
{
    unsigned long long v[4];
    if (!SplitVersion(fileVersion, v))
        return {};
    char text[96];
    if (v[2] || v[3])
        std::snprintf(text, sizeof text, "%llu.%llu.%llu.%llu", v[0], v[1], v[2], v[3]);
    else if (v[0] || v[1])
        std::snprintf(text, sizeof text, "%llu.%llu", v[0], v[1]);
    else
        return {};
    return text;
}

std::string GetOwnVersionText() { return OwnVersionFromFileVersion(GetProgramFileVersion()); }

std::string GetOwnModulePath()
{
    const std::string native = plat::GetExecutablePath();
    std::string windows;
    return !native.empty() && plat::ToWindows(native, windows) ? windows : std::string();
}

bool CheckUpdateVersionFile(bool& newer)
{
    const std::string folder = GetUpdateFolderUrl();
    if (folder.empty())
        return false;
    const std::string local = GetExeFolder() + "NMCInfo.txt";
    plat::NoteOwnPlace(plat::NativePath(local), "the program's update note");
    plat::DeleteFile(local);
    if (!HttpDownloadToFile(folder + "NMCInfo.txt", local, TransferKind::UpdateInfo))
        return false;
    plat::PlainFileLines in(plat::PlainFileLines::kLfLineEnd);
    if (!in.Open(local)) {
        newer = false;
        return false;
    }
    std::string first, second;
    in.Next(first);
    in.Next(second);
    if (first.size() > kVersionLineLimit)
        first.resize(kVersionLineLimit);
    // Stored before the comparison, so the offered text is passed on even when it turns out
    // invalid or not newer.
    SetOffered(first, ShaLine(second));
    const std::string own = GetOwnVersionText();
    newer = false;
    if (own.empty())
        return false;
    const int result = CompareVersionTexts(first, own);
    // -21 and -22 are failures; -1 is a valid answer that leaves `newer` false.
    if (result < -1)
        return false;
    newer = result == 1;
    return true;
}

bool DownloadUpdatePackage()
{
    bool newer = false;
    const bool checked = CheckUpdateVersionFile(newer);
    SetUpdateState(checked ? (newer ? UPDATE_AVAILABLE : UPDATE_CURRENT) : UPDATE_FAILED);
    std::string version, sha;
    {
        // Both texts are copied under one lock, which is released before GetUpdateFolderUrl takes
        // the same mutex. Clearing the old program hash keeps StartDownloadedUpdate from starting
        // anything until this run has extracted and hashed a program.
        std::lock_guard<std::mutex> lock(textMutex);
        version = offeredVersion;
        sha = offeredSha256;
        extractedSha256.clear();
    }
    // The offered text names a local file: only a plain version may.
    if (GetUpdateFolderUrl().empty() || version.empty() || !IsSafeSingleName("NMC_nimbarcheck" + version + ".zip"))
        return false;
    const std::string folder = GetExeFolder();
    const std::string package = folder + "NMC_nimbarcheck" + version + ".zip";
    plat::DeleteFile(package);
    if (!HttpDownloadToFile(GetUpdateFolderUrl() + "NMC_nimbarcheck" + plat::PercentEncode(version) + ".zip", package,
                            TransferKind::UpdatePackage)) {
        plat::DeleteFile(package);
        return false;
    }
    // The test for an empty hash matters: FileSha256 gives "" for an unreadable file, which would
    // otherwise equal a missing hash.
    if (sha.empty() || FileSha256(package) != sha) {
        AddLogLine(MakeRedText("The update package " + version + " could not be verified and is not used"));
        plat::DeleteFile(package);
        return GetUpdateState() == UPDATE_DOWNLOADED;
    }
    const std::string program = folder + kNewProgram;
    plat::DeleteFile(program);
    if (ExtractFirstEntryTo(package, program)) {
        // The package's hash covers the archive only, so the extracted file gets one of its own
        // for the check before the start.
        const std::string programSha = FileSha256(program);
        {
            std::lock_guard<std::mutex> lock(textMutex);
            extractedSha256 = programSha;
        }
        // If the new file cannot be read back, the state stays as the check left it and the
        // function ends with false.
        if (!programSha.empty())
            SetUpdateState(UPDATE_DOWNLOADED);
    } else {
        plat::DeleteFile(package);
        return false;
    }
    // Kept for the record; the old package of the same name is replaced.
    plat::CreateDirectory(folder + "OldVersions");
    const std::string kept = folder + "OldVersions\\NMC_nimbarcheck" + version + ".zip";
    plat::DeleteFile(kept);
    // A failure here does not change the answer, since the extracted program is already in place.
    CopyOrMoveFile(package, kept, true, nullptr);
    return GetUpdateState() == UPDATE_DOWNLOADED;
}

bool StartDownloadedUpdate()
{
    const std::string folder = GetExeFolder();
    const std::string program = folder + kNewProgram;
    if (!plat::IsRegularFile(program))
        return false;
    std::string expected;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        expected = extractedSha256;
    }
    // The hash lives only in memory, so a file left by an earlier run of the program is refused
    // until the update is downloaded again.
    if (expected.empty() || FileSha256(program) != expected) {
        AddLogLine(MakeRedText("The downloaded update was not verified and is not started"));
        return false;
    }
    // Only a native program may replace this one, and only where it may write.
    char magic[4] = {};
    if (std::FILE* f = plat::OpenStdioFile(program, "rb")) {
        if (std::fread(magic, 1, 4, f) != 4)
            magic[0] = 0;
        std::fclose(f);
    }
    // The literal is split because a hex escape takes all the hex digits that follow, and E is
    // one. The folder itself must be writable, as the rename in FinishSelfUpdate changes its
    // entries.
    if (std::string(magic, 4) != "\x7f" "ELF" || ::access(plat::NativePath(folder).c_str(), W_OK) != 0) {
        AddLogLine(MakeRedText("The update cannot replace the program here; please install it by hand"));
        return false;
    }
    ::chmod(plat::NativePath(program).c_str(), 0755);
    plat::SpawnOptions options;
    options.windowsRunner.clear();
    return plat::Spawn({program}, options).started;
}

bool IsUpdateFinisherName(const std::string& nativeProgramPath)
{
    std::string name = nativeProgramPath.substr(nativeProgramPath.find_last_of('/') + 1);
    for (char& ch : name)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A part match is enough, so a name with something before or after this text counts too.
    return name.find("NIMBARCHECK_NEW.EXE") != std::string::npos;
}

// With 30 retries there are up to 31 renames and 30 pauses between them. Source and target share a
// folder, so the file is not moved to another place on disk. 0 is returned even when each attempt
// failed, and the program is then not started.
int FinishSelfUpdate(const std::string& nativeProgramPath, int retries, int retryDelayMs)
{
    const std::string folder = nativeProgramPath.substr(0, nativeProgramPath.find_last_of('/') + 1);
    const std::string target = folder + "NimbarCheck";
    for (int attempt = 0;; ++attempt) {
        // A rename replaces the program file in one step; the old program,
        // if it still runs, keeps the file it was started from.
        if (std::rename(nativeProgramPath.c_str(), target.c_str()) == 0) {
            if (attempt < retries) {
                plat::SpawnOptions options;
                options.windowsRunner.clear();
                plat::Spawn({plat::WindowsPath(target)}, options);
            }
            return 0;
        }
        if (attempt >= retries)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(retryDelayMs));
    }
}
