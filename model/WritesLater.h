#pragma once
// The record's writes to its trigger file and the settings store, handed
// to the profile writer thread instead of being made on the window thread.

namespace acc {

// While one is open on the window thread (plat::OnProfileWindowThread), the
// record writes of AccessorSupport (WriteA, DeleteA, WriteB, DeleteB and
// those built on them) are not made there: when the outermost one closes,
// each file's writes are handed, in the order asked, to the profile writer
// thread (plat::ProfileWriteSoon), where the file is read and written once
// for them, and a trigger file's [Info] totals are counted after them. The
// record in memory holds the values at once. For the counts a check hands
// the record: reading and rewriting a file that grows with its collections
// is no work for the window thread. Made at the close too; what even that
// cannot make is said there, in red, as not written. On other threads it
// does nothing: they write at once.
class WritesLater {
public:
    WritesLater();
    ~WritesLater();
    WritesLater(const WritesLater&) = delete;
    WritesLater& operator=(const WritesLater&) = delete;
};

// Whether this thread's record writes are handed to the writer now.
bool WritesGoLater();

// Whether writes handed to the writer (of any thread's scope) are not made
// yet: for a benchmark that counts the writer's work in what it times, and
// for a check that tells a change made from one still on its way.
bool HandedWritesWaiting();

}  // namespace acc
