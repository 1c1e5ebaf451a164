/*
 * Keeps two process-wide pointers, null until set, in atomics so threads can swap and fetch them
 * without a lock; replacing one deletes nothing.
 */
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"

#include <atomic>

namespace {
std::atomic<ViewSink*> g_viewSink{nullptr};
std::atomic<UserInteraction*> g_userInteraction{nullptr};
}  // namespace

ViewSink* GetViewSink() { return g_viewSink.load(); }
void SetViewSink(ViewSink* sink) { g_viewSink.store(sink); }
UserInteraction* GetUserInteraction() { return g_userInteraction.load(); }
void SetUserInteraction(UserInteraction* ui) { g_userInteraction.store(ui); }
