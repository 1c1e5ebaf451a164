#pragma once
// The write batch of a thread (ProfileWriteBatch): its writes go to parsed
// copies that its reads see, and each file is written once when the
// outermost batch closes. The state is the thread's own.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/profile/Text.h"
#include "platform/profile/Writes.h"

namespace plat::profile {

struct PendingFile {
    std::string file;  // the Windows-form name, for messages
    std::shared_ptr<Doc> doc;  // what reads on this thread see
    EditLog edits;
    ReadIdentity read;  // the file as first read
    bool changed = false;  // an edit changed the copy
};
struct WriteBatchState {
    int depth = 0;
    std::vector<std::string> order;  // natives, in the order first written
    std::unordered_map<std::string, PendingFile> files;
    // The name each file was first written under -> its key in `files`: the
    // file was looked up (and a link followed) then, and this thread's reads
    // and writes of it go to the parsed copy until the batch is written, so
    // it is not looked up again for each key.
    std::unordered_map<std::string, std::string> names;
    // Files the batch could not write when first read (by native path):
    // their edits, said with the refusal once when the batch is written.
    struct Refused {
        std::string file, why, error;  // the reason said, and the one kept for the caller
        EditLog edits;
    };
    std::unordered_map<std::string, Refused> refused;
    std::vector<std::string> refusedOrder;
};

extern thread_local WriteBatchState t_batch;

// The parsed copy a batch open on this thread holds for `file` (by the name
// it was written under), or null.
PendingFile* BatchFileByName(const std::string& file);
// Writes the batch open on this thread (ProfileWriteBatch::Flush).
bool FlushBatch();

}  // namespace plat::profile
