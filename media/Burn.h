#pragma once
// A burn, as the burn dialog's Burn button carries it out: the ImgBurn
// project, ImgBurn started through the one launcher, then the collections
// turned offline, marked burned, given their places on the disc, and the
// disc posted to the collection list view (0x800d), which records it in the
// verification list. When the project cannot be written or ImgBurn does not
// start, the collections stay as they were. Nothing waits for the burn
// itself. Window thread.
#include <functional>
#include <string>
#include <vector>

#include "media/BurnVerify.h"
#include "media/ImgBurnProject.h"

struct BurnRequest {
    ImgBurnJob job;
    bool turnOffline = false;
    bool addToCd = true;
    bool setLocation = false;
    std::string location;
};

struct BurnResult {
    bool projectWritten = false;
    bool started = false;          // ImgBurn was started: the marks were made
    std::string projectPath;
    std::string stagingFolder;
    std::string error;             // why it stopped (empty when it went through)
};

struct BurnHooks {
    // Starts the program with the arguments; false with the reason when it
    // did not start. Default: StartImgBurnProgram.
    std::function<bool(const std::vector<std::string>& argv, std::string& error)> start;
};

// Starts ImgBurn (`argv[0]` its program path) without waiting for the burn:
// false when the program file is missing, the launch fails, or it ends
// within a moment with a non-zero exit code.
bool StartImgBurnProgram(const std::vector<std::string>& argv, std::string& error);

BurnResult RunBurn(const BurnRequest& request, const std::string& imgBurnPath, const BurnHooks& hooks = {});

// The place of a collection on the disc: ":\<folder name>\" in the Normal
// layouts, ":\" in the Root layouts.
std::string BurnPathFor(const CCollectionInfo& collection, int layout);

// Turns a burned collection offline, unless it is online and was leeched
// less than ten days ago (then a message says until when); once offline its
// checksum caches (<cache folder><name>.cac and .zip) are deleted. True when
// it is offline afterwards.
bool TurnOfflineAfterBurn(CCollectionInfo& collection, const std::string& cacheFolder);
