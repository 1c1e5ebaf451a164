#pragma once
// The window thread's end of the workers' application messages: progress
// codes go to the status-bar progress, row and fill changes to the collection
// list, everything else to the frame, the document or the task that asked.
#include "foundation/ViewSink.h"

#include <cstdint>
#include <string>

class CCollectionView;
class CMainFrame;
class CProgressBar;

class CViewMessageHub {
public:
    CViewMessageHub(CCollectionView* view, CMainFrame* frame, CProgressBar& progress)
        : m_view(view), m_frame(frame), m_progress(progress) {}

    // One application message (window thread); 0 when it is none of ours.
    intptr_t OnMessage(const ViewMessage& m);
    // Download and new-CSV progress (MSG_TICK_CSV): the bar, the fetch of
    // the collections a check marked (code 9) and what follows a CSV update
    // (codes 1 and 15). Answers 1.
    intptr_t OnUserTickCsv(unsigned code, const ViewMessage& m);

private:
    CCollectionView* m_view;
    CMainFrame* m_frame;
    CProgressBar& m_progress;
    std::string m_currentName;   // the collection whose task started last
    std::string m_downloadName;  // the collection whose CSV is being fetched
};
