/*
 * Remembers for each field what the dialog showed and what the file held at that time, and decides
 * at OK from these two whether a new value may go to the file. Show fills the map, Changed
 * compares with the shown value, MayWrite reads the file again to find a foreign change, and Take
 * does the write. Show has to come first: a field without a record counts as changed and is
 * written without the check against the file.
 */
#include "foundation/ShownValues.h"

#include "foundation/IniStore.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"

#include <utility>

namespace {

std::string Said(const ShownValues::Value& v, bool section)
{
    if (!v) return section ? "no section" : "no value";
    if (section) {
        std::string lines = *v;
        // The line ends become semicolons so that a whole section fits in one log line: 1=a and
        // 2=b read as "1=a;2=b;".
        for (char& c : lines)
            if (c == '\n') c = ';';
        return "\"" + lines + "\"";
    }
    return "\"" + *v + "\"";
}

}  // namespace

ShownValues::ShownValues(std::string dialogName) : dialog(std::move(dialogName)) {}

ShownValues::Id ShownValues::IdOf(const Place& at)
{
    // Section and key are trimmed and all three parts upper-cased, so different spellings of one
    // place meet in one record. The file path is not trimmed.
    return {UpperAnsi(at.file), UpperAnsi(TrimBlanks(at.section)), UpperAnsi(TrimBlanks(at.key))};
}

ShownValues::Value ShownValues::ReadPlace(const Place& at)
{
    IniDoc doc;
    doc.Load(at.file);
    const IniDoc::Section* section = doc.FindSection(TrimBlanks(at.section));
    if (at.key.empty()) {
        // A missing section gives nullopt but a section without entries gives an empty text, so
        // the two count as different values.
        if (!section) return std::nullopt;
        std::string lines;
        for (const IniDoc::Entry& e : section->entries) lines += e.key + "=" + e.value + "\n";
        return lines;
    }
    if (!IniDoc::FindIn(section, TrimBlanks(at.key))) return std::nullopt;
    return doc.GetString(TrimBlanks(at.section), TrimBlanks(at.key));
}

void ShownValues::Show(const Place& at, const std::string& field, const Value& shown)
{
    // Showing the same place again replaces the whole record, including what the file held at
    // opening.
    fields[IdOf(at)] = Field{field, shown, ReadPlace(at)};
}

void ShownValues::Show(const Place& at, const std::string& field, const Value& shown, const Value& inFile)
{
    fields[IdOf(at)] = Field{field, shown, inFile};
}

void ShownValues::Show(const Place& at, const std::string& field, int shown)
{
    Show(at, field, Value(std::to_string(shown)));
}

bool ShownValues::Changed(const Place& at, const Value& now) const
{
    const auto it = fields.find(IdOf(at));
    return it == fields.end() || it->second.shown != now;
}

bool ShownValues::Changed(const Place& at, int now) const { return Changed(at, Value(std::to_string(now))); }

bool ShownValues::MayWrite(const Place& at, const Value& now)
{
    if (!Changed(at, now)) return false;
    const auto it = fields.find(IdOf(at));
    if (it == fields.end()) return true;
    const Field& f = it->second;
    const Value inFile = ReadPlace(at);
    // The file is compared with its own earlier value, not with the shown one, which may be a
    // default the file never held. If the file held 5 at opening, the user chose 7 and another
    // program wrote 6, the 6 stays and the red line is logged.
    if (inFile == f.atOpening) return true;
    const bool section = at.key.empty();
    const std::string where = section ? "[" + at.section + "] of " + at.file
                                      : at.key + " in [" + at.section + "] of " + at.file;
    AddLogLine(MakeRedText(f.name + " not written by " + dialog + ": another program changed " + where + " from " +
                           Said(f.atOpening, section) + " to " + Said(inFile, section) +
                           " while the dialog was open; it keeps that value, not " + Said(now, section)));
    return false;
}

bool ShownValues::MayWrite(const Place& at, int now) { return MayWrite(at, Value(std::to_string(now))); }

bool ShownValues::Take(const Place& at, const Value& now)
{
    if (!MayWrite(at, now)) return false;
    if (at.key.empty()) return false;  // a section is written by its owner, key by key
    // The record is not updated by the write, so another Take of this field needs a new Show
    // first.
    return now ? WriteIniString(at.section, at.key, *now, at.file) : DeleteIniKey(at.section, at.key, at.file);
}

bool ShownValues::Take(const Place& at, int now) { return Take(at, Value(std::to_string(now))); }
