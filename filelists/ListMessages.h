#pragma once
// Progress messages of the file-list passes to the collection list view.
#include <cstdint>
#include <string>

#include "foundation/ViewSink.h"

// Sends 0x8001 with `code`; lParam is a record's address or a number; a text
// goes as the message's text (and its address as lParam, valid during the
// send). Nothing when no view sink is installed.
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
    m.lParam = text.empty() ? lParam : reinterpret_cast<intptr_t>(m.text.c_str());
    m.collection = collection;
    sink->Send(m);
}
