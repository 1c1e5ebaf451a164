/*
 * Takes wanted entries out of a ZIP or RAR archive, giving each job a temporary file that gets its
 * target name only after size and, where known, CRC-32 agree. ZIP entries are found by size and
 * CRC-32 and read job by job; RAR is read once from front to back, matched by name and size, so
 * one entry may feed several jobs together. Settled jobs pass through the free Finish, which
 * reports them to done. A stop leaves the remaining jobs unattempted. Pointers into the jobs
 * vector are held meanwhile, so it must not be resized during a run.
 */
#include "filelists/ArchiveExtract.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "filelists/Crc32.h"
#include "filelists/ListPaths.h"
#include "foundation/Log.h"
#include "platform/FileOps.h"
#include "platform/TemporaryFile.h"

namespace {

// Raised just before an open is tried, so failed opens count too. Atomic, so runs on several
// threads can raise it together.
std::atomic<uint64_t> g_archiveOpens{0};

// Size of the read buffer, 65536 bytes; one buffer serves a whole run.
constexpr size_t kChunk = 1 << 16;

// One job's file being written: the temporary file and what has gone in,
// never more than the job's bound.
class JobWriter {
public:
    JobWriter(ArchiveExtraction& j, const std::string& archive, plat::FileOpBatch* batch)
        : job(j), archive(archive), batch(batch), bound(ExtractionBound(j))
    {
    }
    // On failure the reason is in the job, Wants gives 0 and Write refuses, so a caller may ignore
    // the result and sort the writer out later, as the RAR path does.
    bool Begin()
    {
        failed = !file.Create(ListsFolderOf(job.target), &job.why);
        return !failed;
    }
    // The most the next read should give this job: what its bound still
    // takes and one byte more, which shows an entry that lies (0 once the
    // job has failed).
    uint64_t Wants() const { return failed ? 0 : bound - bytes + 1; }
    // Takes the bytes read; false once the job has failed (its file is
    // gone then, with the reason in the job).
    bool Write(const void* data, size_t n)
    {
        if (failed)
            return false;
        // The chunk is refused whole rather than cut to fit. Comparing with the remainder avoids
        // adding two sizes that could overflow, and since bytes never passes bound the subtraction
        // cannot wrap.
        if (n > bound - bytes) {
            Overrun();
            return false;
        }
        // The checksum so far goes back in as the start value, so the chunks give the same CRC as
        // the whole data in one piece.
        crc = Crc32(data, n, crc);
        bytes += n;
        if (!file.Write(data, n, &job.why)) {
            failed = true;
            file.Discard();
        }
        return !failed;
    }
    // Compares size and CRC-32 with the entry's (and the size with the
    // list's), then names the file.
    bool Finish()
    {
        const CFileInfo& e = *job.entry;
        // Short data shows up here, as too much was stopped in Write. The list's size matters when
        // it is the larger: with 500 in the header and 600 in the list the bound is 500, and 500
        // good bytes are still turned down.
        if (bytes != e.m_nSize || (job.listSize != kNoListSize && bytes != job.listSize) ||
            (e.HasCRC() && crc != e.m_nCRC)) {
            // Set for wrong data but not for a failed commit, so the RAR loop can tell "try a
            // later entry" from "this job is over".
            mismatch = true;
            job.why = "the extracted data (" + std::to_string(bytes) + " bytes, CRC " + FormatCrc32(crc) +
                      ") is not the entry's (" + std::to_string(e.m_nSize) + " bytes, CRC " +
                      FormatCrc32(e.m_nCRC) + ")";
            file.Discard();
            return false;
        }
        if (!batch)
            return file.Commit(job.target, &job.why);
        // Named once the batch has written it to the disk; a failure then
        // turns the job's success back.
        ArchiveExtraction* j = &job;
        // The lambda keeps a bare pointer to the job, so the jobs must stay where they are until
        // the batch has reported. The true returned below means handed over, not yet named.
        file.CommitWith(*batch, job.target, [j](const plat::FileOpResult& r) {
            if (!r.ok) {
                j->ok = false;
                j->why = r.error.empty() ? "----" : r.error;
            }
        });
        return true;
    }
    // Keeps a reason the job already has, since the first failure says more than the later
    // clean-up. It also runs on writers whose file Write has discarded, so Discard has to bear a
    // second call.
    void Abandon(const std::string& why)
    {
        if (job.why.empty())
            job.why = why;
        file.Discard();
    }
    uint64_t Bytes() const { return bytes; }
    bool Failed() const { return failed; }
    ArchiveExtraction& Job() const { return job; }
    // Finish found data other than the entry's: another entry of that name.
    bool Mismatch() const { return mismatch; }

private:
    // The entry gave more than the bound: nothing of it is kept.
    void Overrun()
    {
        failed = true;
        file.Discard();
        // When both sizes are equal the message names the header, because the list was no tighter.
        const bool byList = job.listSize < job.entry->m_nSize;
        job.why = "the entry gives more than the " + std::to_string(bound) + " bytes " +
                  (byList ? "the list asks for" : "its header says");
        AddLogLine(MakeRedText("Stopped extracting " + archive + "->" + job.entry->GetListedPath() + " to " +
                               job.target + ": " + job.why + " - what was written is removed"));
    }

    // The job and the archive path are held by reference and must outlive the writer.
    ArchiveExtraction& job;
    const std::string& archive;
    plat::FileOpBatch* batch;
    const uint64_t bound;
    plat::TemporaryFile file;
    uint32_t crc = 0;
    uint64_t bytes = 0;
    bool failed = false;
    bool mismatch = false;
};

// Room on the target's drive for the job's bound and `pending` bytes that
// other jobs are about to write there.
bool HasRoom(const ArchiveExtraction& job, uint64_t pending,
             const std::function<int64_t(const std::string&)>& freeKB)
{
    // The free space is in KB and the need is rounded down, which the strict comparison makes up
    // for: 5000 bytes plus 3000 pending is 7 KB after division, so 8 KB must be free. A negative
    // answer counts as no room.
    const int64_t free = freeKB ? freeKB(job.target) : ListsFreeSpaceKB(job.target);
    return free > static_cast<int64_t>((ExtractionBound(job) + pending) / 1024);
}

// Settles a job for good. The fields are set before done runs, so the callback sees the final
// result; success also wipes a reason left by an earlier RAR entry that did not match. A failure
// without a reason, such as missing room, gets "----".
void Finish(ArchiveExtraction& job, bool ok, const std::function<void(ArchiveExtraction&)>& done)
{
    job.attempted = true;
    job.ok = ok;
    if (ok)
        job.why.clear();
    else if (job.why.empty())
        job.why = "----";
    if (done)
        done(job);
}

// Every job not yet attempted fails with `why` (nothing when stopped: those
// stay unattempted); with keepReason, a job keeps the reason it has already.
void FailRest(const ListWork& work, std::vector<ArchiveExtraction>& jobs, const std::string& why,
              const std::function<void(ArchiveExtraction&)>& done, bool keepReason = false)
{
    if (!work.Processing())
        return;
    for (auto& j : jobs)
        if (!j.attempted) {
            if (!keepReason || j.why.empty())
                j.why = why;
            Finish(j, false, done);
        }
}

// --- ZIP -------------------------------------------------------------------------

struct ZipCloser {
    // Discards rather than closes: the archive is opened read-only, so there is nothing to write
    // back.
    void operator()(zip_t* z) const { zip_discard(z); }
};

struct ZipEntryRef {
    // The default 0 is a real entry's index, so "not found" has to be set explicitly as all bits
    // one.
    zip_uint64_t index = 0;
    bool encrypted = false;
};

int ExtractFromZip(const ListWork& work, const std::string& path, std::vector<ArchiveExtraction>& jobs,
                   const std::function<void(ArchiveExtraction&)>& done,
                   const std::function<void(uint64_t)>& progress, plat::FileOpBatch* batch,
                   const std::function<int64_t(const std::string&)>& freeKB)
{
    int err = 0;
    CountArchiveOpen();
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(ListsNativePath(path).c_str(), ZIP_RDONLY, &err));
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string why = std::string("cannot open the archive: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        AddLogLine(MakeRedText("Could not open " + path + " (" + why + ") - nothing taken out of it"));
        FailRest(work, jobs, why, done);
        return 0;
    }
    // One pass over the central directory for the (size, CRC-32) pairs wanted.
    std::map<std::pair<uint64_t, uint32_t>, ZipEntryRef> wanted;
    // Jobs wanting the same size and CRC share one key, and so one entry, which is then opened
    // afresh for each of them.
    for (const auto& j : jobs)
        wanted.emplace(std::make_pair(j.entry->m_nSize, j.entry->m_nCRC), ZipEntryRef{~zip_uint64_t(0), false});
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        // Without both values an entry cannot be matched to a job.
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC))
            continue;
        // The test for an empty name comes first, as strlen minus 1 would wrap on it.
        if ((st.valid & ZIP_STAT_NAME) && st.name[0] && (st.name[std::strlen(st.name) - 1] == '/'))
            continue;  // a folder
        auto it = wanted.find({st.size, st.crc});
        // The first entry with a wanted pair is kept. Names play no part: equal size and CRC are
        // taken as equal content.
        if (it == wanted.end() || it->second.index != ~zip_uint64_t(0))
            continue;
        it->second.index = static_cast<zip_uint64_t>(i);
        it->second.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    }
    int ok = 0;
    bool loggedEncrypted = false;
    std::vector<char> buf(kChunk);
    for (auto& job : jobs) {
        if (!work.Processing())
            break;
        // The pair was put in above, so this finds a key instead of making one with index 0.
        const ZipEntryRef ref = wanted[{job.entry->m_nSize, job.entry->m_nCRC}];
        if (ref.index == ~zip_uint64_t(0)) {
            job.why = "not found in the archive";
            Finish(job, false, done);
            continue;
        }
        if (ref.encrypted) {
            if (!loggedEncrypted)
                AddLogLine(MakeRedText("Skipped encrypted entries of " + path + " (no password)"));
            loggedEncrypted = true;
            job.why = "the entry is encrypted";
            Finish(job, false, done);
            continue;
        }
        if (!HasRoom(job, 0, freeKB)) {
            Finish(job, false, done);
            continue;
        }
        JobWriter w(job, path, batch);
        // The entry is opened only once the temporary file exists. A null therefore has two
        // causes, and the libzip error is used only if Begin left no reason.
        zip_file_t* zf = w.Begin() ? zip_fopen_index(z.get(), ref.index, 0) : nullptr;
        if (!zf) {
            if (job.why.empty())
                job.why = std::string("cannot read the entry: ") + zip_strerror(z.get());
            w.Abandon(job.why);
            Finish(job, false, done);
            continue;
        }
        bool good = true;
        for (;;) {
            if (!work.Processing()) {
                w.Abandon("stopped");
                good = false;
                break;
            }
            // With a bound of 70000 the first read asks for 65536 and, if that is filled, the next
            // for 4465: the 4464 still due and one more. An honest entry then ends with a read of
            // 0 bytes.
            const auto want = static_cast<zip_uint64_t>(std::min<uint64_t>(buf.size(), w.Wants()));
            zip_int64_t got = zip_fread(zf, buf.data(), want);
            if (got < 0) {
                std::string why = std::string("broken archive: ") + zip_file_strerror(zf);
                AddLogLine(MakeRedText("Could not read " + path + " (" + why + ")"));
                w.Abandon(why);
                good = false;
                break;
            }
            if (got == 0)
                break;
            if (!w.Write(buf.data(), static_cast<size_t>(got))) {
                good = false;
                break;
            }
            if (progress)
                progress(w.Bytes());
        }
        // The handle is a plain pointer, so the loop above must be left by break; a return there
        // would skip this close.
        zip_fclose(zf);
        // Asked again because a stop may come after the last read: the job then stays unattempted
        // and done is not called.
        if (!work.Processing())
            break;  // left unattempted; nothing written
        good = good && w.Finish();
        ok += good;
        Finish(job, good, done);
    }
    return ok;
}

// --- RAR -------------------------------------------------------------------------

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

int ExtractFromRar(const ListWork& work, const std::string& path, std::vector<ArchiveExtraction>& jobs,
                   const std::function<void(ArchiveExtraction&)>& done,
                   const std::function<void(uint64_t)>& progress, plat::FileOpBatch* batch,
                   const std::function<int64_t(const std::string&)>& freeKB)
{
    std::string error;
    CountArchiveOpen();
    std::unique_ptr<archive, ArchiveFree> a(OpenArchiveRarVolumes(ArchiveRarVolumes(path), error));
    if (!a) {
        AddLogLine(MakeRedText("Could not open " + path + " (" + error + ") - nothing taken out of it"));
        FailRest(work, jobs, "cannot open the archive: " + error, done);
        return 0;
    }
    // The jobs by the entry's name as listed; one entry may serve several.
    std::multimap<std::string, ArchiveExtraction*> byName;
    // The key must be built as folder plus name, just as the lookup below joins the two parts of
    // the entry's path.
    for (auto& j : jobs)
        byName.emplace(j.entry->m_strFolder + j.entry->m_strName, &j);
    int ok = 0;
    std::vector<char> buf(kChunk);
    archive_entry* entry = nullptr;
    while (work.Processing()) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // libarchive's codes are lower the worse they are, so an entry with a mere warning is
        // still used, while a failed or fatal header ends the run.
        if (r < ARCHIVE_WARN) {
            const char* e = archive_error_string(a.get());
            std::string why = std::string("broken archive: ") + (e ? e : "unreadable header");
            AddLogLine(MakeRedText("Could not read " + path + " (" + why + ")"));
            FailRest(work, jobs, why, done);
            return ok;
        }
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        // The UTF-8 name is preferred; it is null when libarchive cannot convert the name, and the
        // raw bytes are then split with the flag false.
        const char* u8 = archive_entry_pathname_utf8(entry);
        const char* raw = archive_entry_pathname(entry);
        std::string folder, name;
        bool named = u8 ? SplitArchiveEntryName(u8, true, folder, name)
                        : (raw && SplitArchiveEntryName(raw, false, folder, name));
        // An unknown size becomes the largest value, so it does not equal an ordinary job's size.
        const uint64_t size =
            archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : ~uint64_t(0);
        std::vector<ArchiveExtraction*> served;
        if (named) {
            // Name and size are all that is compared before reading; the CRC is checked in
            // JobWriter's Finish. Skipping attempted jobs keeps a later entry of the same name
            // from replacing a finished file.
            auto range = byName.equal_range(folder + name);
            for (auto it = range.first; it != range.second; ++it)
                if (!it->second->attempted && it->second->entry->m_nSize == size)
                    served.push_back(it->second);
        }
        if (served.empty())
            continue;  // libarchive passes over the data by itself
        if (archive_entry_is_encrypted(entry)) {
            AddLogLine(MakeRedText("Skipped an encrypted entry of " + path + " (no password): " + folder + name));
            for (ArchiveExtraction* j : served) {
                j->why = "the entry is encrypted";
                Finish(*j, false, done);
            }
            continue;
        }
        // The entry's data goes to every job it serves at once: each needs
        // room for its own file besides the others'.
        std::vector<std::unique_ptr<JobWriter>> writers;
        uint64_t pending = 0;
        for (ArchiveExtraction* j : served) {
            if (!HasRoom(*j, pending, freeKB)) {
                Finish(*j, false, done);
                continue;
            }
            // Two jobs of 3000 bytes need more than 2 KB and more than 5 KB free in turn. The sum
            // is kept across all targets, even if they lie on different drives.
            pending += ExtractionBound(*j);
            writers.push_back(std::make_unique<JobWriter>(*j, path, batch));
            writers.back()->Begin();
        }
        std::string readError;
        for (;;) {
            if (!work.Processing())
                break;
            // The largest wish decides the read, so a job with a smaller bound may get too much:
            // with bounds 40 and 100, a 100-byte chunk fails the first in Write while the second
            // takes it. With no writers at all this stays 0 and the loop ends.
            uint64_t wants = 0, bytes = 0;
            for (auto& w : writers)
                wants = std::max(wants, w->Wants());
            if (wants == 0)
                break;  // every job has failed
            la_ssize_t got = archive_read_data(a.get(), buf.data(), std::min<uint64_t>(buf.size(), wants));
            if (got < 0) {
                const char* e = archive_error_string(a.get());
                readError = std::string("broken archive: ") + (e ? e : "unreadable data");
                break;
            }
            if (got == 0)
                break;
            for (auto& w : writers) {
                w->Write(buf.data(), static_cast<size_t>(got));
                bytes = std::max(bytes, w->Bytes());
            }
            if (progress)
                progress(bytes);
        }
        // Abandon leaves "stopped" in the jobs; clearing it makes them look untouched again, as
        // stopped jobs count as unattempted.
        if (!work.Processing()) {
            for (auto& w : writers)
                w->Abandon("stopped");
            for (ArchiveExtraction* j : served)
                if (!j->attempted)
                    j->why.clear();
            break;  // left unattempted; nothing written
        }
        for (auto& w : writers) {
            ArchiveExtraction& job = w->Job();
            if (w->Failed() || !readError.empty()) {
                w->Abandon(readError);
                Finish(job, false, done);
                continue;
            }
            // A match settles the job, and so does a failed commit; wrong data leaves it open,
            // with its reason, for a later entry.
            bool one = w->Finish();
            // Another entry of the same name and size: a later one may be
            // the job's (the reason stays for when none is).
            if (!one && w->Mismatch())
                continue;
            ok += one;
            Finish(job, one, done);
        }
        // The read cannot go on past broken data, so jobs still waiting for later entries fail
        // with the same reason.
        if (!readError.empty()) {
            AddLogLine(MakeRedText("Could not read " + path + " (" + readError + ")"));
            FailRest(work, jobs, readError, done);
            return ok;
        }
    }
    // Jobs whose entry turned up with wrong data keep that reason instead of "not found". After a
    // stop this call does nothing.
    FailRest(work, jobs, "not found in the archive", done, true);
    return ok;
}

}  // namespace

// Returns how many jobs succeeded; with a batch that is before its writes are confirmed, so a
// job's ok may still turn false later. An origin other than ORIGIN_ZIP takes the RAR path.
int ExtractFromArchive(const ListWork& work, const std::string& archivePath, int origin, std::vector<ArchiveExtraction>& jobs,
                       const std::function<void(ArchiveExtraction&)>& done,
                       const std::function<void(uint64_t bytes)>& progress, plat::FileOpBatch* batch,
                       const std::function<int64_t(const std::string& path)>& freeKB)
{
    if (jobs.empty() || !work.Processing())
        return 0;
    return origin == ORIGIN_ZIP ? ExtractFromZip(work, archivePath, jobs, done, progress, batch, freeKB)
                                : ExtractFromRar(work, archivePath, jobs, done, progress, batch, freeKB);
}

// The tighter of the two sizes wins: 500 in the header and 300 in the list give 300. Both the room
// check and the writer's limit rest on it.
uint64_t ExtractionBound(const ArchiveExtraction& job) { return std::min(job.entry->m_nSize, job.listSize); }

uint64_t GetArchiveOpenCount() { return g_archiveOpens.load(); }
void ResetArchiveOpenCount() { g_archiveOpens = 0; }
void CountArchiveOpen() { ++g_archiveOpens; }
