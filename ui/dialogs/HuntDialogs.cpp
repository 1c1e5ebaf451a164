/*
 * Holds the dialogs that edit hunt rules and hunt folders. CAutoHuntDialog changes the document's
 * rules in place, with CDialogRegExSettings editing one rule at a time; CHuntDirectoriesDlg
 * collects folders and options for its caller. Disk work runs on threads of one shared group,
 * which get copies and a shared DiskState instead of the dialog itself. Results come back through
 * CallAfter and are dropped if the dialog has gone. On OK a dialog closes at once, and a thread
 * compares the file with what was read at opening before it writes.
 */
#include "ui/dialogs/HuntDialogs.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/RemovedDirs.h"
#include "platform/OwnedThread.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/QueuedOperations.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>

namespace {
wxIcon BannerIcon() { return wxArtProvider::GetIcon(wxART_FIND, wxART_OTHER, wxSize(32, 32)); }

void AddRuleColumns(wxListCtrl* list) {
    const char* names[] = {"Trigger", "Folder", "Recurse", "Delete", "Hunt in Zip", "Hunt in RAR", "Delete from Zip"};
    const int widths[] = {80, 50, 30, 25, 20, 20, 20};
    for (int i = 0; i < 7; ++i) list->AppendColumn(names[i], wxLIST_FORMAT_LEFT, widths[i]);
}
// The row keeps the address of the rule, which SelectedRules turns back into a pointer. The rule
// must therefore live as long as its row is used, and the list is filled again after rules are
// added or removed.
void AddRuleRow(wxListCtrl* list, const CRegExFolders& rule) {
    const auto texts = RuleRowTexts(rule);
    const long row = list->InsertItem(list->GetItemCount(), ToWx(texts[0]));
    for (size_t c = 1; c < texts.size(); ++c) list->SetItem(row, long(c), ToWx(texts[c]));
    list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(&rule));
}
// Only places the buttons. Each dialog binds its own handler to wxID_OK; Cancel is left to
// wxDialog, which closes on that id.
void AddOkCancel(wxWindow* dlg, wxSizer* sizer) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(new wxButton(dlg, wxID_OK, "OK"), 0, wxRIGHT, 6);
    row->Add(new wxButton(dlg, wxID_CANCEL, "Cancel"));
    sizer->Add(row, 0, wxEXPAND | wxALL, 8);
}
}  // namespace

// --------------------------------------------------- CDialogRegExSettings ---

CDialogRegExSettings::CDialogRegExSettings(wxWindow* parent, CNimbarCheckDoc& doc, CRegExFolders& rule,
                                           const CCollectionInfo* collection)
    : CAniDialog(parent), m_doc(doc), m_rule(rule), m_collection(collection) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Trigger filter:"), 0, wxLEFT | wxTOP, 8);
    m_filter = new wxComboBox(this, 1129, "", wxDefaultPosition, wxSize(320, -1));
    sizer->Add(m_filter, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Hunt path:"), 0, wxLEFT | wxTOP, 8);
    m_filter->SetName("filter");
    m_folder = new CPathField(this, 1101, "Hunt path", true);
    m_folder->SetFieldName("folder");
    sizer->Add(m_folder, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    m_subfolders = new wxCheckBox(this, 1119, "Include subfolders");
    m_deleteFound = new wxCheckBox(this, 1151, "Delete found files");
    m_huntZip = new wxCheckBox(this, 1127, "Hunt in ZIP files");
    m_huntRar = new wxCheckBox(this, 1167, "Hunt in RAR files");
    m_deleteFromZip = new wxCheckBox(this, 1170, "Delete from ZIP");
    for (wxCheckBox* c : {m_subfolders, m_deleteFound, m_huntZip, m_huntRar, m_deleteFromZip})
        sizer->Add(c, 0, wxLEFT | wxTOP, 8);
    auto* test = new wxButton(this, 1000, "Test filter");
    sizer->Add(test, 0, wxLEFT | wxTOP, 8);
    m_results = new wxListBox(this, 1168, wxDefaultPosition, wxSize(320, 100));
    sizer->Add(m_results, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    AddOkCancel(this, sizer);
    SetSizerAndFit(sizer);
    test->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TestFilter(); });
    // A refused filter or folder makes Apply false, and the dialog stays open for another try.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { if (Apply()) EndDialog(wxID_OK); }, wxID_OK);
}

bool CDialogRegExSettings::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", "Autohunt settings");
    const RuleEdit e = EditOf(m_rule);
    const auto offered = OfferedRuleFilters(m_collection ? m_collection->GetName() : std::string(), m_doc.globalAutohunt);
    for (const auto& f : offered) m_filter->Append(ToWx(f));
    // Under global autohunt the filter is not the user's choice: the first offered one is selected
    // and the field locked. Otherwise the rule's own filter wins, and the first offered one fills
    // in only for a rule that has none.
    if (m_doc.globalAutohunt) {
        m_filter->SetSelection(0);
        m_filter->Disable();
    } else if (!e.filter.empty()) {
        m_filter->SetValue(ToWx(RuleFilterEditText(e.filter)));
    } else if (!offered.empty()) {
        m_filter->SetSelection(0);
    }
    m_folder->SetPath(e.folder);
    m_subfolders->SetValue(e.includeSubfolders);
    m_deleteFound->SetValue(e.deleteFoundFiles);
    m_huntZip->SetValue(e.huntInZip);
    m_huntRar->SetValue(e.huntInRar);
    m_deleteFromZip->SetValue(e.deleteFromZip);
    return true;
}

// Takes the controls as they stand, unchecked; Apply then replaces filter and folder with their
// checked forms.
RuleEdit CDialogRegExSettings::ReadControls() const {
    RuleEdit e;
    e.filter = FromWx(m_filter->GetValue());
    e.folder = m_folder->GetPath();
    e.includeSubfolders = m_subfolders->GetValue();
    e.deleteFoundFiles = m_deleteFound->GetValue();
    e.huntInZip = m_huntZip->GetValue();
    e.huntInRar = m_huntRar->GetValue();
    e.deleteFromZip = m_deleteFromZip->GetValue();
    return e;
}

// Works on a copy, so a refused entry leaves m_rule untouched. The filter is checked first, and
// when it is refused the folder is not looked at, so the user gets one complaint at a time.
bool CDialogRegExSettings::Apply() {
    RuleEdit e = ReadControls();
    if (!TakeTypedText(m_filter, "Trigger filter", e.filter) || !m_folder->TakeSharedPath(e.folder)) return false;
    return ApplyRuleEdit(e, m_doc.globalAutohunt, m_rule);
}

// Tries the filter as typed without changing the rule. The old results go first, so a refused
// filter does not leave lines of an earlier test standing.
void CDialogRegExSettings::TestFilter() {
    m_results->Clear();
    std::string filter;
    if (!TakeTypedText(m_filter, "Trigger filter", filter)) return;
    for (const auto& line : TestRuleFilter(m_doc, filter)) m_results->Append(ToWx(line));
}

// -------------------------------------------------------- CAutoHuntDialog ---

namespace {

// The rule lists' and the folder lists' reads and writes of the disk: owned
// threads, so that none is left running unowned; a dialog that closes does
// not wait for them.
plat::ThreadGroup& AutoHuntDiskWork() {
    // One group serves both dialogs, so the EndDiskWork of either waits for the threads of both.
    static plat::ThreadGroup work{"Hunt dialogs' reads and writes (a disk did not answer)"};
    return work;
}

// The rules' file is read and written by one of them at a time: a write
// asked before a dialog opens comes before that dialog's read of the file.
std::mutex& AutoHuntFileTurn() {
    static std::mutex turn;
    return turn;
}

// Joins the rules into one text that can be compared as a whole: the lines a and b give "a\nb\n",
// and no lines give an empty text.
std::string LinesText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

constexpr const char* kRulesField = "Autohunt rules";

}  // namespace

// Shared by a dialog and its threads. `dialog` is read and changed on the
// window thread only (cleared as the dialog goes); the rest under `mutex`.
struct CAutoHuntDialog::DiskState {
    // The threads share ownership of the state, so it stays valid after the dialog has gone; this
    // pointer is how they learn that it has.
    CAutoHuntDialog* dialog = nullptr;
    std::mutex mutex;
    std::condition_variable read;
    bool opened = false;            // the read at opening is done (or could not start)
    bool unread = false;            // no thread could be had for it
    ShownValues::Value atOpening;   // the [AutoHunt] section as the file held it then
};

// Waits no longer than the timeout for the threads of this dialog and of the folder lists, and
// passes on what JoinAll reports.
bool CAutoHuntDialog::EndDiskWork(std::chrono::milliseconds timeout) {
    return AutoHuntDiskWork().JoinAll(timeout);
}

CAutoHuntDialog::CAutoHuntDialog(wxWindow* parent, CNimbarCheckDoc& doc, const CCollectionInfo* collection)
    : CAniDialog(parent), m_doc(doc), m_collection(collection), m_disk(std::make_shared<DiskState>()) {
    SetName("autohuntrules");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_rules = new wxListCtrl(this, 1166, wxDefaultPosition, wxSize(620, 160), wxLC_REPORT);
    m_rules->SetName("rules");
    sizer->Add(m_rules, 1, wxEXPAND | wxALL, 8);
    auto* add = new wxButton(this, 1000, "Add path");
    add->SetName("addpath");
    sizer->Add(add, 0, wxLEFT, 8);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Resulting hunt paths for:"), 0, wxLEFT | wxTOP, 8);
    m_collections = new wxComboBox(this, 1129, "", wxDefaultPosition, wxSize(320, -1), 0, nullptr, wxCB_READONLY);
    m_collections->SetName("collections");
    sizer->Add(m_collections, 0, wxLEFT | wxRIGHT, 8);
    m_resulting = new wxListCtrl(this, 1172, wxDefaultPosition, wxSize(620, 100), wxLC_REPORT);
    m_resulting->SetName("resulting");
    sizer->Add(m_resulting, 0, wxEXPAND | wxALL, 8);
    AddOkCancel(this, sizer);
    SetSizerAndFit(sizer);
    // Editing a rule goes through this function object, which AddPath and SetupSelected both call;
    // it returns true when the rule was confirmed.
    m_edit = [this](CRegExFolders& rule) {
        CDialogRegExSettings dlg(this, m_doc, rule, m_collection);
        dlg.SetName("autohuntrule");
        return dlg.ShowModal() == wxID_OK;
    };
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddPath(); });
    m_rules->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { SetupSelected(); });
    m_rules->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        wxMenu menu;
        menu.Append(32920, "Setup");
        menu.AppendSeparator();
        menu.Append(32921, "Remove");
        // A menu closed without a choice gives an id that matches neither entry, so nothing
        // happens.
        const int id = GetPopupMenuSelectionFromUser(menu);
        if (id == 32920) SetupSelected();
        if (id == 32921) RemoveSelected();
    });
    m_collections->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
        // Ignores events that arrive while OnInitDialog is still filling the box.
        if (!m_initialised) return;
        const int i = m_collections->GetSelection();
        // The position in the box is used as the index in m_doc.collections, which holds because
        // OnInitDialog adds one entry per collection in that order. The bounds test covers a list
        // that has become shorter.
        if (i >= 0 && size_t(i) < m_doc.collections.size()) ShowHuntPathsFor(m_doc.collections[size_t(i)].get());
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressOk(); }, wxID_OK);
    // The rules as shown; what the file holds is read on a thread of its own.
    m_shownLines = LinesText(m_doc.AutoHuntFolderLines());
    m_disk->dialog = this;
    const std::string file = m_doc.AutoHuntFoldersFile();
    try {
        // Takes the state and the file name by value and not the dialog, which may be closed
        // before a slow disk answers.
        AutoHuntDiskWork().Start([state = m_disk, file] {
            ShownValues::Value inFile;
            {
                // The file's turn is given up before the state's mutex is taken, so a slow read
                // does not hold that mutex, and no thread holds both at once.
                const std::lock_guard<std::mutex> turn(AutoHuntFileTurn());
                inFile = ShownValues::ReadPlace({file, "AutoHunt", ""});
            }
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->atOpening = std::move(inFile);
            state->opened = true;
            state->read.notify_all();
        });
    } catch (const std::system_error&) {
        const std::lock_guard<std::mutex> lock(m_disk->mutex);
        // Counts as opened although nothing was read: a writer waiting for the read would
        // otherwise wait for ever. The second flag tells it that there is nothing to compare with.
        m_disk->opened = m_disk->unread = true;
    }
}

// Answers that arrive later find no dialog and are dropped. Both this and their delivery happen on
// the window thread, so the pointer cannot go between test and use.
CAutoHuntDialog::~CAutoHuntDialog() { m_disk->dialog = nullptr; }

// OK: the rules the user changed are written by a thread of their own,
// unless another program changed them in the file while the dialog was
// open (said in red); the dialog closes at once. Unchanged, nothing is
// written.
void CAutoHuntDialog::PressOk() {
    // The rules are already changed in the document; what remains is the file. The joined text
    // tells whether it needs a write, so a rule changed and then changed back causes none.
    const std::vector<std::string> lines = m_doc.AutoHuntFolderLines();
    const std::string now = LinesText(lines);
    if (now != m_shownLines) {
        const std::string file = m_doc.AutoHuntFoldersFile();
        // Everything the write needs is copied here, since the dialog is closed before the thread
        // is done.
        auto write = [state = m_disk, file, shown = m_shownLines, now, lines] {
            std::unique_lock<std::mutex> lock(state->mutex);
            // OK may be pressed before the opening read has finished. The write waits for it,
            // because without that value it could not tell whether the file has changed since.
            state->read.wait(lock, [&] { return state->opened; });
            const bool unread = state->unread;
            const ShownValues::Value atOpening = state->atOpening;
            // Released before the file is touched, so the mutex is not held through slow disk
            // work.
            lock.unlock();
            if (unread) {
                AddLogLine(MakeRedText(std::string(kRulesField) + " not written to " + file +
                                       ": no thread could be had to read the file as the dialog opened"));
                NotifyNewLog();
                return;
            }
            const std::lock_guard<std::mutex> turn(AutoHuntFileTurn());
            const ShownValues::Place at{file, "AutoHunt", ""};
            ShownValues values{"Autohunt settings"};
            // A fresh ShownValues is told what the dialog showed and what the file held at
            // opening; MayWrite then judges the new text against these.
            values.Show(at, kRulesField, shown, atOpening);
            if (values.MayWrite(at, now)) {
                // The section goes whole or not at all: one write of the file.
                plat::ProfileWriteBatch batch;
                if (!mdl::ini::WriteSection(file, "AutoHunt", lines) || !batch.Flush())
                    AddLogLine(MakeRedText(std::string(kRulesField) + " not written to " + file +
                                           " (as said above): the file keeps the rules it had"));
            }
            NotifyNewLog();
        };
        try {
            AutoHuntDiskWork().Start(std::move(write));
        } catch (const std::system_error&) {
            AddLogLine(MakeRedText(std::string(kRulesField) + " not written to " + file +
                                   ": no thread could be had to write them"));
            NotifyNewLog();
        }
    }
    EndDialog(wxID_OK);
}

bool CAutoHuntDialog::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", "Autohunt settings");
    AddRuleColumns(m_rules);
    AddRuleColumns(m_resulting);
    FillRules();
    // Stays -1 when the dialog was opened without a collection or with one the document does not
    // list; then nothing is selected and no resulting paths are shown.
    int chosen = -1;
    for (size_t i = 0; i < m_doc.collections.size(); ++i) {
        const auto& c = m_doc.collections[i];
        m_collections->Append(ToWx(c->GetName() + " - " + c->displayName));
        if (c.get() == m_collection) chosen = int(i);
    }
    // Set once the box is filled, from when on its events count.
    m_initialised = true;
    if (chosen >= 0) {
        m_collections->SetSelection(chosen);
        // Called directly because selecting an entry from code sends no event.
        ShowHuntPathsFor(m_collection);
    }
    return true;
}

// Must follow each change to the document's rules, since the rows hold addresses of rules: a row
// left over from a removed one would point at nothing.
void CAutoHuntDialog::FillRules() {
    m_rules->DeleteAllItems();
    for (const auto& rule : m_doc.autoHuntRules) AddRuleRow(m_rules, *rule);
}

// The rules that apply to the collection (as the hunt takes them): those
// whose filter matches its name, at once; with "Include removed folders"
// the Removed folder's sub-folders named after it as well, listed on a
// thread of their own (a row says so meanwhile).
void CAutoHuntDialog::ShowHuntPathsFor(const CCollectionInfo* collection) {
    // Numbers the request. A folder listing started for an earlier choice carries an older number,
    // and TakeRemovedFolders ignores it.
    const uint64_t turn = ++m_pathsTurn;
    m_resultingRules.clear();
    m_resultingFound = false;
    if (collection) {
        const std::string name = UpperAnsi(collection->collectionName);
        for (const auto& rule : m_doc.autoHuntRules)
            if (MatchesWildcardNoCase(rule->pattern, name)) {
                // Set for a matching filter even if the rule then adds nothing new, so
                // ShowResulting can tell "no filter matched" from "matched, but without result".
                m_resultingFound = true;
                // Stores copies, so the resulting list owns its rules and does not depend on those
                // the user may remove above.
                AddHuntRuleIfNew(m_resultingRules, std::make_unique<CRegExFolders>(*rule));
            }
    }
    if (!collection || !m_doc.autoIncludeRemoved) {
        ShowResulting();
        return;
    }
    // Copied on the window thread, so that the reading thread does not touch the document or the
    // collection.
    const std::string removed = m_doc.GetRemovedFolder(), name = collection->collectionName;
    try {
        AutoHuntDiskWork().Start([state = m_disk, turn, removed, name] {
            std::vector<std::string> folders;
            CRemovedDirs(removed).FindDirsFor(name, folders);
            // The application object may be gone by the time a slow listing ends; then there is
            // nobody left to tell.
            if (!wxTheApp) return;
            // Hands the folders to the window thread, where alone the dialog pointer may be read.
            wxTheApp->CallAfter([state, turn, folders] {
                if (state->dialog) state->dialog->TakeRemovedFolders(turn, folders);
            });
        });
    } catch (const std::system_error&) {
        ShowResulting();
        const long row = m_resulting->InsertItem(0, ToWx("The removed folders could not be listed: no thread could be had"));
        m_resulting->SetItemTextColour(row, *wxWHITE);
        m_resulting->SetItemBackgroundColour(row, *wxRED);
        return;
    }
    // Comes before the waiting row is inserted, because it empties the list first. The rules found
    // so far stay visible below that row.
    ShowResulting();
    const long row = m_resulting->InsertItem(0, ToWx("Reading the removed folders in " + removed + "..."));
    m_resulting->SetItemTextColour(row, *wxBLACK);
    m_resulting->SetItemBackgroundColour(row, *wxYELLOW);
}

void CAutoHuntDialog::TakeRemovedFolders(uint64_t turn, const std::vector<std::string>& folders) {
    if (turn != m_pathsTurn) return;  // another collection was chosen meanwhile
    // An empty answer changes neither the rules nor the notice; the call below still runs, as it
    // removes the waiting row.
    if (!folders.empty()) {
        m_resultingFound = true;
        AddRemovedFolderRules(m_resultingRules, folders);
    }
    ShowResulting();
}

void CAutoHuntDialog::ShowResulting() {
    m_resulting->DeleteAllItems();
    for (const auto& rule : m_resultingRules) AddRuleRow(m_resulting, *rule);
    // Without a matching filter or removed folder the notice is "No valid expressions", white on
    // red; with one but no rule to show it is "No matches", black on yellow. Rules are added only
    // once m_resultingFound is set, so a notice stands alone in the list.
    const std::string notice = !m_resultingFound ? "No valid expressions"
                               : m_resultingRules.empty() ? "No matches"
                                                          : std::string();
    if (!notice.empty()) {
        const long row = m_resulting->InsertItem(0, ToWx(notice));
        const bool none = notice == "No matches";
        m_resulting->SetItemTextColour(row, none ? *wxBLACK : *wxWHITE);
        m_resulting->SetItemBackgroundColour(row, none ? *wxYELLOW : *wxRED);
    }
}

// The new rule joins the document only after it is confirmed; on Cancel it is simply dropped.
void CAutoHuntDialog::AddPath() {
    auto rule = std::make_unique<CRegExFolders>(NewRuleFor(m_collection ? m_collection->GetName() : std::string()));
    if (!m_edit(*rule)) return;
    m_doc.autoHuntRules.push_back(std::move(rule));
    FillRules();
}

// Collects the rules before anything is changed, so callers may edit or remove them without
// upsetting the walk over the selection. The pointers belong to the document.
std::vector<CRegExFolders*> CAutoHuntDialog::SelectedRules() const {
    std::vector<CRegExFolders*> out;
    for (long i = m_rules->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = m_rules->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        out.push_back(reinterpret_cast<CRegExFolders*>(m_rules->GetItemData(i)));
    return out;
}

void CAutoHuntDialog::SetupSelected() {
    // Opens one editor after another for a multiple selection; cancelling one does not stop the
    // next.
    for (CRegExFolders* rule : SelectedRules()) m_edit(*rule);
    FillRules();
}

void CAutoHuntDialog::RemoveSelected() {
    // Erasing one rule leaves the other collected pointers good, because the vector holds owning
    // pointers and the rules themselves do not move.
    for (CRegExFolders* rule : SelectedRules())
        std::erase_if(m_doc.autoHuntRules, [rule](const auto& r) { return r.get() == rule; });
    FillRules();
}

// ---------------------------------------------------- CHuntDirectoriesDlg ---

namespace {

// The folder lists' reads and writes of the settings file, one after
// another in the order they are asked (a write asked before a dialog opens
// comes before that dialog's read), on a thread of the hunt dialogs' own.
class FolderListTurns {
public:
    // False when no thread could be had: `job` is dropped.
    bool Queue(std::function<void()> job) {
        // Held until the end, also while the thread starts: Drain needs the same mutex, so it
        // cannot see the queue before running_ is set.
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (running_) return true;
        try {
            AutoHuntDiskWork().Start([this] { Drain(); });
        } catch (const std::system_error&) {
            // The last job is still the one added above, as the lock was not released in between.
            jobs_.pop_back();
            return false;
        }
        running_ = true;
        return true;
    }

private:
    void Drain() {
        for (;;) {
            std::function<void()> job;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (jobs_.empty()) {
                    // Cleared under the same lock that found the queue empty. A job queued at that
                    // moment is either seen by this thread or finds running_ false and starts
                    // another, so none is left lying.
                    running_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so the window thread can queue further work while the disk is
            // slow.
            job();
        }
    }
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

FolderListTurns& FolderListDiskWork() {
    static auto* turns = new FolderListTurns;  // never goes: its thread may outlive the statics' end
    return *turns;
}

struct OptionPlace {
    ShownValues::Place at;
    const char* name;
};

// The hunt options a folder list shows and writes, in NMC_Settings.ini.
std::vector<OptionPlace> OptionPlaces(const std::string& file, FolderListKind kind) {
    // The order matters: OptionFields pairs these places with its values by position, and ShowRead
    // pairs them with the values read from the file. The autohunt entry must stay last, as the
    // other kinds do without it.
    std::vector<OptionPlace> places = {{{file, "HUNT", "DeleteFound"}, "Delete found files"},
                                       {{file, "HUNT", "HuntInZip"}, "Hunt in zipfiles"},
                                       {{file, "HUNT", "DeleteFoundInZip"}, "Delete found files in zipfiles"},
                                       {{file, "HUNT", "HuntInRAR"}, "Hunt in RAR files"}};
    if (kind == FolderListKind::AutoHunt)
        places.push_back({{file, "Settings", "MakeAutoHunt"}, "Run autohunt before autoleech"});
    return places;
}

ShownValues::Place HistoryPlace(const std::string& file, FolderListKind kind) {
    // The empty key stands for the whole section, since the folders are compared and replaced
    // together.
    return {file, HistorySection(kind), ""};
}

constexpr const char* kHistoryField = "Remembered folders";

// The remembered folders of a kind as the list offers them (every non-empty
// entry, trimmed, ending in "\").
std::vector<std::string> ReadHistory(const std::string& file, FolderListKind kind) {
    std::vector<std::string> history;
    for (int i = 0; i < kFolderHistorySize; ++i) {
        const std::string key = "MRUDir" + std::to_string(i);
        const std::string value = TrimBlanks(plat::ProfileGetString(HistorySection(kind), key, "", file));
        // Gaps are closed up: with MRUDir0 and MRUDir2 filled and MRUDir1 empty, the result has
        // two entries. A value is cut to 260 characters before the backslash is added.
        if (!value.empty()) history.push_back(AddTrailingBackslash(value.substr(0, 260)));
    }
    return history;
}

// The listed folders, then the old entries not among them (no case); the first 20.
std::vector<std::string> NewHistory(const std::vector<std::string>& listed, const std::vector<std::string>& old) {
    // Example: B listed, with A, b and C remembered, gives B, A, C; the old b is left out as the
    // same folder. Since the listed ones come first, reusing an old folder can change the order,
    // which Confirm counts as a change.
    std::vector<std::string> history = listed;
    for (const std::string& entry : old)
        if (std::none_of(listed.begin(), listed.end(),
                         [&](const std::string& l) { return IsSameTextNoCase(l, entry); }))
            history.push_back(entry);
    if (history.size() > kFolderHistorySize) history.resize(kFolderHistorySize);
    return history;
}

std::string HistoryText(const std::vector<std::string>& history) {
    std::string text;
    // Same keys and numbering as the entries Confirm writes, so the text stands for the section as
    // it would be in the file.
    for (size_t i = 0; i < history.size(); ++i) text += "MRUDir" + std::to_string(i) + "=" + history[i] + "\n";
    return text;
}

}  // namespace

struct CHuntDirectoriesDlg::Read {
    HuntOptions options;
    bool makeAutoHunt = false;
    std::vector<std::string> history;
    // As the file held them: the history's section, each option's key (in
    // the order of OptionPlaces).
    ShownValues::Value historyInFile;
    std::vector<ShownValues::Value> optionsInFile;
};

// `dialog` is read and changed on the window thread only (cleared as the
// dialog goes).
struct CHuntDirectoriesDlg::DiskState {
    CHuntDirectoriesDlg* dialog = nullptr;
};

bool CHuntDirectoriesDlg::EndDiskWork(std::chrono::milliseconds timeout) {
    // The same group as the rule dialog's, so this waits for that dialog's threads too.
    return AutoHuntDiskWork().JoinAll(timeout);
}

// Builds the controls and queues the read; the list cannot be edited until the result arrives
// through TakeRead. The file path is fixed here, so reading and writing use the same file.
CHuntDirectoriesDlg::CHuntDirectoriesDlg(wxWindow* parent, FolderListKind kind)
    : CAniDialog(parent), m_kind(kind), m_file(GetSettingsIniPath()), m_disk(std::make_shared<DiskState>()) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_list = new wxListBox(this, 1009, wxDefaultPosition, wxSize(420, 160));
    m_list->SetName("folders");
    sizer->Add(m_list, 1, wxEXPAND | wxALL, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* add = new wxButton(this, 1010, "Add Path");
    add->SetName("addpath");
    auto* autoPaths = new wxButton(this, 1000, "Add autohunt paths");
    autoPaths->SetName("addautohunt");
    buttons->Add(add, 0, wxRIGHT, 6);
    buttons->Add(autoPaths);
    sizer->Add(buttons, 0, wxLEFT, 8);
    m_deleteFound = new wxCheckBox(this, 1008, "Delete found files");
    m_huntZip = new wxCheckBox(this, 1012, "Hunt in zipfiles");
    m_deleteFoundZip = new wxCheckBox(this, 1013, "Delete found files in zipfiles");
    m_huntRar = new wxCheckBox(this, 1014, "Hunt in RAR files");
    m_autoBeforeLeech = new wxCheckBox(this, 1011, "Run autohunt before autoleech");
    for (wxCheckBox* c : {m_deleteFound, m_huntZip, m_deleteFoundZip, m_huntRar, m_autoBeforeLeech})
        sizer->Add(c, 0, wxLEFT | wxTOP, 8);
    AddOkCancel(this, sizer);
    FindWindow(wxID_OK)->SetName("ok");
    SetSizerAndFit(sizer);
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The drop-down of remembered folders, then the folder browser.
        wxMenu menu;
        // A remembered folder's id is 10000 plus its index, so the third one is 10002; 9999 is the
        // browser. A menu closed without a choice gives an id below both, and nothing is added.
        for (size_t i = 0; i < m_history.size(); ++i) menu.Append(10000 + int(i), ToWx(m_history[i]));
        if (!m_history.empty()) menu.AppendSeparator();
        menu.Append(9999, "Browse...");
        const int id = GetPopupMenuSelectionFromUser(menu);
        if (id >= 10000 && size_t(id - 10000) < m_history.size()) AddFolder(m_history[size_t(id - 10000)]);
        if (id == 9999) {
            wxDirDialog dlg(this, "Select folder", wxString::FromUTF8(plat::NativePath("C:\\")));
            if (dlg.ShowModal() != wxID_OK) return;
            std::string chosen, why;
            if (!TypedPathForm(dlg.GetPath(), "Add Path", chosen, why)) return (void)RefuseTyped(why, m_list);
            AddFolder(chosen);
        }
    });
    autoPaths->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddAutoHuntFolders(); });
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent& e) {
        // Before the read is in, the list holds only the row that says so, which must not be
        // deleted like a folder.
        if (!m_read || e.GetSelection() < 0) return;
        m_list->Delete(unsigned(e.GetSelection()));
        UpdateOk();
    });
    m_huntZip->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        // The box for deleting in zip files is hidden, not cleared, when zip hunting is off: it
        // keeps its tick, and Confirm still reads it. Layout closes the gap or makes the room.
        m_deleteFoundZip->Show(m_huntZip->GetValue());
        Layout();
    });
    Bind(wxEVT_BUTTON, &CHuntDirectoriesDlg::OnOK, this, wxID_OK);

    // The options and the remembered folders are read on a thread of their own.
    m_disk->dialog = this;
    // The job holds copies and the shared state, not the dialog. It reads both the parsed values
    // and the raw ones: the first fill the controls, the second serve as the comparison before a
    // write.
    const bool queued = FolderListDiskWork().Queue([state = m_disk, file = m_file, kind = m_kind] {
        auto read = std::make_shared<Read>();
        // An absent key counts as on for the hunt options; for running autohunt first, below, it
        // counts as off.
        const auto flag = [&](const char* key) { return plat::GetPrivateProfileInt("HUNT", key, 1, file) != 0; };
        read->options.deleteFound = flag("DeleteFound");
        read->options.huntInZip = flag("HuntInZip");
        read->options.deleteFoundInZip = flag("DeleteFoundInZip");
        read->options.huntInRar = flag("HuntInRAR");
        read->makeAutoHunt = plat::GetPrivateProfileInt("Settings", "MakeAutoHunt", 0, file) != 0;
        read->history = ReadHistory(file, kind);
        read->historyInFile = ShownValues::ReadPlace(HistoryPlace(file, kind));
        for (const OptionPlace& o : OptionPlaces(file, kind))
            read->optionsInFile.push_back(ShownValues::ReadPlace(o.at));
        if (!wxTheApp) return;
        wxTheApp->CallAfter([state, read] {
            if (state->dialog) state->dialog->TakeRead(*read);
        });
    });
    if (!queued) {
        // OnInitDialog shows this text in place of the waiting row. As no answer will come, the
        // dialog stays locked, and OnOK does not keep a press for later.
        m_unread = "The settings in " + m_file + " could not be read: no thread could be had";
        AddLogLine(MakeRedText(DialogName() + ": " + m_unread));
        NotifyNewLog();
    }
}

// A read that ends later finds no dialog and is dropped; the write Confirm queued does not need
// it.
CHuntDirectoriesDlg::~CHuntDirectoriesDlg() { m_disk->dialog = nullptr; }

// The name under which this kind of list appears in log lines and in its ShownValues.
std::string CHuntDirectoriesDlg::DialogName() const {
    switch (m_kind) {
    case FolderListKind::CsvSearch: return "CSV search folders";
    case FolderListKind::RemoveEmpty: return "Delete empty directories";
    case FolderListKind::AutoHunt: return "Autohunt folders";
    case FolderListKind::Hunt: break;
    }
    return "Hunt folders";
}

bool CHuntDirectoriesDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    static const char* subtitles[] = {"Select paths to hunt", "Select paths to search for csv's in",
                                      "Remove empty subdirectories in the following paths",
                                      "Select paths to use in auto hunt"};
    // Picks by the number of the kind less one, so the texts must stand in the order of the kinds,
    // counted from 1.
    m_header.SetHeaderData(BannerIcon(), "NimbarCheck", subtitles[int(m_kind) - 1]);
    const bool hunt = m_kind == FolderListKind::Hunt || m_kind == FolderListKind::AutoHunt;
    m_deleteFound->Show(hunt);
    m_huntZip->Show(hunt);
    m_huntRar->Show(hunt);
    m_deleteFoundZip->Show(m_kind != FolderListKind::RemoveEmpty);
    if (FindWindow(1000)) FindWindow(1000)->Show(m_kind == FolderListKind::Hunt);
    // "Run autohunt before autoleech" belongs to the autohunt folders.
    m_autoBeforeLeech->Show(m_kind == FolderListKind::AutoHunt);
    // From here on TakeRead may fill the controls itself. A read that came in earlier was kept in
    // m_reading and is shown now.
    m_initialised = true;
    if (m_reading) {
        ShowRead();
    } else {
        // Until the settings are read: a row says so; nothing to change or confirm.
        m_list->Clear();
        m_list->Append(ToWx(!m_unread.empty() ? m_unread : "Reading the settings in " + m_file + "..."));
        m_readingRow = true;
        EnableEditing(false);
    }
    Layout();
    return true;
}

// Keeps the result until the dialog is initialised; ShowRead is then called from here or from
// OnInitDialog, whichever comes second.
void CHuntDirectoriesDlg::TakeRead(const Read& read) {
    m_reading = std::make_shared<Read>(read);
    if (m_initialised) ShowRead();
}

void CHuntDirectoriesDlg::ShowRead() {
    // Copied and released first, so m_reading is empty again and the same read is not shown twice.
    const Read read = *m_reading;
    m_reading.reset();
    m_options = read.options;
    m_history = read.history;
    // The list at opening, and what was put in it meanwhile (below the row
    // that said the settings were being read).
    std::vector<wxString> meanwhile;
    // Skips row 0 when it is the waiting row; whatever else stands in the list is kept and put
    // back below.
    for (unsigned i = m_readingRow ? 1 : 0; i < m_list->GetCount(); ++i) meanwhile.push_back(m_list->GetString(i));
    m_readingRow = false;
    m_list->Clear();
    // Until now m_folders held the folders the list opens with. It is emptied afterwards, and
    // Confirm fills it with the result, so after Cancel it holds none.
    for (const auto& f : m_folders) m_list->Append(ToWx(f));
    for (const wxString& f : meanwhile) m_list->Append(f);
    m_folders.clear();
    m_deleteFound->SetValue(m_options.deleteFound);
    m_huntZip->SetValue(m_options.huntInZip);
    m_deleteFoundZip->SetValue(m_options.deleteFoundInZip);
    m_huntRar->SetValue(m_options.huntInRar);
    if (m_kind == FolderListKind::Hunt) m_deleteFoundZip->Show(m_options.huntInZip);
    if (m_kind == FolderListKind::AutoHunt) m_autoBeforeLeech->SetValue(read.makeAutoHunt);
    m_shown = ShownValues(DialogName());
    // The same value serves as shown and as held by the file: the folders are offered as they were
    // read.
    m_shown.Show(HistoryPlace(m_file, m_kind), kHistoryField, read.historyInFile, read.historyInFile);
    // Reads the check boxes, so it must come after they are set above; otherwise their old state
    // would be recorded as shown.
    const std::vector<OptionField> fields = OptionFields();
    for (size_t i = 0; i < fields.size() && i < read.optionsInFile.size(); ++i)
        m_shown.Show(fields[i].at, fields[i].name, ShownValues::Value(std::to_string(fields[i].value)),
                     read.optionsInFile[i]);
    // Set before the steps below, since adding folders, deleting rows and confirming all depend on
    // it.
    m_read = true;
    // Switches OK on with the rest, so OK's own state has to be set after it.
    EnableEditing(true);
    // Nothing to confirm until the list changes (and an empty list never).
    FindWindow(wxID_OK)->Enable(!meanwhile.empty());
    Layout();
    // OK asked before the settings were there: it is carried out now.
    if (m_okAsked && m_list->GetCount() > 0) Confirm();
}

void CHuntDirectoriesDlg::EnableEditing(bool on) {
    // The ids are looked up anew each time, and a button that is not found is passed over.
    for (wxWindow* w : {static_cast<wxWindow*>(m_list), FindWindow(1010), FindWindow(1000),
                        static_cast<wxWindow*>(m_deleteFound), static_cast<wxWindow*>(m_huntZip),
                        static_cast<wxWindow*>(m_deleteFoundZip), static_cast<wxWindow*>(m_huntRar),
                        static_cast<wxWindow*>(m_autoBeforeLeech), FindWindow(wxID_OK)})
        if (w) w->Enable(on);
}

std::vector<CHuntDirectoriesDlg::OptionField> CHuntDirectoriesDlg::OptionFields() const {
    auto flag = [](const wxCheckBox* box) { return box->GetValue() ? 1 : 0; };
    // In the order of OptionPlaces. The fifth value is used only for the autohunt kind, whose
    // places number five; the loop below runs over the places, so the others ignore it.
    const int values[] = {flag(m_deleteFound), flag(m_huntZip), flag(m_deleteFoundZip), flag(m_huntRar),
                          flag(m_autoBeforeLeech)};
    std::vector<OptionField> fields;
    const std::vector<OptionPlace> places = OptionPlaces(m_file, m_kind);
    for (size_t i = 0; i < places.size(); ++i) fields.push_back({places[i].at, places[i].name, values[i]});
    return fields;
}

// Returns false and leaves the list alone before the settings are read, for a blank folder, and
// when AddListFolder refuses it. Otherwise the whole list is put back as AddListFolder left it.
bool CHuntDirectoriesDlg::AddFolder(const std::string& folder) {
    if (!m_read) return false;
    std::vector<std::string> list;
    for (unsigned i = 0; i < m_list->GetCount(); ++i) list.push_back(FromWx(m_list->GetString(i)));
    if (TrimBlanks(folder).empty() || !AddListFolder(list, folder)) return false;
    m_list->Clear();
    for (const auto& f : list) m_list->Append(ToWx(f));
    UpdateOk();
    return true;
}

void CHuntDirectoriesDlg::AddAutoHuntFolders() {
    // Goes through AddFolder one by one, so a folder that is refused does not keep the rest out.
    for (const auto& f : m_autoHuntFolders) AddFolder(f);
}

void CHuntDirectoriesDlg::UpdateOk() { FindWindow(wxID_OK)->Enable(m_read && m_list->GetCount() > 0); }

// OK: the dialog closes at once; what the user changed (the remembered
// folders, the options) is written by a thread of its own, unless another
// program changed it in the file while the dialog was open (said in red).
// Nothing changed, nothing is written.
void CHuntDirectoriesDlg::OnOK(wxCommandEvent&) {
    // Looked at when OK is pressed and not in Confirm, which may run later, when the key is up
    // again. InstallHuntFolderDialog passes the flag on to the hunt.
    if (wxGetKeyState(WXK_SHIFT)) m_keep = false;
    // Before the settings are read (OK is disabled until then, but a
    // program driving the dialog may press it): carried out once they are.
    if (!m_read) {
        // Remembered only while an answer is still to come; after a read that could not start, OK
        // does nothing.
        m_okAsked = m_unread.empty();
        return;
    }
    Confirm();
}

// Runs only once the settings are read. It first stores the result in m_folders and m_options,
// where the caller finds it after ShowModal, and then queues a write if something differs.
void CHuntDirectoriesDlg::Confirm() {
    m_folders.clear();
    for (unsigned i = 0; i < m_list->GetCount(); ++i) m_folders.push_back(FromWx(m_list->GetString(i)));
    const std::vector<std::string> history = NewHistory(m_folders, m_history);
    // An exact comparison, order included; the options are compared below with the values recorded
    // in m_shown.
    const bool historyChanged = history != m_history;
    m_history = history;
    m_options.deleteFound = m_deleteFound->GetValue();
    m_options.huntInZip = m_huntZip->GetValue();
    m_options.deleteFoundInZip = m_deleteFoundZip->GetValue();
    m_options.huntInRar = m_huntRar->GetValue();
    const std::vector<OptionField> fields = OptionFields();
    const bool optionsChanged =
        std::any_of(fields.begin(), fields.end(), [&](const OptionField& f) { return m_shown.Changed(f.at, f.value); });
    if (historyChanged || optionsChanged) {
        std::vector<std::pair<ShownValues::Place, int>> options;
        for (const OptionField& f : fields) options.emplace_back(f.at, f.value);
        const std::string name = DialogName();
        // The job gets its own copy of the recorded values and may change it, hence mutable; the
        // dialog is closed while it runs.
        auto write = [values = m_shown, file = m_file, at = HistoryPlace(m_file, m_kind), history, historyChanged,
                      options, name]() mutable {
            // What may be written is known before anything is: the file is
            // written once, whole.
            const bool writeHistory = historyChanged && values.MayWrite(at, HistoryText(history));
            // One answer per option, at the same index, so that the loop below writes just those
            // that may be written.
            std::vector<bool> writeOption;
            for (const auto& [place, value] : options) writeOption.push_back(values.MayWrite(place, value));
            bool written = true;
            {
                plat::ProfileWriteBatch batch;
                if (writeHistory) {
                    // The section goes first because a shorter list would otherwise leave old
                    // entries behind. Here and below the write stands before the flag in the
                    // condition, so each one is tried even after an earlier one failed.
                    written = DeleteIniSection(at.section, file) && written;
                    for (size_t i = 0; i < history.size(); ++i)
                        written = WriteIniString(at.section, "MRUDir" + std::to_string(i), history[i], file) && written;
                }
                for (size_t i = 0; i < options.size(); ++i) {
                    const auto& [place, value] = options[i];
                    if (writeOption[i]) written = WriteIniInt(place.section, place.key, value, file) && written;
                }
                // Flushes before the result is judged, so a failure to write the file counts as
                // well.
                written = batch.Flush() && written;
            }
            if (!written)
                AddLogLine(MakeRedText(name + ": its changes were not all written to " + file +
                                       " (as said above)"));
            NotifyNewLog();
        };
        // The queue dropped the write; the hunt itself still goes on with the folders chosen, and
        // only the file keeps its old values.
        if (!FolderListDiskWork().Queue(std::move(write))) {
            AddLogLine(MakeRedText(name + ": its changes were not written to " + m_file +
                                   ": no thread could be had to write them"));
            NotifyNewLog();
        }
    }
    EndDialog(wxID_OK);
}

void InstallHuntFolderDialog(wxWindow* parent) {
    // The function keeps the parent's address, so that window must live as long as the function
    // can be called. It returns false, with the hunt unchanged, when the dialog is not confirmed.
    GetQueuedOperations().askHuntFolders = [parent](const std::vector<std::string>& offered, CHuntInfo& hunt) {
        CHuntDirectoriesDlg dlg(parent, FolderListKind::Hunt);
        dlg.SetName("huntfolders");
        dlg.m_autoHuntFolders = offered;  // "Add autohunt paths" offers them; the list starts empty
        if (dlg.ShowModal() != wxID_OK) return false;
        // One rule per chosen folder, each with the same options and with subfolders included;
        // they are added behind folders the hunt already has.
        for (const auto& folder : dlg.m_folders) {
            auto rule = std::make_unique<CRegExFolders>();
            rule->folder = folder;
            rule->includeSubfolders = true;
            rule->deleteFoundFiles = dlg.m_options.deleteFound;
            rule->huntInZip = dlg.m_options.huntInZip;
            rule->deleteFromZip = dlg.m_options.deleteFoundInZip;
            rule->huntInRar = dlg.m_options.huntInRar;
            hunt.m_aFolders.push_back(std::move(rule));
        }
        hunt.m_bCheckFirst = dlg.m_keep;
        return true;
    };
}
