/*
 * Holds a list's column order, visible flags and remembered widths as plain data. Flags and widths
 * are indexed by column; the order is indexed by place and holds column numbers. Init sizes the
 * three together and has to come first. After that a new order passes through SetOrder, which
 * refuses anything but a permutation and packs the visible columns ahead of the hidden ones.
 */
#include "ui/main/ColumnLayout.h"

#include <algorithm>

void ColumnLayout::Init(const std::vector<int>& widths) {
    m_savedWidth = widths;
    m_visible.assign(widths.size(), 1);
    m_order.resize(widths.size());
    for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = static_cast<int>(i);
}

// A number outside the columns counts as visible, so FindVisibleColumnLeftOf hands it back
// unchanged.
bool ColumnLayout::IsVisible(int column) const {
    return column < 0 || column >= Count() || m_visible[static_cast<size_t>(column)] != 0;
}

int ColumnLayout::SavedWidth(int column) const {
    return column >= 0 && column < Count() ? m_savedWidth[static_cast<size_t>(column)] : 0;
}

int ColumnLayout::GetVisibleCount() const {
    return static_cast<int>(std::count(m_visible.begin(), m_visible.end(), 1));
}

std::vector<int> ColumnLayout::GetVisibility() const { return std::vector<int>(m_visible.begin(), m_visible.end()); }

int ColumnLayout::FindVisibleColumnLeftOf(int column) const {
    if (IsVisible(column)) return column;
    const auto at = std::find(m_order.begin(), m_order.end(), column);
    for (auto it = at; it != m_order.begin();) {
        --it;
        if (IsVisible(*it)) return *it;
    }
    return -1;
}

bool ColumnLayout::SetOrder(const std::vector<int>& order) {
    if (order.size() != m_order.size()) return false;
    std::vector<char> seen(order.size(), 0);
    for (int c : order) {
        if (c < 0 || c >= Count() || seen[static_cast<size_t>(c)]) return false;
        seen[static_cast<size_t>(c)] = 1;
    }
    std::vector<int> result(order.size());
    // Hidden columns fill from the back and so come out reversed: 0 1 2 3 4 with 2 and 3 hidden
    // becomes 0 1 4 3 2.
    size_t front = 0, back = order.size();
    for (int c : order) {
        if (IsVisible(c)) result[front++] = c;
        else result[--back] = c;
    }
    m_order = std::move(result);
    return true;
}

void ColumnLayout::ShowColumn(int column, bool visible) {
    if (column < 0 || column >= Count() || IsVisible(column) == visible) return;
    m_visible[static_cast<size_t>(column)] = visible ? 1 : 0;
    std::vector<int> order = m_order;
    if (visible) {
        order.erase(std::find(order.begin(), order.end(), column));
        // The flag is already set, so the count less one is the last place among the visible
        // columns. From 0 1 4 3 2 with 2 and 3 hidden, showing 2 gives min(4 - 1, 2) = 2 and the
        // order 0 1 2 4 3.
        const int place = std::min(GetVisibleCount() - 1, column);
        order.insert(order.begin() + place, column);
    }
    SetOrder(order);
}

void ColumnLayout::SetVisibility(const std::vector<int>& flags) {
    for (size_t i = 0; i < flags.size() && static_cast<int>(i) < Count(); ++i)
        if (IsVisible(static_cast<int>(i)) != (flags[i] != 0)) ShowColumn(static_cast<int>(i), flags[i] != 0);
}

// The order goes first, then the hidden columns are shown in rising number: at a column's turn all
// lower ones already stand in place, so it lands at its own number.
void ColumnLayout::ResetLayout() {
    std::vector<int> natural(m_order.size());
    for (size_t i = 0; i < natural.size(); ++i) natural[i] = static_cast<int>(i);
    SetOrder(natural);
    SetVisibility(std::vector<int>(m_order.size(), 1));
}

void ColumnLayout::KeepFirstTwo() {
    if (Count() <= 2) return;
    std::vector<int> order = m_order;
    for (int c = 0; c < 2; ++c) {
        auto at = std::find(order.begin(), order.end(), c);
        std::iter_swap(at, order.begin() + c);
    }
    SetOrder(order);
}

// KeepFirstTwo corrects a place in front of columns 0 and 1 by swaps: moving 4 to place 0 of 0 1 2
// 3 4 gives 4 0 1 2 3, then 0 4 1 2 3, then 0 1 4 2 3.
bool ColumnLayout::MoveColumn(int column, int place) {
    if (column < 2 || column >= Count()) return false;
    std::vector<int> order = m_order;
    order.erase(std::find(order.begin(), order.end(), column));
    place = std::clamp(place, 0, static_cast<int>(order.size()));
    order.insert(order.begin() + place, column);
    SetOrder(order);
    KeepFirstTwo();
    return true;
}

std::string ColumnLayout::PackInts(const std::vector<int>& values) {
    std::string out;
    for (int v : values) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int b = 0; b < 4; ++b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
    }
    return out;
}

bool ColumnLayout::UnpackInts(const std::string& bytes, int count, std::vector<int>& out) {
    if (count < 0 || bytes.size() != static_cast<size_t>(count) * 4) return false;
    out.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        uint32_t u = 0;
        // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into
        // the higher bytes where char is signed.
        for (int b = 0; b < 4; ++b) u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
        out[static_cast<size_t>(i)] = static_cast<int>(u);
    }
    return true;
}

bool ColumnLayout::Load(int savedCount, const std::string& order, const std::string& visible) {
    if (savedCount != Count()) return false;
    std::vector<int> o, v;
    if (!UnpackInts(order, Count(), o)) return false;
    // The order is applied with every column visible, then the hidden ones go behind.
    std::vector<char> keep = m_visible;
    std::fill(m_visible.begin(), m_visible.end(), 1);
    if (!SetOrder(o)) {
        m_visible = keep;
        return false;
    }
    m_visible = keep;
    if (!UnpackInts(visible, Count(), v)) return false;
    for (int c = 0; c < 2 && c < Count(); ++c) v[static_cast<size_t>(c)] = 1;
    SetVisibility(v);
    // This ends in SetOrder, so with more than two columns the hidden ones are packed behind even
    // if no flag changed above.
    KeepFirstTwo();
    return true;
}
