#pragma once
// Progress messages of the file-list passes to the collection list view.
#include <cstdint>
#include <memory>
#include <string>

#include "filelists/Throughput.h"
#include "foundation/ViewSink.h"

// The codes whose lParam is the address of a CProgressInfo.
inline bool ProgressCarriesRecord(unsigned code)
{
    switch (code) {
    case PROG_FOUND:
    case PROG_MOVED:
    case PROG_COPYING_FILES:
    case PROG_COPIED:
    case PROG_DELETED:
    case PROG_DELETING:
    case PROG_MAKING_CSV:
    case PROG_POS_PTR:
    case PROG_CRC:
    case PROG_HUNT_SPEED:
    case PROG_COPY_SPEED:
    case PROG_COPY_START: return true;
    default: return false;
    }
}

// Posts 0x8001 with `code` (the pass goes on at once); lParam is a number,
// or for a record code a record's address: the record goes as a copy
// (ViewMessage::data, lParam then points at the copy). A text goes as the
// message's text. Nothing when no view sink is installed.
inline void ListsSendProgress(unsigned code, intptr_t lParam, const std::string& collection,
                              const std::string& text = {})
{
    ViewSink* sink = GetViewSink();
    if (!sink)
        return;
    ViewMessage m;
    m.msg = MSG_PROGRESS;
    m.wParam = code;
    m.text = text;
    m.lParam = text.empty() ? lParam : 0;
    if (lParam && text.empty() && ProgressCarriesRecord(code)) {
        auto copy = std::make_shared<CProgressInfo>(*reinterpret_cast<const CProgressInfo*>(lParam));
        m.lParam = reinterpret_cast<intptr_t>(copy.get());
        m.data = std::move(copy);
    }
    m.collection = collection;
    sink->Post(m);
}
