#pragma once
// The small tool dialogs and the virtual-group dialogs (windows over
// model/VirtualGroupDialogs.h). Each asks for a few values; its caller uses
// them. A new virtual group's name that IsSafeSingleName refuses is not
// created. Window thread only.
#include "foundation/ShownValues.h"
#include "model/CollectionInfo.h"
#include "model/VirtualGroupDialogs.h"
#include "ui/dialogs/DialogBase.h"

#include <memory>
#include <string>
#include <vector>
#include <wx/panel.h>

class wxButton;
class wxListBox;
class wxStaticText;
class wxTextCtrl;
class CVirtualCollections;

// A folder or file field in the Windows form of the shared files, with a
// browse button. `label` names the field as the dialog labels it (in every
// refusal). Files: `wildcard` in wx form; `save`: the button asks for a file
// to write (a new name may be given), else for one that exists. A picked path
// the shared files cannot hold is refused by name; the field keeps its text.
class CPathField : public wxPanel {
public:
    CPathField(wxWindow* parent, wxWindowID id, const std::string& label, bool folder, const wxString& wildcard = {},
               bool save = false);
    // The text for display and look-ups only ("" while it has no Windows-1252
    // form): a path that is kept or used is taken with TakeSharedPath.
    std::string GetPath() const;
    void SetPath(const std::string& path);
    void SetWildcard(const wxString& wildcard) { m_wildcard = wildcard; }
    // Names the text (`name`) and its button (`name` + "browse").
    void SetFieldName(const std::string& name);
    // Nothing but blanks typed (text of any characters counts).
    bool IsEmpty() const;
    // The typed path in the shared files' form (TypedPath), shown so in the
    // field. False, `path` unchanged, when it cannot take that form: the user
    // is told why, naming the field and a character it cannot hold.
    bool TakeSharedPath(std::string& path);
    const std::string& Label() const { return m_label; }
    wxTextCtrl* m_text;

private:
    void OnBrowse(wxCommandEvent&);
    std::string m_label;
    bool m_folder;
    bool m_save;
    wxString m_wildcard;
    wxButton* m_browse;
};

class CInput : public CAniDialog {
public:
    explicit CInput(wxWindow* parent);
    bool OnInitDialog() override;
    std::string m_prompt = "Enter name for new Color scheme";
    std::string m_text;  // the result
    wxTextCtrl* m_edit;

private:
    void OnOK(wxCommandEvent&);
};

class CMakeCSVDlg : public CAniDialog {
public:
    explicit CMakeCSVDlg(wxWindow* parent);
    bool OnInitDialog() override;
    std::string m_inputFolder, m_outputFile, m_exclude;
    CPathField* m_input;
    CPathField* m_output;
    wxTextCtrl* m_excludeEdit;

private:
    void OnOK(wxCommandEvent&);
    ShownValues m_shown{"Create CSV for directory"};  // the exclude text remembered
};

class CFilePick : public CAniDialog {
public:
    explicit CFilePick(wxWindow* parent);
    bool OnInitDialog() override;
    bool m_showHuntFolder = false;  // the collection is not online
    std::string m_needCsv, m_huntFrom;
    CPathField* m_csv;
    CPathField* m_hunt;
    wxStaticText* m_huntLabel;

private:
    void OnOK(wxCommandEvent&);
};

class CVirtualGroupDlg : public CAniDialog {
public:
    // `collections` may be null; seriesMode adds series patterns.
    CVirtualGroupDlg(wxWindow* parent, CVirtualCollections& groupSet, const std::vector<CollectionPtr>* collections,
                     bool seriesMode);
    bool OnInitDialog() override;
    // The new-group button with the name already typed; false when it was refused.
    bool NewGroup(const std::string& name);

    VirtualGroupAddition m_logic;
    wxListBox* m_entries;
    wxListBox* m_groups;

private:
    void ShowGroups();
    void OnNewGroup(wxCommandEvent&);
    void OnOK(wxCommandEvent&);
};

class CVirtualGroupSettingDlg : public CAniDialog {
public:
    CVirtualGroupSettingDlg(wxWindow* parent, CVirtualCollections& groupSet, const std::string& groupName);
    bool OnInitDialog() override;

    VirtualGroupSettings m_logic;
    wxListBox* m_include;
    wxListBox* m_exclude;

private:
    void OnOK(wxCommandEvent&);
};

// The dialogs of the collection list and the tree, run modally. The views
// are told of new members (the add dialog's OK; the settings dialog's caller
// sends its hint itself). False on Cancel.
bool RunVirtualGroupAdd(wxWindow* parent, const std::vector<CollectionPtr>& collections, bool seriesMode);
bool RunVirtualGroupSettings(wxWindow* parent, const std::string& groupName);
