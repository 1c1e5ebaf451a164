// Lumeread's windows: the frame with the folder tree, the file list and
// the status bar.
#pragma once

#include "lumeread/CsvModel.h"

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include <functional>
#include <memory>

class wxSplitterWindow;

namespace lumeread {

enum {
  ID_OPEN = 1000,
  ID_EXIT = 1001,
  ID_COPY_NAME = 1002,
  ID_COPY_SIZE = 1003,
  ID_COPY_CRC = 1004,
  ID_COPY_FULL = 1005,
  ID_SHELL_VERB = 1006,
  ID_STATUS_BAR = 1007,
  ID_COPY_COMMENT = 1010,
};

// Windows-1252 bytes of the list files <-> wx text.
wxString From1252(const std::string& s);

class CLumereadFrame;
class CFileView;

// Small icons of the desktop's theme, one per distinct file extension.
class CImageListIcons : public IIconSource {
 public:
  explicit CImageListIcons(wxImageList* list);
  int QueryFileIcon(const std::string& fileName) override;
  int closedFolder = -1, openFolder = -1, genericFile = -1;

 private:
  wxImageList* list_;
};

class CFolderView : public wxTreeCtrl {
 public:
  CFolderView(wxWindow* parent, CLumereadFrame* frame);
  void SetPartner(CFileView* list) { fileView_ = list; }

  // Puts the root and its first level of the listing into the tree, then
  // expands and selects the root (which fills the list).
  void ShowListing(CCsvFolderTree& listing, const wxString& rootText, int rootIcon);
  CCsvFolder* FolderOf(const wxTreeItemId& item) const;
  bool IsPlaceholder(const wxTreeItemId& item) const;

 protected:
  int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override;

 private:
  void OnItemExpanding(wxTreeEvent& e);
  void OnSelChanged(wxTreeEvent& e);
  wxTreeItemId InsertFolder(const wxTreeItemId& parent, CCsvFolder* folder);

  CLumereadFrame* frame_;
  CFileView* fileView_ = nullptr;
};

class CFileView : public wxListCtrl {
 public:
  CFileView(wxWindow* parent, CLumereadFrame* frame);
  void SetPartner(CFolderView* tree) { folderView_ = tree; }

  // Shows the rows of the folder; the root gets the free space on a CD.
  void Fill(const CCsvFolder& folder, bool isRoot);
  void DeleteAllRows();
  void SortBy(int column);

  const std::vector<CFileViewItem>& Rows() const { return rows_; }
  std::vector<const CFileViewItem*> SelectedRows() const;
  // Updates the status panes from the selection; fromClick moves the focus
  // to the tree when nothing is selected.
  void UpdateSelectionStatus(bool fromClick);
  // The copy command for the selected rows; returns the text put on the
  // clipboard (empty when nothing was copied).
  std::string Copy(CopyField field);
  // Double-click on a row.
  void ActivateRow(long row);

  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;

 private:
  void OnColClick(wxListEvent& e);
  void OnActivated(wxListEvent& e);
  void OnRightClick(wxListEvent& e);
  void OnSelection(wxListEvent& e);
  void OnCopyCommand(wxCommandEvent& e);

  CLumereadFrame* frame_;
  CFolderView* folderView_ = nullptr;
  std::vector<CFileViewItem> rows_;
  bool statusPending_ = false;
};

class CLumereadFrame : public wxFrame {
 public:
  explicit CLumereadFrame(const wxString& fileToOpen);
  ~CLumereadFrame() override;

  // Replaces the listing with the file at path. A missing or unreadable
  // file leaves the old listing and tells the user.
  bool OpenCsvFile(const wxString& path);
  void RefreshStatus();
  void ShowMessage(const wxString& text);

  CFolderView* FolderView() const { return folderView_; }
  CFileView* FileView() const { return fileView_; }
  CCsvFolderTree* Listing() const { return listing_.get(); }
  CImageListIcons& Icons() { return *icons_; }
  bool VerbRegistered() const { return verbRegistered_; }

  // Hooks for the self-test: how the Open dialog is asked (false on
  // cancel) and where messages go.
  std::function<bool(wxString*)> pickFile;
  std::function<void(const wxString&)> messageSink;

  void OnOpen(wxCommandEvent& e);
  void OnToggleVerb(wxCommandEvent& e);

 private:
  void OnExit(wxCommandEvent& e);
  void OnClose(wxCloseEvent& e);
  void ClearListing();
  // Moves and shrinks the frame into the work area of its screen.
  void KeepOnScreen();

  std::unique_ptr<wxImageList> images_;
  std::unique_ptr<CImageListIcons> icons_;
  CFolderView* folderView_ = nullptr;
  CFileView* fileView_ = nullptr;
  std::unique_ptr<CCsvFolderTree> listing_;
  bool verbRegistered_ = false;
  wxSplitterWindow* splitter_ = nullptr;
  bool sashSet_ = false;  // the user moved the sash
};

}  // namespace lumeread
