#pragma once
// The collection list's commands that change what the program remembers about
// collections, not their files. A toggle reads the focused row's flag and
// gives every selected collection the opposite value, so a mixed selection
// ends up uniform. Each key is written at once to its store and the record's
// field follows the stored value. Window thread only.

class CCollectionView;

// Command ids of these commands.
enum : int {
    ID_COLL_READONLY = 32959,
    ID_COLL_DONT_MOVE = 32973,
    ID_COLL_HIDE = 32870,
    ID_COLL_FAVORITE = 32780,
    ID_COLL_AUTO_UPDATE = 222,
    ID_COLL_AUTO_SETUP = 32877,
    ID_COLL_SUSPENDED = 33013,
    ID_COLL_PICTURES_ONLY = 33035,
    ID_COLL_VIDEOS_ONLY = 33036,
    ID_COLL_SERIES_AUTO_SETUP = 32945,
    ID_COLL_ONLINE = 32788,
    ID_AUTOGET_NO = 32926,
    ID_AUTOGET_DEFAULT = 32930,
    ID_AUTOGET_REPOSITORY = 32927,
    ID_AUTOGET_CHANNEL = 32928,
    ID_AUTOGET_EITHER = 32953,
    ID_COLL_BACKED_UP = 32851,
    ID_COLL_MEDIA_LOCATION = 33038,
    ID_BITTORRENT_NO = 32000,
    ID_BITTORRENT_SEED = 32001,
    ID_BITTORRENT_LOCK = 32002,
    ID_PRIORITY_SUPER_HIGH = 33018,
    ID_PRIORITY_HIGHEST = 32795,
    ID_PRIORITY_HIGH = 32796,
    ID_PRIORITY_NORMAL = 32797,
    ID_PRIORITY_LOW = 32798,
    ID_PRIORITY_LOWEST = 32799,
    ID_COLL_UNSET = 32873,
    ID_COLL_NUKE = 32919,
    ID_COLL_NUKE_CUSTOM = 32936,
    ID_ADD_TO_VIRTUAL = 33020,
    ID_REMOVE_FROM_VIRTUAL = 33021,
    ID_ADD_SERIES_TO_VIRTUAL = 33022,
    ID_REMOVE_SERIES_FROM_VIRTUAL = 33026,
};

// The priority class of a priority command (-1, 1, 250, 500, 750, 1000);
// 0 for any other id.
int PriorityOfCommand(int id);

// Whether the command is one of these and can run in this program now (the
// add-to-CD and virtual-group dialogs are not part of it yet: their commands
// are greyed).
bool IsFlagCommand(int id);
bool IsFlagCommandAvailable(int id);

// Runs the command on the view's rows. False when the id is not one of these
// commands (or cannot run now); true when it was handled.
bool RunFlagCommand(CCollectionView& view, int id);
