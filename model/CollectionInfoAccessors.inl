// Included inside class CCollectionInfo (model/CollectionInfo.h).
// Declarations of the record's getters and setters, counts and sizes, CSV
// names, lock state and readiness checks, list order and texts go here;
// their definitions live in the accessor work's own .cpp files.
public:

// --- collection accessors (CollectionInfoMembers.inl) ---
#include "model/CollectionInfoMembers.inl"
