#include "ui/dialogs/BurnDlg.h"

#include <ctime>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/strconv.h>
#include <wx/textctrl.h>

#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "media/Burn.h"
#include "media/DriveList.h"
#include "media/MediaLocation.h"
#include "model/NimbarCheckDoc.h"
#include "platform/ProfileIni.h"

namespace {

wxString W(const std::string& s)
{
    static wxCSConv conv(wxFONTENCODING_CP1252);
    return wxString(s.c_str(), conv, s.size());
}

std::string N(const wxString& s)
{
    static wxCSConv conv(wxFONTENCODING_CP1252);
    const wxCharBuffer b = s.mb_str(conv);
    return b.data() ? std::string(b.data()) : std::string();
}

constexpr const char* kSection = "Burn";

class CBurnDlg;
CBurnDlg* openDialog = nullptr;

int ReadInt(const char* key, int def)
{
    return plat::GetPrivateProfileInt(kSection, key, def, GetSettingsIniPath());
}

std::string ReadText(const char* key)
{
    char buffer[256] = {};
    plat::GetPrivateProfileString(kSection, key, "", buffer, sizeof buffer, GetSettingsIniPath());
    return buffer;
}

// Index of the first entry that begins with the text (ignoring case), or -1.
int FindPrefix(const wxItemContainerImmutable* box, const std::string& text)
{
    for (unsigned i = 0; i < box->GetCount(); ++i)
        if (UpperAnsi(N(box->GetString(i))).rfind(UpperAnsi(text), 0) == 0)
            return static_cast<int>(i);
    return -1;
}

class CBurnDlg : public wxDialog {
public:
    CBurnDlg(wxWindow* parent, std::vector<CollectionPtr> list, bool iso,
             std::function<void(const std::vector<CollectionPtr>&)> after)
        : wxDialog(parent, wxID_ANY, "NimbarCheck - Burn collection(s) to CD/DVD", wxDefaultPosition,
                   wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          collections(std::move(list)), isoMode(iso), afterBurn(std::move(after))
    {
        auto* grid = new wxFlexGridSizer(2, 6, 8);
        grid->AddGrowableCol(1);
        auto row = [&](const char* text, wxWindow* w) {
            grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
            grid->Add(w, 1, wxEXPAND);
        };
        target = new wxChoice(this, wxID_ANY);
        row("Target:", target);
        label = new wxTextCtrl(this, wxID_ANY);
        row("Volume label:", label);
        isoFile = new wxTextCtrl(this, wxID_ANY);
        if (isoMode)
            row("ISO file:", isoFile);
        else
            isoFile->Hide();
        layout = new wxChoice(this, wxID_ANY);
        row("Layout:", layout);
        fileSystem = new wxChoice(this, wxID_ANY);
        for (const char* fs : kBurnFileSystemNames)
            fileSystem->Append(fs);
        row("File system:", fileSystem);
        location = new wxComboBox(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_SORT);
        row("Media location:", location);

        includeCsvs = new wxCheckBox(this, wxID_ANY, "Include CSVs");
        addToCd = new wxCheckBox(this, wxID_ANY, "Add to CD");
        turnOffline = new wxCheckBox(this, wxID_ANY, "Turn offline");
        setLocation = new wxCheckBox(this, wxID_ANY, "Set location");
        auto* checks = new wxBoxSizer(wxHORIZONTAL);
        for (wxCheckBox* c : {includeCsvs, addToCd, turnOffline, setLocation})
            checks->Add(c, 0, wxRIGHT, 10);

        content = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(420, 160));
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        burn = new wxButton(this, wxID_OK, "Burn");
        buttons->Add(burn, 0, wxRIGHT, 6);
        buttons->Add(new wxButton(this, wxID_CANCEL, "Close"));

        auto* top = new wxBoxSizer(wxVERTICAL);
        top->Add(grid, 0, wxEXPAND | wxALL, 8);
        top->Add(checks, 0, wxLEFT | wxRIGHT, 8);
        top->Add(content, 1, wxEXPAND | wxALL, 8);
        top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
        SetSizerAndFit(top);

        SetUp();
        burn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBurn(); });
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(); }, wxID_CANCEL);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(); });
        includeCsvs->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
            FillLayouts();
            FillContent();
        });
        layout->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillContent(); });
        setLocation->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { location->Enable(setLocation->GetValue()); });
    }
    ~CBurnDlg() override
    {
        if (openDialog == this)
            openDialog = nullptr;
    }

    void OnBurn()
    {
        if (target->GetSelection() == wxNOT_FOUND)
            return;  // without ImgBurn nothing happens
        BurnRequest request;
        request.job = Job();
        request.addToCd = addToCd->GetValue();
        request.turnOffline = turnOffline->GetValue();
        request.setLocation = setLocation->GetValue();
        request.location = N(location->GetValue());
        CNimbarCheckDoc* doc = GetNimbarDoc();
        const BurnResult r = RunBurn(request, doc ? doc->imgBurnPath : std::string());
        if (!r.projectWritten)
            return;  // the dialog stays open
        if (r.started) {
            SaveSettings();
            if (afterBurn)
                afterBurn(collections);
        }
        Finish();
    }

    void Finish()
    {
        if (openDialog == this)
            openDialog = nullptr;
        Destroy();
    }

private:
    void SetUp()
    {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        if (doc && doc->imgBurnFound && !doc->imgBurnPath.empty())
            target->Append(isoMode ? "ImgBurn (ISO)" : "ImgBurn");
        if (target->GetCount() == 1)
            target->SetSelection(0);
        label->SetValue(W(BuildVolumeLabel(collections, std::time(nullptr))));
        const std::string device = ReadText("Device");
        if (!device.empty() && FindPrefix(target, device) >= 0)
            target->SetSelection(FindPrefix(target, device));
        includeCsvs->SetValue(ReadInt("IncludeCSV", 1) != 0);
        addToCd->SetValue(ReadInt("Add2CD", 1) != 0);
        turnOffline->SetValue(ReadInt("TurnOffline", 0) != 0);
        setLocation->SetValue(ReadInt("SetLocation", 0) != 0);
        for (const std::string& l : GetMediaLocations())
            location->Append(W(l));
        location->SetValue(W(ReadText("Location")));
        location->Enable(setLocation->GetValue());
        int fs = ReadInt("Filesystem", 3);
        fileSystem->SetSelection(fs < 0 || fs > 4 ? 3 : fs);
        FillLayouts();
        const int stored = FindPrefix(layout, ReadText("Layout").empty() ? "Normal" : ReadText("Layout"));
        layout->SetSelection(stored >= 0 ? stored : 0);
        if (isoMode) {
            CDrives drives;
            drives.Refresh();
            isoFile->SetValue(W(drives.GetDriveWithMostFreeSpace() + N(label->GetValue()) + ".ISO"));
        }
        FillContent();
    }

    void FillLayouts()
    {
        int sel = layout->GetSelection();
        layout->Clear();
        const int n = includeCsvs->GetValue() ? 4 : 2;
        for (int i = 0; i < n; ++i)
            layout->Append(kBurnLayoutNames[i]);
        if (sel == wxNOT_FOUND)
            sel = 0;
        else if (sel >= n)
            sel = sel == 3 ? 1 : 0;
        layout->SetSelection(sel);
    }

    ImgBurnJob Job() const
    {
        ImgBurnJob job;
        job.isoMode = isoMode;
        job.isoFile = N(isoFile->GetValue());
        job.label = N(label->GetValue());
        job.fileSystem = fileSystem->GetSelection();
        job.layout = std::max(0, layout->GetSelection());
        job.includeCsvs = includeCsvs->GetValue();
        job.collections = collections;
        return job;
    }

    void FillContent()
    {
        content->Clear();
        for (const std::string& item : BuildContentPreview(Job()))
            content->Append(W(item));
    }

    void SaveSettings()
    {
        const std::string file = GetSettingsIniPath();
        if (!isoMode && target->GetSelection() != wxNOT_FOUND)
            WriteIniString(kSection, "Device", N(target->GetStringSelection()), file);
        WriteIniInt(kSection, "Verify", ReadInt("Verify", 1) ? 1 : 0, file);
        WriteIniInt(kSection, "CloseDisk", ReadInt("CloseDisk", 1) ? 1 : 0, file);
        WriteIniInt(kSection, "MultiSession", 1, file);
        WriteIniInt(kSection, "IncludeCSV", includeCsvs->GetValue() ? 1 : 0, file);
        WriteIniInt(kSection, "EjectWhenDone", ReadInt("EjectWhenDone", 0) ? 1 : 0, file);
        if (layout->GetSelection() != wxNOT_FOUND)
            WriteIniString(kSection, "Layout", N(layout->GetStringSelection()), file);
        WriteIniInt(kSection, "Add2CD", addToCd->GetValue() ? 1 : 0, file);
        WriteIniInt(kSection, "TurnOffline", turnOffline->GetValue() ? 1 : 0, file);
        WriteIniInt(kSection, "SetLocation", setLocation->GetValue() ? 1 : 0, file);
        WriteIniString(kSection, "Location", N(location->GetValue()), file);
        WriteIniInt(kSection, "FileSystem", fileSystem->GetSelection(), file);
    }

    std::vector<CollectionPtr> collections;
    bool isoMode;
    std::function<void(const std::vector<CollectionPtr>&)> afterBurn;
    wxChoice* target;
    wxTextCtrl* label;
    wxTextCtrl* isoFile;
    wxChoice* layout;
    wxChoice* fileSystem;
    wxComboBox* location;
    wxCheckBox *includeCsvs, *addToCd, *turnOffline, *setLocation;
    wxListBox* content;
    wxButton* burn;
};

}  // namespace

wxDialog* OpenBurnDialog(wxWindow* parent, const std::vector<CollectionPtr>& collections, bool isoMode,
                         std::function<void(const std::vector<CollectionPtr>&)> afterBurn)
{
    if (openDialog || collections.empty())
        return openDialog;
    openDialog = new CBurnDlg(parent, collections, isoMode, std::move(afterBurn));
    openDialog->CentreOnScreen();
    openDialog->Show();
    openDialog->Raise();
    return openDialog;
}

bool IsBurnDialogOpen()
{
    return openDialog != nullptr;
}

bool PressBurnInOpenDialog()
{
    if (!openDialog)
        return false;
    openDialog->OnBurn();
    return true;
}
