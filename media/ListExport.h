#pragma once
// Exports of the collection list as it stands on the screen, and the
// save-file dialog that the exports and reports share. Every file is written
// whole; one that cannot be written gives a red log line and is neither stored
// as the last path nor opened.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The save-file dialog: a filter text "Text (*.ext)|Text (*.ext2)" (up to 20
// entries) and a proposed file name. The dialog itself is the user
// interaction's (AskSaveFile); this class decides what it shows.
class CFileExportDialog {
public:
    CFileExportDialog(const std::string& title, const std::string& filterText, const std::string& proposedName);
    virtual ~CFileExportDialog() = default;
    // IDOK with the chosen path in GetPathName, or IDCANCEL (cancelled, a
    // file the program knows otherwise, or a file there the user keeps:
    // PassOutputDoor of model/RecordFileDoor.h).
    int DoModal();
    std::string GetPathName() const { return path_; }

    const std::string& Title() const { return title_; }
    // "Text (*.ext)|*.ext|..." for each entry.
    const std::string& Wildcard() const { return wildcard_; }
    // The proposed name, or "*" and the first entry's extension when empty.
    const std::string& FileName() const { return fileName_; }
    // The entry whose extension is the proposed name's (from its last "."),
    // else 0.
    int FilterIndex() const { return filterIndex_; }

private:
    std::string title_;
    std::string wildcard_;
    std::string fileName_;
    int filterIndex_ = 0;
    std::string path_;
};

// An XML spreadsheet (XML Spreadsheet 2003, UTF-8) in a new file of the
// user's exports folder (ExportFolderNative), where it outlives the program:
// the desktop's program opens it, and what the user saves there is kept. Cell texts are turned into UTF-8 and
// every "&", "<", ">" and quote is escaped; control characters XML cannot
// hold become blanks.
// Where the spreadsheets go (native): "Exports" in the user's data folder
// of the program (plat::UserDataFolder).
std::string ExportFolderNative();

class CExcel {
public:
    explicit CExcel(const std::string& sheetName);
    virtual ~CExcel();
    CExcel(const CExcel&) = delete;
    CExcel& operator=(const CExcel&) = delete;

    // A style (bold) with a font size text ("" = the default size); its index.
    int AddStyle(const std::string& fontSize);
    // A column; width 0.0 fits the column to its texts.
    void AddColumn(double width);
    // Opens the file and writes the workbook's start. False (with a red log
    // line) when no file can be made; the other calls then do nothing.
    bool BeginSheet(int rowCount, const std::string& sheetName);
    void StartRow(float height);
    // style -1: no style.
    void AddCell(const std::string& text, int style);
    void EndRow();
    // Closes the workbook; false (with a red log line) when the file could not
    // be written completely.
    bool EndSheet();
    const std::string& GetFilePath() const { return filePath_; }

private:
    void Put(const std::string& text);
    std::string sheetName_;
    std::string filePath_;
    std::FILE* file_ = nullptr;
    bool writeFailed_ = false;
    bool xml_ = false;
    std::vector<std::string> fontSizes_;
    std::vector<std::string> columnWidths_;
    std::vector<unsigned> styleFlags_;
};

// The text of a cell in the workbook: UTF-8, escaped for XML.
std::string XmlCellText(const std::string& windowsText);

// The column indexes to export for the list's display order (column index
// per display position): positions 2 to 16, as many as there are.
std::vector<int> ExportedColumns(const std::vector<int>& displayOrder);

// The CSV export of header texts and rows of cell texts (already in export
// order). In a cell "," becomes a blank, "<" "(" and ">" ")". Asks for the
// file (proposed: [Path] "LastSaveViewCSV", else "ExportView.csv"), writes it
// and stores its path. False when cancelled or not written.
bool ExportViewCSV(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);
// The file's text (CR LF line ends).
std::string MakeViewCsv(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

// The spreadsheet export: sheet "NMCU" with a bold header row, "<" and ">" of
// the cells as "(" and ")"; the log names the file, which is then handed to
// `open` (the program passes the desktop's opener; none: it is not shown).
// The written file's path, ""
// when it failed.
std::string ExportViewSpreadsheet(const std::vector<std::string>& headers,
                                  const std::vector<std::vector<std::string>>& rows,
                                  const std::function<bool(const std::string& path)>& open = {});
