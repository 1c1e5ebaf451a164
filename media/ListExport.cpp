/*
 * Exports a list view as a CSV file or as an Excel XML spreadsheet. For CSV, the user picks the
 * file in a save dialog whose answer must pass the output door, and the text is then built in
 * memory and written at once. The spreadsheet is streamed through CExcel into a new file of the
 * exports folder. CExcel needs a fixed order: styles and columns first, then BeginSheet, rows of
 * cells, and EndSheet. Write errors on the way are only remembered, and EndSheet decides whether
 * the file stays.
 */
#include "media/ListExport.h"

#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/RecordFileDoor.h"
#include "platform/Durable.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Positions in the display order, both ends included: 2 to 16 makes 15 columns.
// ExportViewSpreadsheet declares its columns from the same two limits.
constexpr int kFirstExported = 2;
constexpr int kLastExported = 16;
// A bit in styleFlags_: set by AddStyle, tested when BeginSheet writes the fonts.
constexpr unsigned kBold = 0x100;

// Commas are replaced only for CSV, where they separate cells: "a,b<c>" becomes "a b(c)" with
// commas true and "a,b(c)" without.
std::string Replaced(std::string text, bool commas)
{
    for (char& c : text) {
        if (c == ',' && commas)
            c = ' ';
        else if (c == '<')
            c = '(';
        else if (c == '>')
            c = ')';
    }
    return text;
}

// Quotes nothing, so a comma inside a cell would shift the columns after it; MakeViewCsv clears
// the row cells before they get here.
std::string Join(const std::vector<std::string>& cells)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i)
            line += ',';
        line += cells[i];
    }
    return line;
}

}  // namespace

// --- The save-file dialog --------------------------------------------------------

CFileExportDialog::CFileExportDialog(const std::string& title, const std::string& filterText,
                                     const std::string& proposedName)
    : title_(title)
{
    // Splits the filter text at "|" and derives two things from each entry: "CSV file (*.csv)"
    // adds "CSV file (*.csv)|*.csv" to the wildcard and ".csv" to the extensions.
    std::vector<std::string> extensions;
    std::size_t start = 0;
    // After the last entry start is one past the end, which stops the loop. At most 20 entries are
    // taken.
    while (start <= filterText.size() && extensions.size() < 20) {
        std::size_t bar = filterText.find('|', start);
        if (bar == std::string::npos)
            bar = filterText.size();
        const std::string entry = filterText.substr(start, bar - start);
        start = bar + 1;
        if (entry.empty())
            continue;
        const std::size_t open = entry.find('(');
        // Searched from the opening bracket on, so a closing one further left cannot make the
        // length below wrap around.
        const std::size_t close = entry.find(')', open == std::string::npos ? 0 : open);
        const std::string pattern = open != std::string::npos && close != std::string::npos
                                        ? entry.substr(open + 1, close - open - 1)
                                        : std::string();
        wildcard_ += (wildcard_.empty() ? "" : "|") + entry + "|" + pattern;
        // Drops the first character, the star of "*.csv", so that the rest compares directly with
        // a file name's ending.
        extensions.push_back(pattern.empty() ? std::string() : pattern.substr(1));
    }
    // With no name proposed the dialog starts with a pattern such as "*.csv", taken from the first
    // filter.
    fileName_ = proposedName.empty() && !extensions.empty() ? "*" + extensions.front() : proposedName;
    const std::size_t dot = proposedName.rfind('.');
    if (dot != std::string::npos) {
        for (std::size_t i = 0; i < extensions.size(); ++i)
            if (extensions[i] == proposedName.substr(dot)) {
                // The first filter whose extension equals the proposed name's, compared with case,
                // is preselected; without a match the index keeps its initial value.
                filterIndex_ = static_cast<int>(i);
                break;
            }
    }
}

// path_ is set only on IDOK, so after any other result it does not hold the user's choice. A
// missing user interface, an empty name and a refusal by the door all count as cancel.
int CFileExportDialog::DoModal()
{
    UserInteraction* ui = GetUserInteraction();
    std::string path = fileName_;
    if (!ui || !ui->AskSaveFile(title_, wildcard_, filterIndex_, path) || path.empty())
        return IDCANCEL;
    // The file chosen is asked of the door: never a file the program knows
    // otherwise, and a file there is replaced only when the user says so.
    if (!PassOutputDoor(path, {}, "The export is not written"))
        return IDCANCEL;
    path_ = path;
    return IDOK;
}

// --- The spreadsheet ----------------------------------------------------------------

std::string XmlCellText(const std::string& windowsText)
{
    // Converted before escaping: in UTF-8 the bytes of a character beyond ASCII are all 0x80 or
    // higher, so none of them can be mistaken for markup in the loop.
    const std::string utf8 = plat::Cp1252ToUtf8(windowsText);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 holds no control characters but tab, line feed and
            // carriage return, not even as references.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// In the platform's own form with slashes; NewExportFile turns it into the Windows form that the
// file functions here take.
std::string ExportFolderNative()
{
    return plat::UserDataFolder() + "/Exports";
}

namespace {

// A new, empty file of the exports folder named after the time
// ("NMCU-20261214-213005.XML", with "-2", "-3" ... when that name is taken);
// its Windows form, "" when none can be made.
std::string NewExportFile(const std::string& extension)
{
    // Reachable whatever the drive map says (a letter of its own when no
    // drive covers it).
    plat::KeepOwnFolderReachable(ExportFolderNative(), plat::OwnFolder::Exports);
    std::string folder;
    if (!plat::ToWindowsOwn(ExportFolderNative(), folder) || !plat::CreateDirectories(folder))
        return {};
    // Read once, so all names tried for this export carry the same stamp and differ only in the
    // number at the end.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "NMCU-%Y%m%d-%H%M%S", &local);
    return CreateNewEmptyFile([&](int n) {
        return folder + "\\" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n)) + "." + extension;
    });
}

}  // namespace

CExcel::CExcel(const std::string& sheetName) : sheetName_(sheetName) {}

CExcel::~CExcel()
{
    // EndSheet sets file_ to null, so this closes only a sheet that was begun and not ended.
    if (file_)
        std::fclose(file_);
}

// Returns the index to hand to AddCell. Must come before BeginSheet, which writes the style table;
// a style added later would be referred to but not defined. Font size and flags are parallel lists
// and grow together.
int CExcel::AddStyle(const std::string& fontSize)
{
    fontSizes_.push_back(fontSize);
    styleFlags_.push_back(kBold);
    return static_cast<int>(fontSizes_.size()) - 1;
}

// A width of 0 is stored as "" and becomes an auto-fit column; 12.5 is stored as "12.50". Also to
// be called before BeginSheet, which writes the columns and their count.
void CExcel::AddColumn(double width)
{
    char text[64] = "";
    if (width != 0.0)
        std::snprintf(text, sizeof text, "%.2f", width);
    columnWidths_.push_back(text);
}

// Callers do not check each write: a short one sets writeFailed_, which stays set until the next
// BeginSheet and makes EndSheet fail. Without an open file nothing happens.
void CExcel::Put(const std::string& text)
{
    if (file_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        writeFailed_ = true;
}

// The row count goes into the table's head before any row exists, so the caller must count in
// advance, header row included.
bool CExcel::BeginSheet(int rowCount, const std::string& sheetName)
{
    xml_ = !sheetName.empty();
    // The desktop's program opens the file, and the user may edit and save
    // it there: it is kept after the program ends, in the user's exports
    // folder, a new file each time.
    filePath_ = NewExportFile("XML");
    file_ = filePath_.empty() ? nullptr : plat::OpenStdioFile(filePath_, "wb");
    if (!file_) {
        AddLogLine(MakeRedText("Cannot create a file for the spreadsheet in " +
                               (filePath_.empty() ? ExportFolderNative() : filePath_)));
        // Cleared so that no path is left pointing to a spreadsheet that was not begun.
        filePath_.clear();
        return false;
    }
    writeFailed_ = false;
    Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<?mso-application progid=\"Excel.Sheet\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
        " <Styles>\n"
        "  <Style ss:ID=\"Default\" ss:Name=\"Normal\">\n"
        "   <Alignment ss:Vertical=\"Bottom\"/>\n"
        "  </Style>\n");
    for (std::size_t i = 0; i < fontSizes_.size(); ++i) {
        // The number is the style's index plus 21, so the first style is "s21". AddCell builds its
        // reference with the same offset, and the two must change together.
        Put("  <Style ss:ID=\"s" + std::to_string(21 + i) + "\">\n");
        Put("   <Alignment/>\n");
        std::string font = "   <Font x:Family=\"Swiss\"";
        if (!fontSizes_[i].empty())
            font += " ss:Size=\"" + XmlCellText(fontSizes_[i]) + "\"";
        if (styleFlags_[i] & kBold)
            font += " ss:Bold=\"1\"";
        Put(font + "/>\n");
        Put("  </Style>\n");
    }
    Put(" </Styles>\n");
    Put(" <Worksheet ss:Name=\"" + XmlCellText(sheetName) + "\">\n");
    Put("  <Table ss:ExpandedColumnCount=\"" + std::to_string(columnWidths_.size()) + "\" ss:ExpandedRowCount=\"" +
        std::to_string(rowCount) + "\">\n");
    for (const std::string& width : columnWidths_)
        Put(width.empty() ? "   <Column ss:AutoFitWidth=\"1\"/>\n" : "   <Column ss:Width=\"" + width + "\"/>\n");
    return true;
}

// A height of 0 leaves the attribute out, and the spreadsheet program chooses the height.
void CExcel::StartRow(float height)
{
    std::string row = "   <Row";
    if (height != 0) {
        char text[64];
        std::snprintf(text, sizeof text, " ss:Height=\"%.2f\"", static_cast<double>(height));
        row += text;
    }
    Put(row + ">\n");
}

// Takes the raw Windows text and escapes it here, so callers must not do it themselves. A negative
// style writes a cell without a style reference.
void CExcel::AddCell(const std::string& text, int style)
{
    const std::string data = "<Data ss:Type=\"String\">" + XmlCellText(text) + "</Data></Cell>\n";
    if (style < 0)
        Put("    <Cell>" + data);
    else
        Put("    <Cell ss:StyleID=\"s" + std::to_string(21 + style) + "\">" + data);
}

void CExcel::EndRow()
{
    Put("   </Row>\n");
}

// Success means that the content and the name have reached the disk and no earlier write failed;
// only then may the path be passed on.
bool CExcel::EndSheet()
{
    if (!file_)
        return false;
    Put("  </Table>\n </Worksheet>\n</Workbook>\n");
    // On the disk, its name too, before it is handed to the desktop.
    std::string native;
    plat::ToNative(filePath_, native);
    // fflush first moves the stdio buffer to the system, then fsync moves it to the disk; the
    // other way round the last buffered part would be missed.
    const bool flushed = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    if (flushed)
        plat::durable::Note(plat::durable::Step::FileSynced, native);
    // Closed whether or not the flush worked, and set to null at once so that the destructor does
    // not close it a second time.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    const bool named = flushed && closed && !native.empty() && plat::SyncFolderOf(native);
    if (writeFailed_ || !flushed || !closed || !named) {
        AddLogLine(MakeRedText("Cannot write the spreadsheet " + filePath_));
        // A spreadsheet cut short would not be well-formed XML, so it is removed instead of being
        // left among the exports.
        plat::DeleteFile(filePath_);
        filePath_.clear();
        return false;
    }
    return true;
}

// --- The exports -------------------------------------------------------------------

std::vector<int> ExportedColumns(const std::vector<int>& displayOrder)
{
    std::vector<int> columns;
    // The length check lets a shorter order give fewer columns: with 10 entries positions 2 to 9
    // are taken, and with 2 or fewer the result is empty.
    for (int pos = kFirstExported; pos <= kLastExported && pos < static_cast<int>(displayOrder.size()); ++pos)
        columns.push_back(displayOrder[pos]);
    return columns;
}

// The headers are joined as given, while row cells go through Replaced first. Each line ends in CR
// LF, the last one too.
std::string MakeViewCsv(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows)
{
    std::string text = Join(headers) + "\r\n";
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (const std::string& cell : row)
            cells.push_back(Replaced(cell, true));
        text += Join(cells) + "\r\n";
    }
    return text;
}

bool ExportViewCSV(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows)
{
    // The settings file as the export starts: the path chosen is stored where
    // the proposal came from, whatever runs while the questions are open.
    const std::string settings = GetSettingsIniPath();
    // A stored path is cut to at most 259 bytes; when none is stored, "ExportView.csv" is
    // proposed.
    std::string proposed = plat::ProfileGetString("Path", "LastSaveViewCSV", "", settings).substr(0, 259);
    CFileExportDialog dialog("Select file name", "CSV file (*.csv)", proposed.empty() ? "ExportView.csv" : proposed);
    if (dialog.DoModal() != IDOK)
        return false;
    const std::string path = dialog.GetPathName();
    std::string why;
    if (!plat::ReplaceFileAtomic(path, MakeViewCsv(headers, rows), &why)) {
        AddLogLine(MakeRedText("Cannot write " + path + (why.empty() ? "" : ": " + why)));
        return false;
    }
    // Stored only after the file was written, so a cancelled or failed export leaves the earlier
    // proposal in place.
    WriteIniString("Path", "LastSaveViewCSV", path, settings);
    return true;
}

// Gives the Windows path of the finished file, or "" when the sheet could not be begun or ended.
std::string ExportViewSpreadsheet(const std::vector<std::string>& headers,
                                  const std::vector<std::vector<std::string>>& rows,
                                  const std::function<bool(const std::string& path)>& open)
{
    CExcel excel("NMCU");
    // An empty size leaves the size attribute out, so the style only makes the header bold.
    const int bold = excel.AddStyle("");
    for (int i = kFirstExported; i <= kLastExported; ++i)
        excel.AddColumn(0.0);
    // One more than the data rows, for the header row written next.
    if (!excel.BeginSheet(static_cast<int>(rows.size()) + 1, "NMCU"))
        return {};
    excel.StartRow(0);
    for (const std::string& header : headers)
        excel.AddCell(header, bold);
    excel.EndRow();
    for (const auto& row : rows) {
        excel.StartRow(0);
        // Commas stay, because cells are separate XML elements here.
        for (const std::string& cell : row)
            excel.AddCell(Replaced(cell, false), -1);
        excel.EndRow();
    }
    if (!excel.EndSheet())
        return {};
    // Named as the user finds it on this machine, not in the script's form.
    const std::string local = plat::NativePath(excel.GetFilePath());
    AddLogLine("View exported to " + (local.empty() ? excel.GetFilePath() : local));
    // Called after EndSheet has closed the file. Its result is not used: the export counts as done
    // even if the desktop does not open it.
    if (open)
        open(excel.GetFilePath());
    return excel.GetFilePath();
}
