#pragma once
// What a dialog showed, field by field, and the one rule of its OK: a field is
// written only when the user changed it from what it showed. A dialog closed
// with OK and nothing changed writes nothing at all.
//
// A field the user changed whose key another program (the script, a second
// copy of this program) changed while the dialog was open is not written
// either: the file keeps that program's value, and one red line names the
// field, the file, the value the file holds now and the value that was not
// written (as the collection properties do for a record's list and folder).
//
// A field lives in one key of an INI file, or is a whole section (a list
// whose keys are numbered): its Place. The dialog calls Show as it fills its
// controls (the file's value is read then), and Take, or MayWrite and a
// setter of its own, at OK. One thread at a time: the window's, or the
// task the OK's writes are handed to; one object per dialog.
#include <map>
#include <optional>
#include <string>
#include <tuple>

class ShownValues {
public:
    // A value as the field holds it; nullopt: no key (a deleted key, "use default").
    using Value = std::optional<std::string>;
    struct Place {
        std::string file, section;
        std::string key;  // empty: the whole section
    };

    // `dialog` names the dialog in the lines ("Preferences").
    explicit ShownValues(std::string dialog);

    // The field as the dialog shows it now, named as the window names it.
    // What its key (or section) holds in the file is read now.
    void Show(const Place& at, const std::string& field, const Value& shown);
    void Show(const Place& at, const std::string& field, int shown);
    // The same with what its key (or section) held in the file, read before
    // (ReadPlace, on a thread that may wait for the disk): nothing is read now.
    void Show(const Place& at, const std::string& field, const Value& shown, const Value& inFile);

    // Whether `now` differs from what the field showed (true for a field
    // never shown).
    bool Changed(const Place& at, const Value& now) const;
    bool Changed(const Place& at, int now) const;
    // Changed, and the file holds the field as it did when the dialog
    // opened. A field another program changed meanwhile gives false, said in
    // red once.
    bool MayWrite(const Place& at, const Value& now);
    bool MayWrite(const Place& at, int now);
    // MayWrite, then the verified write of `now` (a delete for nullopt).
    // True when the field was written.
    bool Take(const Place& at, const Value& now);
    bool Take(const Place& at, int now);

    // What the key or section holds in the file now (a section as its
    // "key=value" lines).
    static Value ReadPlace(const Place& at);

private:
    struct Field {
        std::string name;
        Value shown, atOpening;
    };
    using Id = std::tuple<std::string, std::string, std::string>;  // upper-case file, section, key
    static Id IdOf(const Place& at);
    std::string dialog;
    std::map<Id, Field> fields;
};
