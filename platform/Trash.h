#pragma once
// The freedesktop.org Trash: $XDG_DATA_HOME/Trash (default
// ~/.local/share/Trash) for items on the home volume, "$top/.Trash-$uid" on
// other volumes; an item is given a .trashinfo record with its original path
// and the time of deletion, so the desktop's Trash can restore it.
#include <string>
#include <vector>

namespace plat {

// Moves a file or folder (Windows form) to the Trash. False with a reason
// when it could not; the item is then where it was.
bool MoveToTrash(const std::string& path, std::string* error = nullptr);
// Native folder of the home Trash.
std::string HomeTrashFolder();
// Every Trash there may be now (native folders, there or not): the home
// Trash, and at the top of each mount the volume's ".Trash-<uid>" and the
// shared ".Trash". Nothing but the Trash code writes, moves or deletes in
// them.
std::vector<std::string> TrashFolders();
// Every Trash at the top of a mount that is the native folder or lies below
// it (the mount table tells which): each ".Trash" and ".Trash-<uid>" there,
// of any user (a disk used on two machines holds another uid's; on FAT or
// NTFS every folder shows as the mounting user's), as native folders that
// are there now.
std::vector<std::string> TrashFoldersIn(const std::string& nativeFolder);
// The Trash that the native folder (there or not; links followed as far as
// it exists) is or lies in: the home Trash (by what it is on disk), another
// user's home Trash ("<home>/.local/share/Trash"), or a ".Trash" or
// ".Trash-<any uid>" at the top of a mount; "" when none.
std::string TrashHolding(const std::string& nativeFolder);
// A single name a Trash at a mount's top has: ".Trash" or ".Trash-<digits>".
bool IsTrashName(const std::string& name);

}  // namespace plat
