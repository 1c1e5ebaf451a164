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

std::atomic<uint64_t> g_archiveOpens{0};

constexpr size_t kChunk = 1 << 16;

// One job's file being written: the temporary file and what has gone in.
class JobWriter {
public:
    JobWriter(ArchiveExtraction& j, plat::FileOpBatch* batch) : job(j), batch(batch) {}
    bool Begin() { return file.Create(ListsFolderOf(job.target), &job.why); }
    bool Write(const void* data, size_t n)
    {
        crc = Crc32(data, n, crc);
        bytes += n;
        return file.Write(data, n, &job.why);
    }
    // Compares size and CRC-32 with the entry's, then names the file.
    bool Finish()
    {
        const CFileInfo& e = *job.entry;
        if (bytes != e.m_nSize || (e.HasCRC() && crc != e.m_nCRC)) {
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
        file.CommitWith(*batch, job.target, [j](const plat::FileOpResult& r) {
            if (!r.ok) {
                j->ok = false;
                j->why = r.error.empty() ? "----" : r.error;
            }
        });
        return true;
    }
    void Abandon(const std::string& why)
    {
        if (job.why.empty())
            job.why = why;
        file.Discard();
    }
    uint64_t Bytes() const { return bytes; }
    // Finish found data other than the entry's: another entry of that name.
    bool Mismatch() const { return mismatch; }

private:
    ArchiveExtraction& job;
    plat::FileOpBatch* batch;
    plat::TemporaryFile file;
    uint32_t crc = 0;
    uint64_t bytes = 0;
    bool mismatch = false;
};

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
    void operator()(zip_t* z) const { zip_discard(z); }
};

struct ZipEntryRef {
    zip_uint64_t index = 0;
    bool encrypted = false;
};

int ExtractFromZip(const ListWork& work, const std::string& path, std::vector<ArchiveExtraction>& jobs,
                   const std::function<void(ArchiveExtraction&)>& done,
                   const std::function<void(uint64_t)>& progress, plat::FileOpBatch* batch)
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
    for (const auto& j : jobs)
        wanted.emplace(std::make_pair(j.entry->m_nSize, j.entry->m_nCRC), ZipEntryRef{~zip_uint64_t(0), false});
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC))
            continue;
        if ((st.valid & ZIP_STAT_NAME) && st.name[0] && (st.name[std::strlen(st.name) - 1] == '/'))
            continue;  // a folder
        auto it = wanted.find({st.size, st.crc});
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
        JobWriter w(job, batch);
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
            zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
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
                w.Abandon("");
                good = false;
                break;
            }
            if (progress)
                progress(w.Bytes());
        }
        zip_fclose(zf);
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
                   const std::function<void(uint64_t)>& progress, plat::FileOpBatch* batch)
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
    for (auto& j : jobs)
        byName.emplace(j.entry->m_strFolder + j.entry->m_strName, &j);
    int ok = 0;
    std::vector<char> buf(kChunk);
    archive_entry* entry = nullptr;
    while (work.Processing()) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            const char* e = archive_error_string(a.get());
            std::string why = std::string("broken archive: ") + (e ? e : "unreadable header");
            AddLogLine(MakeRedText("Could not read " + path + " (" + why + ")"));
            FailRest(work, jobs, why, done);
            return ok;
        }
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char* u8 = archive_entry_pathname_utf8(entry);
        const char* raw = archive_entry_pathname(entry);
        std::string folder, name;
        bool named = u8 ? SplitArchiveEntryName(u8, true, folder, name)
                        : (raw && SplitArchiveEntryName(raw, false, folder, name));
        const uint64_t size =
            archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : ~uint64_t(0);
        std::vector<ArchiveExtraction*> served;
        if (named) {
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
        std::vector<std::unique_ptr<JobWriter>> writers;
        for (ArchiveExtraction* j : served)
            writers.push_back(std::make_unique<JobWriter>(*j, batch));
        bool good = true;
        for (auto& w : writers)
            good = good && w->Begin();
        std::string readError;
        while (good) {
            if (!work.Processing()) {
                good = false;
                break;
            }
            la_ssize_t got = archive_read_data(a.get(), buf.data(), buf.size());
            if (got < 0) {
                const char* e = archive_error_string(a.get());
                readError = std::string("broken archive: ") + (e ? e : "unreadable data");
                good = false;
                break;
            }
            if (got == 0)
                break;
            for (auto& w : writers)
                good = w->Write(buf.data(), static_cast<size_t>(got)) && good;
            if (progress)
                progress(writers.front()->Bytes());
        }
        if (!work.Processing()) {
            for (auto& w : writers)
                w->Abandon("stopped");
            for (ArchiveExtraction* j : served)
                j->why.clear();
            break;  // left unattempted; nothing written
        }
        for (size_t k = 0; k < writers.size(); ++k) {
            bool one = good && writers[k]->Finish();
            if (!good)
                writers[k]->Abandon(readError);
            // Another entry of the same name and size: a later one may be
            // the job's (the reason stays for when none is).
            if (good && !one && writers[k]->Mismatch())
                continue;
            ok += one;
            Finish(*served[k], one, done);
        }
        if (!readError.empty()) {
            AddLogLine(MakeRedText("Could not read " + path + " (" + readError + ")"));
            FailRest(work, jobs, readError, done);
            return ok;
        }
    }
    FailRest(work, jobs, "not found in the archive", done, true);
    return ok;
}

}  // namespace

int ExtractFromArchive(const ListWork& work, const std::string& archivePath, int origin, std::vector<ArchiveExtraction>& jobs,
                       const std::function<void(ArchiveExtraction&)>& done,
                       const std::function<void(uint64_t bytes)>& progress, plat::FileOpBatch* batch)
{
    if (jobs.empty() || !work.Processing())
        return 0;
    return origin == ORIGIN_ZIP ? ExtractFromZip(work, archivePath, jobs, done, progress, batch)
                                : ExtractFromRar(work, archivePath, jobs, done, progress, batch);
}

uint64_t GetArchiveOpenCount() { return g_archiveOpens.load(); }
void ResetArchiveOpenCount() { g_archiveOpens = 0; }
void CountArchiveOpen() { ++g_archiveOpens; }
