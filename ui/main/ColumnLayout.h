#pragma once
// The column layout of a report list: which column shows at which place, and
// which columns are hidden. Free of windows, so the rules are tested headless;
// the list control applies the layout to its header.
//
// - The order maps a place (0 = leftmost) to a column. Visible columns keep
//   their relative order in front; hidden columns go behind them, taken from
//   the end, so their relative order is reversed.
// - A hidden column has width 0; showing it gives back the width it had when
//   it was inserted and puts it at place min(visible - 1, column).
// - Columns 0 and 1 (icon and check box) always stay the first two places and
//   cannot be moved or hidden.
// - The saved form is three values: the column count, the order and the
//   visible flags, each flag and place a 4-byte little-endian integer. A saved
//   form that does not match (other count, not a permutation, wrong length)
//   is ignored and leaves the layout as it was.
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
