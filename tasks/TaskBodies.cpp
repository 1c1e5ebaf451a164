#include "tasks/TaskBodies.h"

#include "model/CollectionInfo.h"
#include "tasks/CheckTask.h"

TaskBodies& GetTaskBodies() {
    static TaskBodies bodies;
    return bodies;
}

void ResetTaskBodies() { GetTaskBodies() = TaskBodies{}; }

bool QueueMoveTask(const CollectionPtr& collection, const std::string& target, const std::string& name,
                   int position) {
    const auto& f = GetTaskBodies().queueMove;
    return collection && f && f(collection, target, name, position);
}

bool QueueHuntTask(std::unique_ptr<CHuntInfo> hunt, const std::string& name) {
    const auto& f = GetTaskBodies().queueHunt;
    return hunt && f && f(std::move(hunt), name);
}

bool QueuePurgeTask(const CollectionPtr& collection, const std::string& name) {
    const auto& f = GetTaskBodies().queuePurge;
    return collection && f && f(collection, name);
}

bool QueueCheckTask(const CollectionPtr& collection) {
    if (!collection) return false;
    if (const auto& f = GetTaskBodies().queueCheck) return f(collection);
    CheckRequest request;
    request.name = collection->GetName();
    return QueueCheck(request);
}

bool QueueVerifyTask(int kind, const CollectionPtr& collection, bool hardDisk) {
    const auto& f = GetTaskBodies().queueVerify;
    return f && f(kind, collection, hardDisk);
}

bool IsBurning() {
    const auto& f = GetTaskBodies().isBurning;
    return f && f();
}
