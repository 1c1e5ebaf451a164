#pragma once
// A burn, as the burn dialog's Burn button carries it out:
//   1. write the ImgBurn project file (ImgBurnProject.h) - when it cannot be
//      written nothing else happens;
//   2. start ImgBurn with it through the one launcher (a ".exe" runs through
//      Wine) - when ImgBurn does not start (no program file, the launch
//      fails, or it ends at once with an error) nothing else happens and the
//      collections stay as they were;
//   3. for each collection: turn it offline (the ten-day leech rule may
//      refuse; offline, its checksum caches go), mark it burned under the
//      label, set its media location;
//   4. give each collection its place on the disc (burn path) and record
//      the disc in the verification list (BurnVerify.h).
// Nothing waits for the burn itself. Runs on the window thread; questions go
// through the user interaction.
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
    std::string verifySection;     // the section of the verification list written
};

struct BurnHooks {
    // Starts the program with the arguments; false with the reason when it
    // did not start. Default: StartImgBurnProgram.
    std::function<bool(const std::vector<std::string>& argv, std::string& error)> start;
    // Records the disc; the section written. Default: the verification list.
    std::function<std::string(const std::string& label, const std::vector<BurnRecordEntry>& entries)> record;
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
