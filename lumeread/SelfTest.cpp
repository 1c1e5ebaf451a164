/*
 * Drives the frame from a script and writes what its windows then hold as lines of text. Start
 * queues Run, which waits for the window to come to rest, opens the file list if one was given,
 * hands the script's commands one by one to Step, lets the queued events run after each, and
 * closes the frame at the end. Step works through the views' own methods or sends the events a
 * menu or a column header would. A command that fails ends the script with exit code 2, and a
 * script or output file that cannot be opened gives 3.
 */
#include "lumeread/SelfTest.h"

#include <cstdlib>
#include <wx/display.h>

#include "lumeread/LumereadFrame.h"

#include <wx/clipbrd.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace lumeread {

namespace {

// Keeps a copied text of several rows on one output line: a CR LF pair comes out as the four
// characters \r\n.
wxString Escape(const wxString& s) {
  wxString out;
  for (wxUniChar c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Dropping \r as well lets a script with CR LF line ends work. For "  open a.csv\r", a is 2 and b
// is 11, so 10 characters remain; a line of blanks gives an empty string, which Run skips.
std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

CSelfTest::CSelfTest(CLumereadFrame* frame, const wxString& script, const wxString& output)
    : frame_(frame), script_(script), out_(std::string(output.fn_str()), std::ios::binary | std::ios::trunc) {
  // With a sink set, ShowMessage does not open its modal box, which would hold up the script until
  // someone clicked it. The sink keeps this object's pointer, so the object must outlive the
  // frame's last message.
  frame_->messageSink = [this](const wxString& text) { Line("message: " + text); };
}

// Returns at once: Run needs a running event loop, so it is queued until the application's
// start-up is over.
void CSelfTest::Start(const wxString& file) {
  file_ = file;
  frame_->CallAfter([this] { Run(); });
}

void CSelfTest::Line(const wxString& text) {
  wxScopedCharBuffer utf8 = text.ToUTF8();
  out_ << utf8.data() << "\n";
  // Flushed line by line, so that after a crash or a hang the output still shows how far the
  // script got.
  out_.flush();
}

// One round is not enough, since handlers queue further work: selecting a row, for example, queues
// the update of the status panes through CallAfter. Anything that reads the windows after a change
// relies on this having run.
void CSelfTest::Settle() {
  for (int i = 0; i < 3; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
}

void CSelfTest::Run() {
  // The script loop is then skipped, but the frame is still closed below, so the program ends with
  // this code.
  if (!out_) exitCode_ = 3;
  Settle();
  // Under a window manager the frame is resized a few times while the
  // manager takes it on: the script starts once it is active and its size
  // has held for a moment, as a user first sees it.
  {
    const auto start = std::chrono::steady_clock::now(), until = start + std::chrono::seconds(5);
    // The time of the last change. If the frame is active and last resized at 400 ms, the wait
    // ends just after 700 ms; if it never becomes active, held moves on until 1500 ms and the wait
    // ends at about 1800 ms. Five seconds is the limit in either case.
    auto held = start;
    wxSize last = frame_->GetClientSize();
    while (std::chrono::steady_clock::now() < until) {
      Settle();
      const auto now = std::chrono::steady_clock::now();
      // (On a display without a manager the frame may never be active.)
      const bool waitActive = !frame_->IsActive() && now - start < std::chrono::milliseconds(1500);
      if (frame_->GetClientSize() != last || waitActive) {
        last = frame_->GetClientSize();
        held = now;
      } else if (now - held > std::chrono::milliseconds(300)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A list that cannot be opened leaves a "message:" line and the script still runs.
  if (!file_.empty()) frame_->OpenCsvFile(file_);
  Settle();
  std::ifstream in(std::string(script_.fn_str()));
  if (!in) {
    Line("error: cannot read the script");
    exitCode_ = 3;
  }
  // The exit code is tested before the next line is read, so nothing after a failed command is
  // carried out.
  for (std::string raw; exitCode_ == 0 && std::getline(in, raw);) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::size_t sp = line.find(' ');
    // Split at the first space alone, so "open my list.csv" gives the argument "my list.csv".
    // Without a space, sp is npos and substr takes the whole line.
    std::string command = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? std::string() : Trim(line.substr(sp + 1));
    if (!Step(command, arg)) {
      Line("error: " + wxString::FromUTF8(line));
      exitCode_ = 2;
    }
    Settle();
  }
  frame_->Close(true);
}

// Returns false for an unknown command or an argument it cannot use, which stops the script. A
// result that is merely unwelcome, such as a failed screenshot, is written as a line and returns
// true.
bool CSelfTest::Step(const std::string& command, const std::string& arg) {
  CFileView* list = frame_->FileView();
  if (command == "open") {
    frame_->OpenCsvFile(wxString::FromUTF8(arg));
  } else if (command == "open-dialog") {
    // The Open command with a dialog that is cancelled (no argument) or
    // confirmed with the given path.
    wxString chosen = wxString::FromUTF8(arg);
    frame_->pickFile = [chosen](wxString* path) {
      *path = chosen;
      return !chosen.empty();
    };
    wxCommandEvent e(wxEVT_MENU, ID_OPEN);
    // The handler runs within this call, so the hook can be removed right after it.
    frame_->ProcessWindowEvent(e);
    frame_->pickFile = nullptr;
  } else if (command == "select" || command == "expand") {
    return NavigateTo(arg, command == "select");
  } else if (command == "dump") {
    DumpTree();
    DumpRows();
    wxStatusBar* bar = frame_->GetStatusBar();
    Line("pane0: " + bar->GetStatusText(0));
    Line("pane1: " + bar->GetStatusText(1));
  } else if (command == "layout") {
    // Whether the tree has a third of the client width and the frame lies on
    // its screen, once the window manager has answered (at most a minute).
    auto treeThird = [this](int& tree, int& client) {
      client = frame_->GetClientSize().GetWidth();
      tree = frame_->FolderView()->GetParent()->GetClientSize().GetWidth() > 0 ? frame_->FolderView()->GetSize().GetWidth()
                                                                              : 0;
      return std::abs(tree - client / 3) <= 12;
    };
    auto onScreen = [this] {
      const int d = wxDisplay::GetFromWindow(frame_);
      const wxRect area = wxDisplay(d == wxNOT_FOUND ? 0u : static_cast<unsigned>(d)).GetClientArea();
      return area.Contains(frame_->GetRect());
    };
    int tree = 0, client = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(treeThird(tree, client) && onScreen()) && std::chrono::steady_clock::now() < until) {
      Settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Line(wxString("tree third: ") + (treeThird(tree, client) ? "yes" : wxString::Format("no (%d of %d)", tree, client)));
    Line(wxString("on screen: ") + (onScreen() ? "yes" : "no"));
  } else if (command == "panes") {
    // The widths of the two panes as they are now (no waiting): the tree a
    // third of the splitter, the list the rest, neither below the least.
    wxWindow* tree = frame_->FolderView();
    wxWindow* list = frame_->FileView();
    const int whole = tree->GetParent()->GetClientSize().GetWidth();
    const int t = tree->IsShown() ? tree->GetSize().GetWidth() : 0;
    const int l = list->IsShown() ? list->GetSize().GetWidth() : 0;
    // With a splitter of 900 and a tree of 300, a list of 588 to 612 passes; with a tree of 312
    // only 600 does, because the list must also be about twice as wide as the tree. A hidden pane
    // counts as 0.
    const bool third = std::abs(t - whole / 3) <= 12;
    const bool rest = l > 0 && std::abs(t + l - whole) <= 12 && l >= 2 * t - 24;
    Line(wxString::Format("panes: tree %s, list %s", third ? "a third" : wxString::Format("%d of %d", t, whole),
                          rest ? "the rest" : wxString::Format("%d of %d", l, whole)));
  } else if (command == "resize") {
    // resize W H: the frame as a user drags it to that size.
    int w = 0, h = 0;
    std::istringstream(arg) >> w >> h;
    frame_->SetSize(w, h);
  } else if (command == "wait") {
    // wait MS: the window's events are served for that long (a window manager's answers).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(arg.c_str()));
    while (std::chrono::steady_clock::now() < until) {
      Settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } else if (command == "rows") {
    // Selects rows as a click would: "all", "none" or indexes "0,2".
    list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    if (arg == "all") {
      for (long i = 0; i < list->GetItemCount(); ++i)
        list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    } else if (arg != "none") {
      std::stringstream ss(arg);
      for (std::string n; std::getline(ss, n, ',');) {
        long i = std::stol(n);
        if (i < 0 || i >= list->GetItemCount()) return false;
        list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      }
    }
    // The selection events have queued their own update, which must run first. The call below then
    // acts as the click: with no row selected it moves the focus to the tree and leaves the status
    // texts alone.
    Settle();
    list->UpdateSelectionStatus(true);
  } else if (command == "click-row") {
    // A real click of the mouse on that row, through the X server; done once
    // the list has it selected (at most ten seconds).
    const long i = std::atol(arg.c_str());
    if (i < 0 || i >= list->GetItemCount()) return false;
    list->EnsureVisible(i);
    wxRect r;
    if (!list->GetItemRect(i, r)) return false;
    frame_->Raise();
    wxUIActionSimulator sim;
    // The simulator takes screen coordinates, the row's rectangle is in the list's own. The point
    // lies 20 pixels in from the row's left edge, at half its height.
    sim.MouseMove(list->ClientToScreen(wxPoint(r.x + 20, r.y + r.height / 2)));
    Settle();
    sim.MouseClick();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(list->GetItemState(i, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) &&
           std::chrono::steady_clock::now() < until) {
      Settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Settle();
    if (!(list->GetItemState(i, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)) Line("click-row: not selected");
  } else if (command == "menu") {
    // Asks for the state the context menu would use, without popping the menu up, which would wait
    // for the user.
    CopyMenuState st = GetCopyMenuState(list->SelectedRows());
    Line(wxString::Format("menu: name=%d size=%d crc=%d comment=%d full=%d", st.name, st.size, st.crc,
                          st.comment, st.fullEntry));
  } else if (command == "copy") {
    static const std::pair<const char*, CopyField> fields[] = {{"name", CopyField::Name},
                                                               {"size", CopyField::Size},
                                                               {"crc", CopyField::Crc},
                                                               {"comment", CopyField::Comment},
                                                               {"full", CopyField::FullEntry}};
    const CopyField* field = nullptr;
    for (const auto& f : fields)
      if (arg == f.first) field = &f.second;
    if (!field) return false;
    // The result is read back from the clipboard, not taken from Copy. If Copy put nothing there,
    // the earlier text shows up, so clipboard-set can place a known text beforehand.
    list->Copy(*field);
    wxString text = "(empty)";
    if (wxClipboardLocker lock; !!lock && wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) {
      wxTextDataObject data;
      if (wxTheClipboard->GetData(data)) text = data.GetText();
    }
    Line("clipboard: " + Escape(text));
  } else if (command == "clipboard-set") {
    // The clipboard takes ownership of the data object.
    if (wxClipboardLocker lock; !!lock) wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(arg)));
  } else if (command == "sort") {
    wxListEvent e(wxEVT_LIST_COL_CLICK, list->GetId());
    e.SetEventObject(list);
    // OnColClick reads the column from this field, counted from 0.
    e.m_col = std::stoi(arg);
    list->ProcessWindowEvent(e);
  } else if (command == "activate") {
    list->ActivateRow(std::stol(arg));
  } else if (command == "verb") {
    wxCommandEvent e(wxEVT_MENU, ID_SHELL_VERB);
    frame_->ProcessWindowEvent(e);
    Line(wxString::Format("verb: %s checked=%d", frame_->VerbRegistered() ? "on" : "off",
                          frame_->GetMenuBar()->IsChecked(ID_SHELL_VERB)));
  } else if (command == "screenshot") {
    frame_->Raise();
    frame_->Refresh();
    frame_->Update();
    for (int i = 0; i < 5; ++i) {
      Settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    wxString path = wxString::FromUTF8(arg);
    const char* argv[] = {"import", "-window", "root", nullptr, nullptr};
    // Must stay alive until wxExecute returns, since argv points into its buffer. The last entry
    // of argv stays null to end the list.
    wxCharBuffer p = path.fn_str();
    argv[3] = p.data();
    long rc = wxExecute(const_cast<char**>(argv), wxEXEC_SYNC | wxEXEC_NOEVENTS);
    Line(rc == 0 ? "screenshot: saved" : "screenshot: failed");
  } else {
    return false;
  }
  return true;
}

// Walks down from the root by names that each end in a backslash: "\a\b\" reaches b, while "\a\b"
// stops at a. An empty path or a single backslash means the root. Names must match exactly,
// including case.
bool CSelfTest::NavigateTo(const std::string& path, bool select) {
  CFolderView* tree = frame_->FolderView();
  wxTreeItemId item = tree->GetRootItem();
  if (!item.IsOk()) return false;
  std::size_t start = !path.empty() && path[0] == '\\' ? 1 : 0;
  for (std::size_t pos; (pos = path.find('\\', start)) != std::string::npos; start = pos + 1) {
    std::string part = path.substr(start, pos - start);
    // Subfolders enter the tree when their parent is first expanded, so without this the search
    // would meet just the placeholder.
    tree->Expand(item);
    wxTreeItemIdValue cookie;
    wxTreeItemId found;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie)) {
      CCsvFolder* f = tree->FolderOf(c);
      if (f && f->Name() == part) {
        found = c;
        break;
      }
    }
    if (!found.IsOk()) return false;
    item = found;
  }
  if (select)
    tree->SelectItem(item);
  else
    tree->Expand(item);
  return true;
}

void CSelfTest::DumpTree() {
  Line("tree:");
  wxTreeItemId root = frame_->FolderView()->GetRootItem();
  if (root.IsOk()) DumpItem(root.GetID(), 1);
}

void CSelfTest::DumpItem(const void* id, int depth) {
  CFolderView* tree = frame_->FolderView();
  wxTreeItemId item(const_cast<void*>(id));
  wxTreeItemIdValue cookie;
  wxTreeItemId first = tree->GetFirstChild(item, cookie);
  wxString flags;
  if (tree->IsExpanded(item)) flags += " [open]";
  if (tree->IsSelected(item)) flags += " [selected]";
  // Marks a folder whose subfolders are not in the tree yet. One that was expanded and then
  // collapsed has lost its placeholder, so its children are still listed, but without [open].
  if (first.IsOk() && tree->IsPlaceholder(first)) flags += " [+]";
  Line(wxString(' ', 2 * depth) + tree->GetItemText(item) + flags);
  if (first.IsOk() && tree->IsPlaceholder(first)) return;
  // Goes on with the cookie from GetFirstChild above; each level of the recursion has its own.
  for (wxTreeItemId c = first; c.IsOk(); c = tree->GetNextChild(item, cookie)) DumpItem(c.GetID(), depth + 1);
}

void CSelfTest::DumpRows() {
  CFileView* list = frame_->FileView();
  Line("rows:");
  for (long i = 0; i < list->GetItemCount(); ++i) {
    // Valid as long as the item count equals the size of the rows, which Fill and DeleteAllRows
    // keep in step.
    const CFileViewItem& r = list->Rows()[static_cast<std::size_t>(i)];
    wxString line = r.isFolder ? "  D" : "  F";
    // Reads the four columns as the list shows them, giving lines of the form "
    // F|name|size|crc|comment".
    for (int c = 0; c < 4; ++c) line += "|" + list->GetItemText(i, c);
    Line(line);
  }
}

}  // namespace lumeread
