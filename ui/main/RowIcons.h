#pragma once
// The 32 row icons of the collection list (16 x 16), drawn in code: discs in
// the colours of a collection's condition, faded and striped when it is not
// online, a red "!" when leech days are left, the leech days 1 to 10 in a
// white box, balls for collections without a folder. RowLookOf (RowLook.h)
// picks the index.
class wxImageList;
class wxBitmap;

constexpr int kRowIconCount = 32;
wxBitmap MakeRowIcon(int index);
// The row's check box (column 1), a square of 13 pixels, unchecked or checked.
constexpr int kCheckBoxIconOff = kRowIconCount, kCheckBoxIconOn = kRowIconCount + 1;
wxBitmap MakeCheckBoxIcon(bool checked);
// A new image list of the 32 row icons and the two check boxes; the caller owns it.
wxImageList* MakeRowIconList();
