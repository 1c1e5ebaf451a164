#include "lumeread/LumereadFrame.h"

#include <algorithm>
#include <wx/display.h>

#include "lumeread/ShellVerb.h"

#include <filesystem>

#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/splitter.h>
#include <wx/stdpaths.h>

namespace lumeread {

namespace {

struct FolderData : wxTreeItemData {
  explicit FolderData(CCsvFolder* f) : folder(f) {}
  CCsvFolder* folder;
};

std::string To1252(const wxString& s) {
  static wxCSConv conv(wxFONTENCODING_CP1252);
  wxCharBuffer buf = s.mb_str(conv);
  return buf.data() ? std::string(buf.data(), buf.length()) : std::string(s.ToUTF8().data());
}

constexpr int kIconSize = 16;
// The narrowest a pane may be made (its scroll bars and a name's first letters fit).
constexpr int kMinPaneWidth = 80;

int AddArt(wxImageList* list, const wxArtID& id) {
  wxBitmap bmp = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(kIconSize, kIconSize));
  if (!bmp.IsOk()) bmp = wxBitmap(kIconSize, kIconSize);
  if (bmp.GetWidth() != kIconSize || bmp.GetHeight() != kIconSize)
    bmp = wxBitmap(bmp.ConvertToImage().Rescale(kIconSize, kIconSize, wxIMAGE_QUALITY_HIGH));
  return list->Add(bmp);
}

}  // namespace

wxString From1252(const std::string& s) {
  static wxCSConv conv(wxFONTENCODING_CP1252);
  wxString out(s.data(), conv, s.size());
  if (out.empty() && !s.empty()) out = wxString::FromUTF8(s.data(), s.size());
  return out;
}

// ---------------------------------------------------------------- icons

CImageListIcons::CImageListIcons(wxImageList* list) : list_(list) {
  closedFolder = AddArt(list_, wxART_FOLDER);
  openFolder = AddArt(list_, wxART_FOLDER_OPEN);
  genericFile = AddArt(list_, wxART_NORMAL_FILE);
}

int CImageListIcons::QueryFileIcon(const std::string& fileName) {
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return genericFile;
  wxLogNull quiet;  // a theme icon the image handlers cannot read is no error
  std::unique_ptr<wxFileType> type(
      wxTheMimeTypesManager->GetFileTypeFromExtension(From1252(fileName.substr(dot + 1))));
  wxIconLocation where;
  if (!type || !type->GetIcon(&where) || !where.IsOk()) return genericFile;
  wxImage img;
  if (!img.LoadFile(where.GetFileName()) || !img.IsOk()) return genericFile;
  if (img.GetWidth() != kIconSize || img.GetHeight() != kIconSize)
    img.Rescale(kIconSize, kIconSize, wxIMAGE_QUALITY_HIGH);
  return list_->Add(wxBitmap(img));
}

// ---------------------------------------------------------------- folder view

CFolderView::CFolderView(wxWindow* parent, CLumereadFrame* frame)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE),
      frame_(frame) {
  Bind(wxEVT_TREE_ITEM_EXPANDING, &CFolderView::OnItemExpanding, this);
  Bind(wxEVT_TREE_SEL_CHANGED, &CFolderView::OnSelChanged, this);
}

CCsvFolder* CFolderView::FolderOf(const wxTreeItemId& item) const {
  if (!item.IsOk()) return nullptr;
  auto* data = static_cast<FolderData*>(GetItemData(item));
  return data ? data->folder : nullptr;
}

// The expand-button placeholder is the one item without a folder.
bool CFolderView::IsPlaceholder(const wxTreeItemId& item) const { return item.IsOk() && !FolderOf(item); }

int CFolderView::OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) {
  CCsvFolder* fa = FolderOf(a);
  CCsvFolder* fb = FolderOf(b);
  if (fa && fb) return CompareNoCase1252(fa->Name(), fb->Name());
  return GetItemText(a).CmpNoCase(GetItemText(b));
}

wxTreeItemId CFolderView::InsertFolder(const wxTreeItemId& parent, CCsvFolder* folder) {
  CImageListIcons& icons = frame_->Icons();
  wxTreeItemId item = AppendItem(parent, From1252(folder->Name()), icons.closedFolder, icons.openFolder,
                                 new FolderData(folder));
  folder->treeItem = item.GetID();
  if (!folder->Children().empty()) AppendItem(item, "PLACEHOLDER");
  return item;
}

void CFolderView::ShowListing(CCsvFolderTree& listing, const wxString& rootText, int rootIcon) {
  CCsvFolder* root = listing.Root();
  wxTreeItemId rootItem = AddRoot(rootText, rootIcon, rootIcon, new FolderData(root));
  for (const auto& child : root->Children()) InsertFolder(rootItem, child.get());
  SortChildren(rootItem);
  Expand(rootItem);
  SelectItem(rootItem);
  // Selecting an item that is already selected sends no event.
  if (fileView_ && fileView_->Rows().empty()) fileView_->Fill(*root, true);
}

void CFolderView::OnItemExpanding(wxTreeEvent& e) {
  wxTreeItemId item = e.GetItem();
  CCsvFolder* folder = FolderOf(item);
  if (!folder) return;
  wxTreeItemIdValue cookie;
  wxTreeItemId first = GetFirstChild(item, cookie);
  if (!first.IsOk() || !IsPlaceholder(first)) return;  // nothing to add, or filled already
  Delete(first);
  for (const auto& child : folder->Children()) InsertFolder(item, child.get());
}

void CFolderView::OnSelChanged(wxTreeEvent& e) {
  wxTreeItemId item = e.GetItem();
  CCsvFolder* folder = FolderOf(item);
  if (!folder || !fileView_) return;
  fileView_->Fill(*folder, !GetItemParent(item).IsOk());
}

// ---------------------------------------------------------------- file view

CFileView::CFileView(wxWindow* parent, CLumereadFrame* frame)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL),
      frame_(frame) {
  AppendColumn("Name", wxLIST_FORMAT_LEFT, 200);
  AppendColumn("Size", wxLIST_FORMAT_RIGHT, 100);
  AppendColumn("CRC 32", wxLIST_FORMAT_LEFT, 100);
  AppendColumn("Comment", wxLIST_FORMAT_LEFT, 100);
  Bind(wxEVT_LIST_COL_CLICK, &CFileView::OnColClick, this);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, &CFileView::OnActivated, this);
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CFileView::OnRightClick, this);
  Bind(wxEVT_LIST_ITEM_SELECTED, &CFileView::OnSelection, this);
  Bind(wxEVT_LIST_ITEM_DESELECTED, &CFileView::OnSelection, this);
  Bind(wxEVT_MENU, &CFileView::OnCopyCommand, this, ID_COPY_NAME, ID_COPY_COMMENT);
  // A click anywhere in the rows (also on empty space) updates the panes
  // once the list has handled it.
  for (wxWindow* child : GetChildren()) {
    child->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
      e.Skip();
      CallAfter([this] { UpdateSelectionStatus(true); });
    });
  }
}

wxString CFileView::OnGetItemText(long item, long column) const {
  if (item < 0 || static_cast<std::size_t>(item) >= rows_.size()) return {};
  return From1252(CellText(rows_[static_cast<std::size_t>(item)], static_cast<int>(column)));
}

int CFileView::OnGetItemImage(long item) const {
  if (item < 0 || static_cast<std::size_t>(item) >= rows_.size()) return -1;
  return rows_[static_cast<std::size_t>(item)].icon;
}

void CFileView::DeleteAllRows() {
  SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  rows_.clear();
  SetItemCount(0);
  Refresh();
}

void CFileView::Fill(const CCsvFolder& folder, bool isRoot) {
  DeleteAllRows();
  rows_ = BuildRows(folder, frame_->Icons().closedFolder);
  CStatusTexts& status = GetStatusTexts();
  status.SetObjectCount(rows_.size());
  status.SetSizeText(folder.GetTotalSize(), isRoot);
  SortRows(rows_, 0);
  SetItemCount(static_cast<long>(rows_.size()));
  Refresh();
  frame_->RefreshStatus();
}

std::vector<const CFileViewItem*> CFileView::SelectedRows() const {
  std::vector<const CFileViewItem*> out;
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    if (static_cast<std::size_t>(i) < rows_.size()) out.push_back(&rows_[static_cast<std::size_t>(i)]);
  }
  return out;
}

void CFileView::SortBy(int column) {
  // Keep the selection on the same rows.
  std::vector<bool> selected(rows_.size(), false);
  for (const CFileViewItem* r : SelectedRows()) selected[static_cast<std::size_t>(r - rows_.data())] = true;
  std::vector<std::size_t> order(rows_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return CompareFileViewItems(rows_[a], rows_[b], column) < 0;
  });
  std::vector<CFileViewItem> sorted;
  sorted.reserve(rows_.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows_[i]));
  rows_ = std::move(sorted);
  SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  for (std::size_t i = 0; i < order.size(); ++i)
    if (selected[order[i]]) SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Refresh();
}

void CFileView::OnColClick(wxListEvent& e) { SortBy(e.GetColumn()); }

void CFileView::OnSelection(wxListEvent& e) {
  e.Skip();
  if (statusPending_) return;
  statusPending_ = true;
  CallAfter([this] {
    statusPending_ = false;
    UpdateSelectionStatus(false);
  });
}

void CFileView::UpdateSelectionStatus(bool fromClick) {
  std::vector<const CFileViewItem*> sel = SelectedRows();
  if (sel.empty()) {
    if (fromClick && folderView_) folderView_->SetFocus();
    return;
  }
  CStatusTexts& status = GetStatusTexts();
  status.SetSelectedCount(sel.size());
  status.SetPaneText(1, CStatusTexts::FormatSize(TotalSize(sel)));
  frame_->RefreshStatus();
}

void CFileView::ActivateRow(long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || !folderView_) return;
  const CFileViewItem& item = rows_[static_cast<std::size_t>(row)];
  if (!item.isFolder) return;
  const CCsvFolder* folder = item.folder;  // the rows change once the tree selection moves
  if (!folder->treeItem) {
    // Its parent was selected but never expanded: expanding it puts the
    // folder into the tree.
    wxTreeItemId parent = folderView_->GetSelection();
    if (parent.IsOk()) folderView_->Expand(parent);
  }
  if (!folder->treeItem) return;
  wxTreeItemId target(folder->treeItem);
  folderView_->Expand(target);
  folderView_->SelectItem(target);
}

void CFileView::OnActivated(wxListEvent& e) {
  long row = e.GetIndex();
  CallAfter([this, row] { ActivateRow(row); });
}

void CFileView::OnRightClick(wxListEvent& e) {
  std::vector<const CFileViewItem*> sel = SelectedRows();
  if (sel.empty()) return;
  CopyMenuState st = GetCopyMenuState(sel);
  wxMenu menu;
  menu.Append(ID_COPY_NAME, "Copy &Name");
  menu.Append(ID_COPY_SIZE, "Copy &Size");
  menu.Append(ID_COPY_CRC, "Copy &CRC32");
  menu.Append(ID_COPY_COMMENT, "Copy C&omment");
  menu.AppendSeparator();
  menu.Append(ID_COPY_FULL, "Copy &Full Entry");
  menu.Enable(ID_COPY_CRC, st.crc);
  menu.Enable(ID_COPY_COMMENT, st.comment);
  menu.Enable(ID_COPY_FULL, st.fullEntry);
  PopupMenu(&menu);
}

std::string CFileView::Copy(CopyField field) {
  std::string text = BuildCopyText(SelectedRows(), field);
  if (text.empty()) return {};
  wxClipboardLocker lock;
  if (!lock) return {};
  if (!wxTheClipboard->SetData(new wxTextDataObject(From1252(text)))) return {};
  wxTheClipboard->Flush();
  return text;
}

void CFileView::OnCopyCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case ID_COPY_NAME: Copy(CopyField::Name); break;
    case ID_COPY_SIZE: Copy(CopyField::Size); break;
    case ID_COPY_CRC: Copy(CopyField::Crc); break;
    case ID_COPY_COMMENT: Copy(CopyField::Comment); break;
    case ID_COPY_FULL: Copy(CopyField::FullEntry); break;
    default: e.Skip();
  }
}

// ---------------------------------------------------------------- frame

CLumereadFrame::CLumereadFrame(const wxString& fileToOpen)
    : wxFrame(nullptr, wxID_ANY, "Lumeread v0.2 - the NimbarCheck list viewer", wxDefaultPosition,
              wxSize(900, 600)) {
  SetIcon(wxArtProvider::GetIcon(wxART_REPORT_VIEW, wxART_FRAME_ICON));

  auto* file = new wxMenu;
  file->Append(ID_OPEN, "&Open...\tF2");
  file->AppendSeparator();
  file->Append(ID_EXIT, "E&xit\tF3");
  auto* shell = new wxMenu;
  shell->AppendCheckItem(ID_SHELL_VERB, "Display 'Browse with Lumeread...' for CSV files");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(shell, "&Shell");
  SetMenuBar(bar);

  verbRegistered_ = CShellVerb().IsRegistered();
  shell->Check(ID_SHELL_VERB, verbRegistered_);

  wxStatusBar* status = CreateStatusBar(2, wxSTB_DEFAULT_STYLE, ID_STATUS_BAR);
  int widths[] = {-1, 150};
  status->SetStatusWidths(2, widths);
  status->SetMinHeight(10);
  SetStatusText(" ", 0);
  SetStatusText(" ", 1);

  images_ = std::make_unique<wxImageList>(kIconSize, kIconSize, true);
  icons_ = std::make_unique<CImageListIcons>(images_.get());

  // The panes are split once the splitter has its real size: split at the
  // default size of a window not yet shown, the toolkit would lay the views
  // out at a width below nothing (and warn), and the tree would keep a
  // third of that. Until then neither view shows.
  auto* splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE);
  folderView_ = new CFolderView(splitter, this);
  fileView_ = new CFileView(splitter, this);
  folderView_->SetPartner(fileView_);
  fileView_->SetPartner(folderView_);
  // Both views share the image list; neither owns it.
  folderView_->SetImageList(images_.get());
  fileView_->SetImageList(images_.get(), wxIMAGE_LIST_SMALL);
  folderView_->Hide();
  fileView_->Hide();
  splitter->SetMinimumPaneSize(kMinPaneWidth);
  splitter_ = splitter;
  SetMinClientSize(wxSize(3 * kMinPaneWidth + 20, 200));
  // The frame gets its real size only after it shows (a window manager may
  // size it later still): until the user moves the sash, the tree keeps a
  // third of the splitter's width at every size the splitter takes.
  splitter->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    const int width = e.GetSize().GetWidth();
    if (width < 3 * kMinPaneWidth) return;
    if (!splitter_->IsSplit())
      splitter_->SplitVertically(folderView_, fileView_, width / 3);
    else if (!sashSet_)
      splitter_->SetSashPosition(width / 3, false);  // laid out by the splitter's own size handler
  });
  // Only a drag of the user's sends this (the splitter's own moves of the
  // sash on a resize send no "changing").
  splitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& e) {
    e.Skip();
    sashSet_ = true;  // the user's choice from now on
  });
  KeepOnScreen();
#ifdef __WXGTK__
  // Shown at once, at its size. Held back until the window manager tells
  // the size of its frame, the window would be shown from a 1-pixel-wide
  // first allocation, and the menu bar laid out below its items' width
  // (a toolkit warning at every start under a window manager). The frame's
  // border is added around the window once it is known.
  m_deferShow = false;
#endif

  Bind(wxEVT_MENU, &CLumereadFrame::OnOpen, this, ID_OPEN);
  Bind(wxEVT_MENU, &CLumereadFrame::OnExit, this, ID_EXIT);
  Bind(wxEVT_MENU, &CLumereadFrame::OnToggleVerb, this, ID_SHELL_VERB);
  Bind(wxEVT_CLOSE_WINDOW, &CLumereadFrame::OnClose, this);

  // Opened once the frame shows, so a message about the file has a window.
  if (!fileToOpen.empty()) CallAfter([this, fileToOpen] { OpenCsvFile(fileToOpen); });
}

void CLumereadFrame::KeepOnScreen() {
  const int d = wxDisplay::GetFromWindow(this);
  const wxRect area = wxDisplay(d == wxNOT_FOUND ? 0u : static_cast<unsigned>(d)).GetClientArea();
  wxRect r = GetRect();
  if (area.Contains(r)) return;
  r.width = std::min(r.width, area.width);
  r.height = std::min(r.height, area.height);
  r.x = std::clamp(r.x, area.x, area.GetRight() - r.width + 1);
  r.y = std::clamp(r.y, area.y, area.GetBottom() - r.height + 1);
  SetSize(r);
}

CLumereadFrame::~CLumereadFrame() {
  // The views go after the image list they borrow.
  folderView_->SetImageList(nullptr);
  fileView_->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void CLumereadFrame::ShowMessage(const wxString& text) {
  if (messageSink)
    messageSink(text);
  else
    wxMessageBox(text, "Lumeread", wxOK | wxICON_ERROR, this);
}

void CLumereadFrame::RefreshStatus() {
  const CStatusTexts& t = GetStatusTexts();
  SetStatusText(From1252(t.GetPaneText(0)), 0);
  SetStatusText(From1252(t.GetPaneText(1)), 1);
}

void CLumereadFrame::ClearListing() {
  fileView_->DeleteAllRows();
  folderView_->DeleteAllItems();
  listing_.reset();
}

bool CLumereadFrame::OpenCsvFile(const wxString& path) {
  if (!wxFileName::Exists(path)) {
    // The old listing stays.
    ShowMessage(wxString::Format("The file list \"%s\" does not exist.", path));
    return false;
  }
  std::string error;
  std::string local(path.fn_str());
  std::unique_ptr<CCsvFolderTree> listing = CCsvFolderTree::Open(local, icons_.get(), &error);
  if (!listing) {
    ShowMessage(wxString::Format("The file list \"%s\" cannot be read: %s", path, wxString::FromUTF8(error)));
    return false;
  }
  ClearListing();
  listing_ = std::move(listing);
  GetStatusTexts().SetUnreadLines(listing_->UnreadLines());
  wxFileName name(path);
  int rootIcon = listing_->GetFileIcon(To1252(name.GetFullName()));
  folderView_->ShowListing(*listing_, name.GetFullName(), rootIcon);
  std::error_code ec;
  if (listing_->RowCount() == 0 && std::filesystem::file_size(local, ec) > 0 && !ec)
    ShowMessage(wxString::Format("The file list \"%s\" holds no file rows.", path));
  return true;
}

void CLumereadFrame::OnOpen(wxCommandEvent&) {
  wxString path;
  bool chosen;
  if (pickFile) {
    chosen = pickFile(&path);
  } else {
    wxFileDialog dlg(this, "Open", wxEmptyString, wxEmptyString,
                     "CSV (*.csv)|*.csv|ECSV (*.ecsv)|*.ecsv|All Files (*.*)|*.*", wxFD_OPEN);
    chosen = dlg.ShowModal() == wxID_OK;
    if (chosen) path = dlg.GetPath();
  }
  // A cancelled dialog does nothing.
  if (chosen && !path.empty()) OpenCsvFile(path);
}

void CLumereadFrame::OnExit(wxCommandEvent&) { Close(); }

void CLumereadFrame::OnToggleVerb(wxCommandEvent&) {
  CShellVerb verb;
  std::string error;
  std::string program(wxStandardPaths::Get().GetExecutablePath().fn_str());
  if (verb.Toggle(program, &error))
    verbRegistered_ = verb.IsRegistered();
  else
    ShowMessage(wxString::Format("The 'Browse with Lumeread' entry could not be changed: %s",
                                 wxString::FromUTF8(error)));
  GetMenuBar()->Check(ID_SHELL_VERB, verbRegistered_);
}

void CLumereadFrame::OnClose(wxCloseEvent& e) {
  ClearListing();
  folderView_->SetImageList(nullptr);
  fileView_->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
  e.Skip();
}

}  // namespace lumeread
