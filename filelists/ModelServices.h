#pragma once
// Connects the file lists to the collection model: once at start-up, after
// the document exists, InstallFileListServices() installs the model's hooks
// the file lists answer:
//  - csvTotals: a CSV or ECSV list read with CFileList::LoadCSV, its total
//    bytes and the size its files take on a disc (CFileList::CalcTotals);
//  - checkCsvList, compareCsvLists: the same reader judges a new CSV (one
//    that cannot be read as a list is refused) and matches it with the
//    current one by size and CRC-32;
//  - countFolderFiles: the files of a folder as a folder scan lists them;
//  - renameCachePaths: the collection's checksum cache (its file and the
//    smart cache's copy) follows a moved collection folder;
// and calls InstallCacheServices() (CacheSetup.h).
void InstallFileListServices();
