/*
 * Lets the user send collections to ImgBurn, either for a disc or as an ISO image, from one
 * modeless dialog tracked by a file-level pointer. The free functions at the end act on that
 * pointer, and OpenBurnDialog sets it. The constructor builds the controls, fills them from the
 * "Burn" settings and remembers the values shown. A burn gathers the controls into a job, passes
 * it to RunBurn and, once ImgBurn has started, stores the settings and calls the caller's
 * callback. The process priority is raised before the dialog is built and put back when it closes,
 * so opening and closing must stay paired.
 */
#include "ui/dialogs/BurnDlg.h"

#include <ctime>
#include <memory>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/strconv.h>
#include <wx/textctrl.h>

#include "foundation/ShownValues.h"
#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "media/Burn.h"
#include "media/DriveList.h"
#include "media/MediaLocation.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/DialogBase.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

namespace {

constexpr const char* kSection = "Burn";

class CBurnDlg;
// The one burn dialog, or null. OpenBurnDialog sets it, and Finish or the destructor clears it. It
// does not own the window, which deletes itself through Destroy.
CBurnDlg* openDialog = nullptr;

// Used for the numeric settings. The tick boxes take any value other than 0 as ticked.
int ReadInt(const char* key, int def)
{
    return plat::GetPrivateProfileInt(kSection, key, def, GetSettingsIniPath());
}

std::string ReadText(const char* key)
{
    // The buffer leaves room for 255 characters and a terminator. It starts zeroed, so it is a
    // valid empty string before the call.
    char buffer[256] = {};
    plat::GetPrivateProfileString(kSection, key, "", buffer, sizeof buffer, GetSettingsIniPath());
    return buffer;
}

// Index of the first entry that begins with the text (ignoring case), or -1.
int FindPrefix(const wxItemContainerImmutable* box, const std::string& text)
{
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test. A
    // stored "imgburn" therefore finds both "ImgBurn" and "ImgBurn (ISO)". An empty text matches
    // the first entry, so callers must deal with empty settings before asking.
    for (unsigned i = 0; i < box->GetCount(); ++i)
        if (UpperAnsi(FromWx(box->GetString(i))).rfind(UpperAnsi(text), 0) == 0)
            return static_cast<int>(i);
    return -1;
}

enum {
    ID_REFRESH = 1000,
    ID_HIDE = 1001,
    ID_DRIVE = 1002,
    ID_LABEL = 1101,
    ID_DISC = 1102,
    ID_LOCATION_EDIT = 1104,
    ID_ISO_FILE = 1105,
    ID_VERIFY = 1119,
    ID_ADD_TO_CD = 1121,
    ID_TURN_OFFLINE = 1122,
    ID_MULTISESSION = 1127,
    ID_SPARE_BOX = 1129,
    ID_TARGET = 1138,
    ID_WRITE_SPEED = 1140,
    ID_LAYOUT = 1141,
    ID_CONTENT = 1142,
    ID_INCLUDE_CSVS = 1146,
    ID_CLOSE_DISC = 1151,
    ID_EJECT = 1152,
    ID_SET_LOCATION = 1153,
    ID_FILE_SYSTEM = 1192,
    ID_LOCATION = 1193,
    // Both ends belong to the range, so it has room for 21 drives, 12000 to 12020. An entry's ID
    // minus the first one is its index in driveRoots.
    ID_DRIVE_MENU_FIRST = 12000,
    ID_DRIVE_MENU_LAST = 12020,
};

// Belongs to the program rather than to one dialog: it is kept after a dialog closes and serves
// the next one. It may be empty.
std::function<void()> burnWindowHidden;

// The dialog must be created with new, because Finish ends it with Destroy. In ISO mode it shows a
// file name and a drive menu; otherwise it shows the disc row and the burner's settings. Both
// modes build the same controls and hide those they don't use, so the member pointers are valid in
// either mode.
class CBurnDlg : public CAniDialog {
public:
    CBurnDlg(wxWindow* parent, std::vector<CollectionPtr> list, bool iso,
             std::function<void(const std::vector<CollectionPtr>&)> after)
        : CAniDialog(parent), collections(std::move(list)), isoMode(iso), afterBurn(std::move(after))
    {
        SetName("burn");
        auto* top = new wxBoxSizer(wxVERTICAL);

        // Destination: the target, the disc (or, making an image, the file
        // and its drive) and the burner's own settings.
        auto* destination = new wxStaticBoxSizer(wxVERTICAL, this, "Destination");
        wxWindow* box = destination->GetStaticBox();
        target = new wxChoice(box, ID_TARGET, wxDefaultPosition, wxSize(300, -1));
        target->SetName("target");
        destination->Add(target, 0, wxEXPAND | wxALL, 4);
        auto* discRow = new wxBoxSizer(wxHORIZONTAL);
        discRow->Add(new wxStaticText(box, wxID_ANY, isoMode ? "ISO file:" : "Disc:"), 0,
                     wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        disc = new wxTextCtrl(box, ID_DISC, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
        isoFile = new wxTextCtrl(box, ID_ISO_FILE);
        isoFile->SetName("isofile");
        // A box on the disc row's place that is never shown; its choice is read like the others.
        spareBox = new wxChoice(box, ID_SPARE_BOX);
        spareBox->SetName("sparebox");
        spareBox->Hide();
        drive = new wxButton(box, ID_DRIVE, wxString::FromUTF8("Drive \u25be"));
        drive->SetName("drive");
        // The disc field, the image file and the spare box share one place in the row. A sizer
        // gives hidden windows no room, so the one that SetUp leaves visible takes the full width.
        discRow->Add(disc, 1, wxALIGN_CENTER_VERTICAL);
        discRow->Add(isoFile, 1, wxALIGN_CENTER_VERTICAL);
        discRow->Add(spareBox, 1, wxALIGN_CENTER_VERTICAL);
        discRow->Add(drive, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
        destination->Add(discRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
        verify = new wxCheckBox(box, ID_VERIFY, "Verify (burner)");
        closeDisc = new wxCheckBox(box, ID_CLOSE_DISC, "Close disc");
        eject = new wxCheckBox(box, ID_EJECT, "Eject Disc");
        // Every burn is a multisession burn: the box is never shown and stays ticked.
        multisession = new wxCheckBox(box, ID_MULTISESSION, "Multisession");
        multisession->SetName("multisession");
        multisession->SetValue(true);
        multisession->Hide();
        auto* kept = new wxBoxSizer(wxHORIZONTAL);
        for (wxCheckBox* c : {verify, closeDisc, eject, multisession})
            kept->Add(c, 0, wxRIGHT, 10);
        destination->Add(kept, 0, wxLEFT | wxRIGHT | wxBOTTOM, 4);
        auto* speedRow = new wxBoxSizer(wxHORIZONTAL);
        speedText = new wxStaticText(box, 1190, "Write Speed:");
        speed = new wxChoice(box, ID_WRITE_SPEED, wxDefaultPosition, wxSize(120, -1));
        speedRow->Add(speedText, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        speedRow->Add(speed, 0);
        destination->Add(speedRow, 0, wxLEFT | wxRIGHT | wxBOTTOM, 4);
        top->Add(destination, 0, wxEXPAND | wxALL, 8);

        // The disc: its label, layout, file system and content.
        auto* grid = new wxFlexGridSizer(2, 6, 8);
        grid->AddGrowableCol(1);
        auto row = [&](const char* text, wxWindow* w) {
            grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
            grid->Add(w, 1, wxEXPAND);
        };
        label = new wxTextCtrl(this, ID_LABEL);
        label->SetName("label");
        row("Label / Backup ID:", label);
        layout = new wxChoice(this, ID_LAYOUT);
        layout->SetName("layout");
        row("Layout:", layout);
        fileSystemText = new wxStaticText(this, wxID_ANY, "File system:");
        fileSystem = new wxChoice(this, ID_FILE_SYSTEM);
        fileSystem->SetName("filesystem");
        // The position in this list is the value that Job hands on and BurnFields stores, so
        // changing the order of the names would change the meaning of stored settings.
        for (const char* fs : kBurnFileSystemNames)
            fileSystem->Append(fs);
        grid->Add(fileSystemText, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(fileSystem, 1, wxEXPAND);
        top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
        includeCsvs = new wxCheckBox(this, ID_INCLUDE_CSVS, "Include CSVs");
        includeCsvs->SetName("includecsvs");
        top->Add(includeCsvs, 0, wxALL, 8);

        content = new wxListCtrl(this, ID_CONTENT, wxDefaultPosition, wxSize(420, 150),
                                 wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
        content->SetName("content");
        // FillContent refers to these pictures by position: 0 is the folder and 1 the file.
        // SetImageList leaves ownership with the caller, so the list must live as long as the
        // control uses it.
        icons = std::make_unique<wxImageList>(16, 16, true);
        icons->Add(wxArtProvider::GetBitmap(wxART_FOLDER, wxART_OTHER, wxSize(16, 16)));
        icons->Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, wxSize(16, 16)));
        content->SetImageList(icons.get(), wxIMAGE_LIST_SMALL);  // the dialog keeps it
        content->InsertColumn(0, "");
        content->SetColumnWidth(0, content->GetClientSize().x - 18);
        top->Add(content, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

        // What happens to the collections once ImgBurn has the job.
        auto* done = new wxStaticBoxSizer(wxVERTICAL, this, "When done");
        wxWindow* doneBox = done->GetStaticBox();
        addToCd = new wxCheckBox(doneBox, ID_ADD_TO_CD, "Add to CD");
        turnOffline = new wxCheckBox(doneBox, ID_TURN_OFFLINE, "Turn offline");
        setLocation = new wxCheckBox(doneBox, ID_SET_LOCATION, "Set location");
        addToCd->SetName("addtocd");
        turnOffline->SetName("turnoffline");
        setLocation->SetName("setlocation");
        auto* checks = new wxBoxSizer(wxHORIZONTAL);
        for (wxCheckBox* c : {addToCd, turnOffline, setLocation})
            checks->Add(c, 0, wxRIGHT, 10);
        done->Add(checks, 0, wxALL, 4);
        location = new wxComboBox(doneBox, ID_LOCATION, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_SORT);
        location->SetName("location");
        done->Add(location, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
        // The stored location also goes into an edit that is never shown.
        locationEdit = new wxTextCtrl(doneBox, ID_LOCATION_EDIT);
        locationEdit->SetName("locationedit");
        locationEdit->Hide();
        done->Add(locationEdit, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
        top->Add(done, 0, wxEXPAND | wxALL, 8);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        burn = new wxButton(this, wxID_OK, "Burn");
        hide = new wxButton(this, ID_HIDE, "Hide");
        hide->SetName("hide");
        // Re-evaluates the target; not shown.
        refresh = new wxButton(this, ID_REFRESH, "Refresh");
        refresh->SetName("refresh");
        refresh->Hide();
        buttons->Add(burn, 0, wxRIGHT, 6);
        buttons->Add(hide, 0, wxRIGHT, 6);
        buttons->Add(refresh, 0, wxRIGHT, 6);
        buttons->AddStretchSpacer();
        buttons->Add(new wxButton(this, wxID_CANCEL, "Close"));
        top->Add(buttons, 0, wxEXPAND | wxALL, 8);

        // SetUp touches nearly every control, so it can run only after they have all been created.
        // It also hides some of them, so it comes before the sizer fits the window. The values are
        // recorded after it, because they must be the ones the user first sees.
        SetUp();
        SetSizerAndFit(top);
        // The settings as the dialog shows them: a burn writes those the user changed.
        for (const BurnField& f : BurnFields())
            shown.Show({GetSettingsIniPath(), kSection, f.key}, f.name, f.value);

        // The button carries wxID_OK, but this handler takes the click without Skip, so the
        // standard OK handling does not close the dialog. OnBurn decides whether it closes.
        burn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBurn(); });
        // Left to itself, wxWidgets would merely hide a modeless dialog on Cancel. The window
        // would then linger with openDialog still set, and no other burn dialog could be opened.
        // The Close button and the Escape key both arrive here.
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(); }, wxID_CANCEL);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(); });
        // The handler is looked up at the moment of the click, so one set or replaced while the
        // dialog is open takes effect.
        hide->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {
            if (burnWindowHidden)
                burnWindowHidden();
        });
        // The temporary menu lives until the end of the full expression, and PopupMenu returns
        // only after the menu has closed. The chosen entry's event travels up from the button to
        // the dialog, where the next binding turns its ID into an index.
        drive->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { drive->PopupMenu(MakeDriveMenu().get(), 0, drive->GetSize().y); });
        Bind(wxEVT_MENU, [this](wxCommandEvent& e) { ChooseDrive(static_cast<size_t>(e.GetId() - ID_DRIVE_MENU_FIRST)); },
             ID_DRIVE_MENU_FIRST, ID_DRIVE_MENU_LAST);
        target->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { TargetChanged(); });
        refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TargetChanged(); });
        // The layouts come first: refilling them can move the selection, and the content preview
        // is built from the selected layout.
        includeCsvs->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
            FillLayouts();
            FillContent();
        });
        layout->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillContent(); });
        setLocation->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { EnableLocation(); });
    }
    // Also covers a dialog that is deleted without Finish, for instance together with its parent.
    // After Finish the pointer may already belong to a newer dialog, hence the comparison before
    // clearing it.
    ~CBurnDlg() override
    {
        if (openDialog == this)
            openDialog = nullptr;
        LeaveBurningPriority();
    }

    bool OnInitDialog() override
    {
        CAniDialog::OnInitDialog();
        wxIcon icon = wxArtProvider::GetIcon(wxART_CDROM, wxART_OTHER, wxSize(32, 32));
        m_header.SetHeaderData(icon, "NimbarCheck", "Burn collection(s) to CD/DVD");
        return true;
    }

    // Has three outcomes. A rejected field or an unwritten project leaves the dialog open. A
    // project written without ImgBurn starting closes it, with no settings stored and no callback.
    // A started burn stores the settings, runs the callback and then closes.
    void OnBurn()
    {
        if (target->GetSelection() == wxNOT_FOUND)
            return;  // without ImgBurn nothing happens
        // What goes into the project, the image's name and the settings as
        // the files hold them, or the dialog stays open naming the field.
        BurnRequest request;
        request.job = Job();
        // Job has already copied the raw texts; these calls replace them with the accepted ones.
        // The first rejected field ends the burn. The image file is checked only in ISO mode, as
        // the field is hidden otherwise.
        if ((isoMode && !TakeTypedPath(isoFile, "ISO file", request.job.isoFile)) ||
            !TakeTypedText(label, "Label / Backup ID", request.job.label) ||
            !TakeTypedText(location, "Location", request.location))
            return;
        // Shows the path as it was accepted. ChangeValue, unlike SetValue, sends no text event.
        if (isoMode) isoFile->ChangeValue(ToWx(request.job.isoFile));
        request.addToCd = addToCd->GetValue();
        request.turnOffline = turnOffline->GetValue();
        request.setLocation = setLocation->GetValue();
        CNimbarCheckDoc* doc = GetNimbarDoc();
        // Without a document the path is passed as an empty string.
        const BurnResult r = RunBurn(request, doc ? doc->imgBurnPath : std::string());
        if (!r.projectWritten)
            return;  // the dialog stays open
        if (r.started) {
            SaveSettings();
            // The dialog still exists and still counts as open while the callback runs, so
            // IsBurnDialogOpen returns true inside it.
            if (afterBurn)
                afterBurn(collections);
        }
        Finish();
    }

    // The single way out for Burn, Close and the window's close box. Destroy on a top-level window
    // only schedules the deletion, so the pointer and the priority are given back at once. A new
    // dialog can thus be opened before this one is really gone.
    void Finish()
    {
        if (openDialog == this)
            openDialog = nullptr;
        LeaveBurningPriority();
        Destroy();
    }

    // The burn is ImgBurn's now: the program goes back to its priority when
    // loaded, once, as the dialog closes.
    void LeaveBurningPriority()
    {
        // The flag makes a second call do nothing. Finish calls this first and the destructor
        // again later; without the flag, that late call would take the burning priority away from
        // a dialog opened in between.
        if (burningPriority) {
            burningPriority = false;
            SetProcessPriority(GetProgramSettings().loadedPriority);
        }
    }

    // The drives as the Drive button lists them: root and free space.
    std::unique_ptr<wxMenu> MakeDriveMenu()
    {
        auto menu = std::make_unique<wxMenu>();
        // Stops at the last reserved ID, so drives after the 21st get no entry. The texts are read
        // by the same index as the roots, and both lists are filled together in SetUp.
        for (size_t i = 0; i < driveRoots.size() && ID_DRIVE_MENU_FIRST + static_cast<int>(i) <= ID_DRIVE_MENU_LAST; ++i)
            menu->Append(ID_DRIVE_MENU_FIRST + static_cast<int>(i), ToWx(driveTexts[i]));
        return menu;
    }

    // The image file goes to the drive: its root replaces the first three characters.
    void ChooseDrive(size_t index)
    {
        // Outside ISO mode the root list is empty, so every index is refused here.
        if (index >= driveRoots.size())
            return;
        const wxString file = isoFile->GetValue();  // as typed: taken when the burn starts
        // With the root "E:\", "C:\Photos.ISO" becomes "E:\Photos.ISO". A text of three characters
        // or fewer has no name to keep and becomes just the root.
        isoFile->SetValue(ToWx(driveRoots[index]) + (file.length() > 3 ? file.Mid(3) : wxString()));
    }

private:
    // Fills the controls in order of dependence. The label is set before the image name made from
    // it, the CSV box before the list of layouts it limits, and the layout before the content
    // preview.
    void SetUp()
    {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        // The target box has one entry at most. When it has none, OnBurn and TargetChanged both
        // return at once.
        if (doc && doc->imgBurnFound && !doc->imgBurnPath.empty())
            target->Append(isoMode ? "ImgBurn (ISO)" : "ImgBurn");
        if (target->GetCount() == 1)
            target->SetSelection(0);
        label->SetValue(ToWx(BuildVolumeLabel(collections, std::time(nullptr))));
        const std::string device = ReadText("Device");
        // The empty check is needed because FindPrefix would match an empty text with the first
        // entry. In ISO mode a stored "ImgBurn" still selects "ImgBurn (ISO)", since the
        // comparison is by prefix.
        if (!device.empty() && FindPrefix(target, device) >= 0)
            target->SetSelection(FindPrefix(target, device));
        verify->SetValue(ReadInt("Verify", 1) != 0);
        closeDisc->SetValue(ReadInt("CloseDisk", 1) != 0);
        eject->SetValue(ReadInt("EjectWhenDone", 0) != 0);
        includeCsvs->SetValue(ReadInt("IncludeCSV", 1) != 0);
        addToCd->SetValue(ReadInt("Add2CD", 1) != 0);
        turnOffline->SetValue(ReadInt("TurnOffline", 0) != 0);
        setLocation->SetValue(ReadInt("SetLocation", 0) != 0);
        for (const std::string& l : GetMediaLocations())
            location->Append(ToWx(l));
        location->SetValue(ToWx(ReadText("Location")));
        locationEdit->SetValue(ToWx(ReadText("Location")));
        EnableLocation();
        int fs = ReadInt("Filesystem", 3);
        // A number outside 0 to 4 is replaced by 3, which is also the default.
        fileSystem->SetSelection(fs < 0 || fs > 4 ? 3 : fs);
        FillLayouts();
        // The layout is stored by name and not by position. With no stored name "Normal" is looked
        // for; a name missing from the present list, such as a CSV layout while CSVs are off,
        // selects the first entry.
        const int stored = FindPrefix(layout, ReadText("Layout").empty() ? "Normal" : ReadText("Layout"));
        layout->SetSelection(stored >= 0 ? stored : 0);
        if (isoMode) {
            CDrives drives;
            drives.Refresh();
            drives.Refresh();
            for (size_t i = 0; i < drives.GetCount(); ++i) {
                const std::string root = drives.GetDrivePathAt(i);
                driveRoots.push_back(root);
                driveTexts.push_back(root + "    (" + drives.GetFreeSpaceText(root) + ")");
            }
            // The proposed name is the root of the drive with the most free space, the volume
            // label and the extension: "D:\" and "Photos" give "D:\Photos.ISO". ChooseDrive counts
            // on a root of three characters at the front.
            isoFile->SetValue(ToWx(drives.GetDriveWithMostFreeSpace() + FromWx(label->GetValue()) + ".ISO"));
            // Making an image: no disc, no burner settings, nothing to hide behind.
            for (wxWindow* w : {static_cast<wxWindow*>(disc), static_cast<wxWindow*>(spareBox), static_cast<wxWindow*>(verify),
                                static_cast<wxWindow*>(closeDisc), static_cast<wxWindow*>(eject),
                                static_cast<wxWindow*>(speedText), static_cast<wxWindow*>(speed),
                                static_cast<wxWindow*>(hide)})
                w->Hide();
        } else {
            isoFile->Hide();
            drive->Hide();
        }
        TargetChanged();
        FillContent();
    }

    // The target chosen: the file system is ImgBurn's to offer, and the
    // burner's own settings are no longer the user's. Nothing changes while
    // no target is chosen.
    void TargetChanged()
    {
        if (target->GetSelection() == wxNOT_FOUND || target->GetCount() == 0)
            return;
        // In ISO mode the entry reads "ImgBurn (ISO)" and fails this exact comparison, which is
        // why the mode is tested separately on the next line.
        const bool imgBurn = UpperAnsi(FromWx(target->GetStringSelection())) == "IMGBURN";
        const bool showFileSystem = imgBurn || isoMode;
        fileSystem->Show(showFileSystem);
        fileSystemText->Show(showFileSystem);
        // The casts give the braced list a single element type, as the controls are of different
        // classes. The location box is left out because its state depends on "Set location", and
        // EnableLocation sets it below.
        for (wxWindow* w : {static_cast<wxWindow*>(content), static_cast<wxWindow*>(layout),
                            static_cast<wxWindow*>(label), static_cast<wxWindow*>(target),
                            static_cast<wxWindow*>(includeCsvs), static_cast<wxWindow*>(refresh),
                            static_cast<wxWindow*>(burn), static_cast<wxWindow*>(addToCd),
                            static_cast<wxWindow*>(turnOffline), static_cast<wxWindow*>(setLocation)})
            w->Enable();
        for (wxWindow* w : {static_cast<wxWindow*>(speedText), static_cast<wxWindow*>(speed),
                            static_cast<wxWindow*>(verify), static_cast<wxWindow*>(closeDisc),
                            static_cast<wxWindow*>(eject), static_cast<wxWindow*>(multisession),
                            static_cast<wxWindow*>(spareBox)})
            w->Disable();
        EnableLocation();
        // This is the window's own Layout method, not the layout box. Showing or hiding the file
        // system changes the room the sizers must share out.
        Layout();
    }

    // The location's box and edit take input only while "Set location" is ticked.
    void EnableLocation()
    {
        location->Enable(setLocation->GetValue());
        locationEdit->Enable(setLocation->GetValue());
    }

    void FillLayouts()
    {
        // Clear drops the selection, so it is read first. Four layouts are offered with CSVs and
        // two without.
        int sel = layout->GetSelection();
        layout->Clear();
        const int n = includeCsvs->GetValue() ? 4 : 2;
        for (int i = 0; i < n; ++i)
            layout->Append(kBurnLayoutNames[i]);
        // When the list shrinks from four entries to two, the fourth layout (3) becomes the second
        // (1) and the third (2) becomes the first (0). Smaller positions stay as they are, and no
        // selection becomes the first entry.
        if (sel == wxNOT_FOUND)
            sel = 0;
        else if (sel >= n)
            sel = sel == 3 ? 1 : 0;
        layout->SetSelection(sel);
    }

    // Takes a snapshot of the controls for both the preview and the burn. The texts are raw here;
    // OnBurn replaces them with the checked ones.
    ImgBurnJob Job() const
    {
        ImgBurnJob job;
        job.isoMode = isoMode;
        job.isoFile = FromWx(isoFile->GetValue());
        job.label = FromWx(label->GetValue());
        job.fileSystem = fileSystem->GetSelection();
        // An empty selection is -1, which would be no valid index into the layouts, so it counts
        // as 0.
        job.layout = std::max(0, layout->GetSelection());
        job.includeCsvs = includeCsvs->GetValue();
        job.collections = collections;
        return job;
    }

    // A top-level entry of the disc is a folder when it is the CSV folder, a
    // collection's folder or a folder in one.
    bool IsFolderEntry(const std::string& name, int layoutIndex) const
    {
        // The CSV folder is recognised by its name alone and needs no look at the disk.
        if (LayoutHasCsvFolder(layoutIndex) && name == "CSV")
            return true;
        for (const CollectionPtr& c : collections) {
            // The list may contain null pointers, which are passed over.
            if (!c)
                continue;
            // In a layout with folder entries, the name is compared with each collection's folder
            // name. In the others, the name is looked up inside each collection's folder, so the
            // answer depends on what is on disk at that moment.
            if (LayoutHasFolderEntries(layoutIndex) ? CollectionFolderName(*c) == name
                                                    : plat::IsDirectory(AddTrailingBackslash(c->GetPath()) + name))
                return true;
        }
        return false;
    }

    void FillContent()
    {
        // One job serves the whole fill, so the names and their icons come from the same layout.
        // Freeze and Thaw must stay paired, or the list would stop repainting.
        const ImgBurnJob job = Job();
        content->Freeze();
        content->DeleteAllItems();
        long row = 0;
        for (const std::string& item : BuildContentPreview(job))
            content->InsertItem(row++, ToWx(item), IsFolderEntry(item, job.layout) ? 0 : 1);
        content->Thaw();
    }

    // The settings a burn keeps for the next, with their values as the
    // controls stand (the hidden multisession box is never changed).
    struct BurnField {
        const char* key;
        const char* name;
        // Tick boxes are held as "1" or "0" and the file system as its position in decimal, all as
        // text.
        ShownValues::Value value;
    };
    std::vector<BurnField> BurnFields() const
    {
        auto flag = [](const wxCheckBox* box) { return ShownValues::Value(box->GetValue() ? "1" : "0"); };
        std::vector<BurnField> fields;
        // The device is left out in ISO mode, so making an image does not replace the target
        // stored for disc burns.
        if (!isoMode && target->GetSelection() != wxNOT_FOUND)
            fields.push_back({"Device", "Target", FromWx(target->GetStringSelection())});
        fields.push_back({"Verify", "Verify (burner)", flag(verify)});
        fields.push_back({"CloseDisk", "Close disc", flag(closeDisc)});
        fields.push_back({"IncludeCSV", "Include CSVs", flag(includeCsvs)});
        fields.push_back({"EjectWhenDone", "Eject Disc", flag(eject)});
        if (layout->GetSelection() != wxNOT_FOUND)
            fields.push_back({"Layout", "Layout", FromWx(layout->GetStringSelection())});
        fields.push_back({"Add2CD", "Add to CD", flag(addToCd)});
        fields.push_back({"TurnOffline", "Turn offline", flag(turnOffline)});
        fields.push_back({"SetLocation", "Set location", flag(setLocation)});
        fields.push_back({"Location", "Location", FromWx(location->GetValue())});
        fields.push_back({"FileSystem", "File system", std::to_string(fileSystem->GetSelection())});
        return fields;
    }

    void SaveSettings()
    {
        // The path, section and key must be the same as in the constructor's Show call, since they
        // connect a value with the one first shown.
        for (const BurnField& f : BurnFields())
            shown.Take({GetSettingsIniPath(), kSection, f.key}, f.value);
    }

    std::vector<CollectionPtr> collections;
    ShownValues shown{"Burn"};
    bool isoMode;
    bool burningPriority = true;  // the process runs at the burning priority (set by OpenBurnDialog)
    // May be empty; OnBurn tests it before calling.
    std::function<void(const std::vector<CollectionPtr>&)> afterBurn;
    // Parallel lists with one entry per drive: the root, and the same root with its free space for
    // the menu. They are filled only in ISO mode.
    std::vector<std::string> driveRoots, driveTexts;
    std::unique_ptr<wxImageList> icons;
    wxChoice* target;
    wxTextCtrl* disc;
    wxTextCtrl* isoFile;
    wxButton* drive;
    wxChoice* spareBox;
    wxCheckBox *verify, *closeDisc, *eject, *multisession;
    wxStaticText* speedText;
    wxChoice* speed;
    wxTextCtrl* label;
    wxChoice* layout;
    wxStaticText* fileSystemText;
    wxChoice* fileSystem;
    wxComboBox* location;
    wxTextCtrl* locationEdit;
    wxCheckBox *includeCsvs, *addToCd, *turnOffline, *setLocation;
    wxListCtrl* content;
    wxButton* burn;
    wxButton* hide;
    wxButton* refresh;
};

}  // namespace

wxDialog* OpenBurnDialog(wxWindow* parent, const std::vector<CollectionPtr>& collections, bool isoMode,
                         std::function<void(const std::vector<CollectionPtr>&)> afterBurn)
{
    // With a dialog already open, that one is returned unchanged, still holding its own
    // collections, and the new list and callback are dropped. With no collections and no open
    // dialog the result is null. Either way the priority stays untouched.
    if (openDialog || collections.empty())
        return openDialog;
    // While the dialog is open the program, and the ImgBurn it starts, run at the burning priority.
    SetProcessPriority(GetProgramSettings().burningPriority);
    // The pointer is set only after the constructor returns, so the dialog does not count as open
    // while it is being built.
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

void SetBurnWindowHiddenHandler(std::function<void()> handler)
{
    burnWindowHidden = std::move(handler);
}

void ShowBurnDialog(bool show)
{
    // Hiding leaves the pointer set: a hidden dialog still counts as open and still keeps a second
    // one from opening.
    if (!openDialog)
        return;
    openDialog->Show(show);
    if (show)
        openDialog->Raise();
}

bool IsBurnDialogShown()
{
    return openDialog && openDialog->IsShown();
}

bool PressHideInOpenDialog()
{
    if (!openDialog)
        return false;
    // The result only says that a dialog was open. It is true even when no handler is set and
    // nothing was hidden.
    if (burnWindowHidden)
        burnWindowHidden();
    return true;
}

bool PressBurnInOpenDialog()
{
    if (!openDialog)
        return false;
    // The burn may close the dialog and clear openDialog, so the pointer must not be used after
    // this call. The result is true even if the burn was refused.
    openDialog->OnBurn();
    return true;
}
