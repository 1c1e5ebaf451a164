/*
 * Turns messages into changes of the status bar, the collection list and the other views.
 * OnMessage sorts by m.msg, sorts progress messages again by wParam, and hands CSV update steps to
 * OnUserTickCsv, which has its own codes. Two names outlive a message: m_currentName, kept from a
 * task's start to its end, and m_downloadName, kept from an update's first step; later texts are
 * completed with them, so they depend on the start message coming first. Depending on the code,
 * lParam is a number, a pointer to an int or a pointer to a CProgressInfo.
 */
#include "ui/main/ViewMessageHub.h"

#include "filelists/Throughput.h"
#include "foundation/Log.h"
#include "links/NewCsvCheck.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "tasks/BurnRecords.h"
#include "tasks/LeechStartList.h"
#include "tasks/Scheduler.h"
#include "tasks/UpdateTasks.h"
#include "tasks/ViewThread.h"
#include "ui/main/CollectionCommands.h"
#include "ui/main/CollectionView.h"
#include "ui/main/MainFrame.h"
#include "ui/main/ProgressBar.h"
#include "ui/main/ProgressText.h"

#include <cstdio>

namespace {

// The record a progress message carries (lParam points at the copy the
// message holds in its data).
const CProgressInfo* Record(const ViewMessage& m) { return reinterpret_cast<const CProgressInfo*>(m.lParam); }

}  // namespace

// An unknown message answers 0. An unknown progress code still answers 1, because the inner switch
// falls through to the shared return.
intptr_t CViewMessageHub::OnMessage(const ViewMessage& m) {
    switch (m.msg) {
    case MSG_PROGRESS: {
        char buf[512];
        switch (m.wParam) {
        case PROG_START:
        case PROG_TORRENT_START: {
            // An empty name and a name that is no longer found end the same way: the old task's
            // name and text are cleared and the range is 100.
            CollRef c = m.collection.empty() ? nullptr : coll::Find(m.collection);
            const bool torrent = m.wParam == PROG_TORRENT_START;
            if (c) {
                m_currentName = coll::Name(c);
                m_progress.Clear();
                // A name too long for buf is cut, and snprintf still ends the text properly.
                // m_currentName keeps the whole name.
                std::snprintf(buf, sizeof buf, torrent ? "Torrent Progress (%s)" : "Progress (%s)", m_currentName.c_str());
                m_progress.SetText(buf);
                // Torrent progress runs from 0 to 100; other tasks are measured against the
                // collection's CsvCount.
                m_progress.SetRange(torrent ? 100 : coll::CsvCount(c));
            } else {
                m_currentName.clear();
                m_progress.SetText("");
                m_progress.SetRange(100);
            }
            break;
        }
        case PROG_END: {
            m_currentName.clear();  // a later text of another task names no collection of this one
            m_progress.SetPos(0);
            m_progress.Clear();
            CollRef c = m.collection.empty() ? nullptr : coll::Find(m.collection);
            // The row is refilled before the list may be rebuilt below. A task without a
            // collection skips both, but its status texts are still cleared.
            if (c) m_view->ReFill(c);
            m_progress.PaneText("");
            m_view->HeaderCount();
            // A collection that the task completed leaves the INCOMPLETE group.
            if (c && coll::IsComplete(c) && m_view->DisplayMode() == 6) m_view->FillView("INCOMPLETE");
            break;
        }
        case PROG_STEP: m_progress.Step(); break;
        // The cast to LeechStartList is unchecked, so this code must carry that type or no data.
        // Without data, or with start false, nothing is started.
        case PROG_LEECH_LIST:
            // The collections with AutoUpdate set start a leech each (where
            // one may be leeched); the list goes with the message.
            if (auto list = std::static_pointer_cast<LeechStartList>(m.data); list && list->start)
                for (const CollectionPtr& c : list->records)
                    if (c && c->autoUpdate) StartAutoUpdateLeech(c);
            break;
        case PROG_TEXT: {
            // The collection of the task that started, else the one the text
            // is sent for (a move or a copy starts without naming one): the
            // pane keeps its name in view.
            const std::string& name = m_currentName.empty() ? m.collection : m_currentName;
            m_progress.SetText(ProgressTextWithName(m.text, name), name);
            break;
        }
        case PROG_POS: m_progress.SetPos(static_cast<int>(m.lParam)); break;
        // The text sent is also passed as the part to keep, so when room is short the words
        // "Loading files" give way first.
        case PROG_LOADING_FILES: m_progress.SetText("Loading files : " + m.text, m.text); break;
        case PROG_REFILL_ROW:
            if (CollRef c = coll::Find(m.collection)) m_view->ReFill(c);
            break;
        // lParam is an address here, and the number is read only when the message is handled. The
        // int must still exist by then; null leaves the position unchanged.
        case PROG_POS_PTR:
            if (m.lParam) m_progress.SetPos(*reinterpret_cast<const int*>(m.lParam));
            break;
        case PROG_MOVING_FILES:
            m_progress.SetText("Moving files");
            if (m.lParam) m_progress.SetRange(*reinterpret_cast<const int*>(m.lParam));
            break;
        case PROG_CRC: {
            const CProgressInfo* r = Record(m);
            std::string t = (r && r->hunt) ? "Calculating CRC32 (Hunt)" : "Calculating CRC32";
            // The record's collection comes before the message's. A missing record is allowed and
            // gives the plain text with the message's name, if it has one.
            const std::string name = r && !r->collection.empty() ? r->collection : m.collection;
            if (!name.empty()) t += " (" + name + ")";
            m_progress.SetText(t, name);
            m_progress.SetPos(0);
            m_progress.SetRange(100);
            break;
        }
        case PROG_FOUND:
        case PROG_DELETED:
            // Without a record the pane and the position stay as they were. The same holds for the
            // other cases that test Record this way.
            if (const CProgressInfo* r = Record(m)) {
                std::snprintf(buf, sizeof buf, m.wParam == PROG_FOUND ? "Found: %d (%lld)" : "Deleted: %d (%lld)",
                              r->counter, static_cast<long long>(r->bytes));
                m_progress.PaneText(buf);
                m_progress.SetPos(r->counter);
            }
            break;
        case PROG_MOVED:
            if (const CProgressInfo* r = Record(m)) {
                std::snprintf(buf, sizeof buf, "Moved: %d of %d(%lld)", r->counter, r->toCompute,
                              static_cast<long long>(r->bytes));
                m_progress.PaneText(buf);
                m_progress.SetPos(r->counter);
            }
            break;
        case PROG_COPYING_FILES:
        case PROG_DELETING:
        // In these start messages counter is the total, while in PROG_DELETED it is the running
        // count. PROG_DELETING with counter 40 sets the range to 40, and a later PROG_DELETED with
        // counter 10 puts the gauge at a quarter.
        case PROG_MAKING_CSV: {
            const CProgressInfo* r = Record(m);
            std::string t = m.wParam == PROG_COPYING_FILES ? "Copying files"
                            : m.wParam == PROG_DELETING    ? "Deleting files"
                                                           : "Making CSV";
            const std::string name = r && !r->collection.empty() ? r->collection : m.collection;
            if (!name.empty()) t += " (" + name + ")";
            m_progress.SetText(t, name);
            // Copying gets 100 because PROG_COPIED moves the gauge by percent, not by a count of
            // files.
            m_progress.SetRange(m.wParam == PROG_COPYING_FILES ? 100 : (r ? r->counter : 100));
            break;
        }
        case PROG_COPIED:
            if (const CProgressInfo* r = Record(m)) {
                // Here computed is the number done and counter the total. PROG_COPY_SPEED uses the
                // two the other way round, so its format arguments can't be copied from here.
                std::snprintf(buf, sizeof buf, "Copied %d of %d Speed:%s", r->computed, r->counter, r->rateText.c_str());
                m_progress.PaneText(buf);
                m_progress.SetPos(r->percent);
            }
            break;
        case PROG_HUNT_SPEED:
            if (const CProgressInfo* r = Record(m)) {
                // The pane is blanked when cached and toCompute add up to 0. The gauge follows
                // percent in both cases.
                if (r->cached + r->toCompute != 0) {
                    std::snprintf(buf, sizeof buf, r->hunt ? "Hunted %d of %d Speed:%s" : "Calculated %d of %d Speed:%s",
                                  r->computed, r->toCompute, r->rateText.c_str());
                    m_progress.PaneText(buf);
                } else {
                    m_progress.PaneText("");
                }
                m_progress.SetPos(r->percent);
            }
            break;
        case PROG_COPY_SPEED:
            if (const CProgressInfo* r = Record(m)) {
                // takingBack is tested before move, so files being taken back are reported as such
                // even when the task is a move. This text has no speed.
                if (r->takingBack)
                    std::snprintf(buf, sizeof buf, "Taking back %d of %d", r->counter, r->computed);
                else
                    std::snprintf(buf, sizeof buf, r->move ? "Moved %d of %d Speed:%s" : "Copied %d of %d Speed:%s",
                                  r->counter, r->computed, r->rateText.c_str());
                m_progress.PaneText(buf);
                m_progress.SetPos(r->percent);
            }
            break;
        case PROG_COPY_START:
            if (const CProgressInfo* r = Record(m)) {
                // The name is also handed over apart from the text, so the pane knows which part
                // to keep.
                const std::string name = !r->collection.empty() ? r->collection : m.collection;
                std::snprintf(buf, sizeof buf, r->move ? "Moving %s" : "Copying %s", name.c_str());
                m_progress.SetText(buf, name);
                m_progress.SetRange(100);
            }
            break;
        case PROG_LOADING_COLLECTIONS:
            m_progress.SetText("Loading collections");
            m_progress.SetRange(static_cast<int>(m.lParam));
            break;
        // The three codes act alike. Unlike PROG_END they also empty pane 0, and they leave
        // m_currentName alone, so a later PROG_TEXT is still completed with the running task's
        // name.
        case PROG_CLEAR:
        case PROG_CLEAR2:
        case PROG_CLEAR3:
            m_progress.SetPos(0);
            m_progress.SetText(" ");
            m_progress.Clear();
            m_frame->SetStatusText("", 0);
            m_progress.PaneText("");
            break;
        case PROG_SETTINGS_READY: m_view->OnUpdate(HINT_CLEAR, {}); break;
        case PROG_HIDE: m_progress.Hide(); break;
        default: break;
        }
        return 1;
    }
    case MSG_NEW_LOG: m_frame->BroadcastHint(HINT_NEW_LOG, m.collection); return 1;
    // The burn and backup side: verify lists and the record of a burned disc.
    case MSG_VERIFY_HD: return OnVerifyMessage(true, static_cast<int>(m.wParam), m.text);
    case MSG_VERIFY_CD: return OnVerifyMessage(false, static_cast<int>(m.wParam), m.text);
    case MSG_CHECK_BURN: return OnRecordBurn(m.text);
    case MSG_REFILL: m_frame->BroadcastHint(HINT_REFILL, {}); return 1;
    case MSG_FILL: return m_view->OnFillMessage(m);
    case MSG_QUEUE_CHANGED:
        // A task ended: what it showed in the status bar goes with it (the
        // next task's messages come after this one).
        if (m.wParam == HINT_TASK_FINISHED) {
            // This also covers a task that ended without PROG_END: a name left behind would
            // otherwise be put into the next task's texts.
            m_currentName.clear();
            m_progress.SetPos(0);
            m_progress.Clear();
            m_progress.PaneText("");
        }
        m_frame->BroadcastHint(static_cast<int>(m.wParam), {});
        return 1;
    case MSG_TICK_CSV: return OnUserTickCsv(static_cast<unsigned>(m.wParam), m);
    case MSG_NEXT_CSV: {
        // The next automatic check comes CheckCSVTime minutes after this one ended.
        CScheduler& s = GetScheduler();
        // checkCsvTime is widened before the multiplication, so the product is made in 64 bits. A
        // setting of 30 puts the next check 1800 seconds from now.
        s.nextNewCsvCheck = s.Now() + int64_t(GetProgramSettings().checkCsvTime) * 60;
        return 1;
    }
    case MSG_GOTO: m_frame->BroadcastHint(HINT_GOTO_TREE, m.collection); return 1;
    case MSG_RELOAD_TRIGGERS: m_frame->ReloadTriggersUnasked(); return 1;
    case MSG_MOVE_ALL_CSV: return MoveAllCsvsAndReports();
    case MSG_DELETE_OFFLINE_REPORTS: return DeleteAllOfflineReports();
    default: return 0;
    }
}

// Handles the steps of a CSV update and of the check for new CSVs; the code comes from the
// message's wParam. Unknown codes are ignored, and the answer is 1 in every case.
intptr_t CViewMessageHub::OnUserTickCsv(unsigned code, const ViewMessage& m) {
    switch (code) {
    case 0: {  // a CSV update asks a site
        CollRef c = coll::Find(m.collection);
        // The name is remembered for code 3, whose own message text is combined with it. When the
        // collection isn't found, the name in the message serves instead.
        m_downloadName = c ? coll::Name(c) : m.collection;
        m_progress.SetText("Downloading " + m_downloadName);
        m_progress.SetRange(100);
        break;
    }
    case kCsvUpdateEnded:
    case kCsvUpdateEndedLeech: {
        m_progress.SetPos(0);
        m_progress.SetText(" ");
        m_progress.Clear();
        // The record the update was for (the one standing for it after a
        // reload), never another of its name.
        CNimbarCheckDoc* doc = GetNimbarDoc();
        // The search by name is used only when the message carries no record. A record that has no
        // current counterpart gives null, and no other collection is tried.
        CollRef c = m.data ? (doc ? doc->CurrentRecord(std::static_pointer_cast<CCollectionInfo>(m.data)) : nullptr)
                           : coll::Find(m.collection);
        // The status bar has been cleared by this point, so an update whose collection is gone
        // leaves no old text behind. Only the row and CsvUpdateEnded are skipped.
        if (!c) break;
        m_view->ReFill(c);
        CsvUpdateEnded(c, code == kCsvUpdateEndedLeech, m.lParam != 0);
        break;
    }
    // m_downloadName is not cleared when an update ends, so each update has to send code 0 before
    // its first code 3, or the text would carry the previous name.
    case 3: m_progress.SetText(ProgressTextWithName(m.text, m_downloadName)); break;
    case 8:
        m_progress.SetText("Checking for new CSVs");
        m_progress.SetRange(100);
        break;
    case 9:  // the check ended: the marked collections are fetched
        m_progress.SetPos(0);
        m_progress.SetText(" ");
        m_progress.Clear();
        // The list is rebuilt before StartAutoUpdate, so it is filled from the marks as the check
        // left them.
        if (m_view->DisplayMode() == 8) m_view->FillView("NEWCSV");  // the list shows the collections with the mark
        StartAutoUpdate();
        // lParam only chooses which of the two end hints goes out; the steps above are the same
        // for both.
        m_frame->BroadcastHint(m.lParam != 0 ? HINT_CSV_PASS_ENDED : HINT_CSV_PASS_ENDED2, {});
        break;
    case 10:
        // Sets the scale for the positions that code 100 sends: after a range of 20, a position of
        // 5 shows a quarter.
        m_progress.SetRange(static_cast<int>(m.lParam));
        m_progress.SetPos(0);
        break;
    case 11: m_progress.SetText(m.text); break;
    case 27:
        // The line is added before the notice goes out, so views that react to the notice can find
        // it in the log.
        AddLogLine(MakeBlueText("Done checking for new CSVs"));
        NotifyNewLog();
        break;
    case 100: m_progress.SetPos(static_cast<int>(m.lParam)); break;
    default: break;
    }
    return 1;
}
