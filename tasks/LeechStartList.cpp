#include "tasks/LeechStartList.h"

std::function<void(const CollectionPtr&)>& AutoUpdateLeechStarter() {
    static std::function<void(const CollectionPtr&)> starter;
    return starter;
}
