#pragma once
// The column layout of a report list, free of windows. Hidden columns have
// width 0 and go behind the visible ones, taken from the end; columns 0 and 1
// (icon, check box) can be neither moved nor hidden. Saved form: the column
// count, the order and the visible flags, each place and flag a 4-byte
// little-endian integer; a saved form that does not match is ignored.
#include <cstdint>
#include <string>
#include <vector>

class ColumnLayout {
public:
    // Starts the layout of `widths.size()` columns, natural order, all visible.
    void Init(const std::vector<int>& widths);

    int Count() const { return static_cast<int>(m_savedWidth.size()); }
    const std::vector<int>& Order() const { return m_order; }
    bool IsVisible(int column) const;
    int SavedWidth(int column) const;
    int GetVisibleCount() const;
    std::vector<int> GetVisibility() const;
    // The column itself when visible, else the nearest visible column to its
    // left in display order; -1 when none.
    int FindVisibleColumnLeftOf(int column) const;

    // Applies an order: visible columns in front in the given relative order,
    // hidden ones behind. False (nothing changed) for an order that is not a
    // permutation of the columns.
    bool SetOrder(const std::vector<int>& order);
    void ShowColumn(int column, bool visible);
    void SetVisibility(const std::vector<int>& flags);
    // Natural order, every column visible.
    void ResetLayout();
    // Moves a dragged column to a place, then puts columns 0 and 1 back in
    // front. False for columns 0 and 1, which are never dragged.
    bool MoveColumn(int column, int place);

    // The saved form; Load answers false and changes nothing it has not
    // checked when the form does not match the columns.
    static std::string PackInts(const std::vector<int>& values);
    bool Load(int savedCount, const std::string& order, const std::string& visible);

private:
    void KeepFirstTwo();
    static bool UnpackInts(const std::string& bytes, int count, std::vector<int>& out);

    std::vector<int> m_savedWidth;
    std::vector<char> m_visible;
    std::vector<int> m_order;
};
