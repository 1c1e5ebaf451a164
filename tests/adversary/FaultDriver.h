#pragma once
// The fault driver: each user command of the adversary's world run with the
// Nth file operation of the portable layer failing (N = 1, 2, 3, ... until a
// run meets no fault), every run judged by the world's checker and by the
// rules a refused step adds:
//  - every file of the collection whole in exactly one place besides its
//    copies, that place the folder its record names on disk now (its
//    Removed folder, the Trash after Delete files; a file that lay outside
//    its record's folder when the command began may stay where it was);
//  - a refusal met is said in red;
//  - a command said done only where its record names on disk what it did;
//  - the script's command file holds only whole lines the program sent,
//    each sent line there unless its refusal was said.
//
// In a run the steps "fault.arm N ERROR [short]" and "fault.end" bracket the
// command: arm waits for the world to be still and arms the fault point on
// every thread (with "profile": only the writes of the profile files); end
// waits for the command's work to end, prints the plan's
// counts ("FAULTPLAN calls=C failed=F") and disarms.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/adversary/Steps.h"
#include "tests/platform/plat_power_cut.h"

class CNimbarCheckDoc;

namespace adv {

// What a run's world lends the driver (World implements it).
class FaultHost {
public:
    struct File {
        std::string record;  // upper-case section
        std::string hash;
    };
    virtual ~FaultHost() = default;
    virtual void FaultPump(std::chrono::milliseconds span) = 0;
    virtual void FaultSay(const std::string& fault) = 0;
    // The program's log lines so far (as logged: colour codes kept).
    virtual std::vector<std::string> FaultLines() = 0;
    virtual std::filesystem::path FaultWork() = 0;
    virtual std::filesystem::path FaultTrigger() = 0;
    virtual CNimbarCheckDoc* FaultDoc() = 0;
    virtual std::vector<File> FaultFiles() = 0;
    // Folders that hold copies (Copy, HD backup targets), native.
    virtual std::set<std::string> FaultCopies() = 0;
    // Whether the user asked Delete files of the record, and whether the Trash is on.
    virtual bool FaultDeleted(const std::string& record) = 0;
    virtual bool FaultTrashOn() = 0;
    // The task queue empty and no task running; and no change kept for later too.
    virtual bool FaultQueueIdle() = 0;
    virtual bool FaultIdle() = 0;
};

// The driver's steps (actor "fault") and the user verbs it adds that need no
// fact of the world's (the dialogs' library calls, the command file): true
// when the step was one of them.
void FaultStep(FaultHost& host, const Step& step);
bool FaultUserVerb(FaultHost& host, const Step& step);
// The driver's rules, at the end of the world's checker.
void FaultJudge(FaultHost& host);
// Whether a refusal the program gives as `why` is one the armed fault plan
// made now (its refused calls so far, its error's words): then the refusal
// is true of the disk as the program met it.
bool FaultMadeRefusal(const std::string& why);

// --- a kill at the Nth operation ---------------------------------------------------------
// In a crash run the step "fault.crash N" stands before the command and
// "fault.end" after it ("fault.crash N load": counted from the start, whose
// settle of a move cut short may be killed too). The world closes the program and starts it in a
// process of its own on the same folder; there the crash plan is armed
// (FaultCrashArm) and the command run: that process ends at the Nth file
// operation of the portable layer (a kill between two steps), or runs the
// command to its end (FaultCrashWait). Then the world starts the program
// again on the folder as the killed one left it (its load settles what was
// cut short) and FaultCrashJudge judges from the disk alone, against what
// FaultCrashBefore noted of it before the command: its console and the
// killed run's are not read.
//  - every file of every record whole at a place its record names now (its
//    Removed folder, the Trash or nowhere after Delete files; a file that
//    lay outside its record's folder may stay where it was or be set
//    aside), in one place besides the copies a copy command made, and never
//    only under a temporary name (.nmc-*);
//  - no record naming an empty place: its list and report files there where
//    they were before, its folder there while its files are;
//  - every list's bytes somewhere; nothing outside the collections changed.
void FaultCrashBefore(FaultHost& host, const std::vector<Step>& command);
// In the process that runs the command: arms the crash at the Nth call;
// waits for the command's work to end; the calls counted so far.
void FaultCrashArm(int nth);
void FaultCrashWait(FaultHost& host);
int FaultCrashCalls();
// `status`: the killed process's wait status; `calls`: its count when it
// ran to the end. Prints "FAULTPLAN calls=C failed=F" (F 1: killed).
void FaultCrashJudge(FaultHost& host, int status, int calls);

// --- a power cut after the kth durability step ------------------------------------------
// In a power run the step "fault.power K KEEP" stands first in a crash run's
// command ("fault.crash 0"): the process of its own runs the command to its
// end with the journal of its durability steps kept (platform/Durable.h),
// taking the tree of the run's folder (and of the other disk, where one is
// mounted) before it and after it; then it puts the disk in the state a power
// cut after the first K steps may leave (tests/platform/plat_power_cut.h:
// each disk keeping only what was made to last or all, KEEP's bit v for disk
// v; one keeping what lasts while the other keeps all is that disk pulled
// out without eject), the program's temporaries marked with the purposes the
// journal and the trees tell. The program starts again on that disk (its
// settle, its sweeps) and FaultCrashJudge judges it as after a kill, a list
// named that was not empty before being empty a fault too.

// --- the disk as a power cut leaves it --------------------------------------------------
// The volumes' folders put in the state a power cut after the first `cut`
// steps of `journal` may leave (tests/platform/plat_power_cut.h), from
// `before` (their tree as the journal began) and their tree now: each volume
// v keeping all done by then (bit v of `keep`) or only what was made to last.
// Every entry that differs is made again; the program's temporaries left
// are marked with their purposes (with `purposesOnDisk`, the one a temporary
// still bears where it bears one, as a killed writer leaves it; else as the
// journal and the trees tell), whole where their bytes last. What lies
// below a folder of `leftAlone` (another path of a folder the trees hold
// elsewhere, as a bind mount makes) is left as it is. Answers how many
// entries differ from what the disk held.
std::size_t PutPowerCut(const std::vector<std::string>& volumes, plattest::Inventory before,
                        const std::vector<plat::durable::Entry>& journal, std::size_t cut, unsigned keep,
                        bool purposesOnDisk, const std::vector<std::string>& leftAlone = {});
// How a volume choice reads ("both disks keeping what was made to last", ...).
std::string PowerKeepText(unsigned keep, std::size_t volumes);
// The tree before and the journal in one string, as a process hands them to
// another (a file); false for one cut short.
std::string PackPowerRecord(const plattest::Inventory& before, const std::vector<plat::durable::Entry>& journal);
bool UnpackPowerRecord(const std::string& bytes, plattest::Inventory& before,
                       std::vector<plat::durable::Entry>& journal);

// --- the sweep (the parent process) -----------------------------------------------------

struct FaultRunResult {
    bool failed = false;
    std::vector<std::string> faults;
    std::string output;
    double seconds = 0;
};
using FaultRunner = std::function<FaultRunResult(const std::vector<Step>& steps, uint64_t seed)>;

struct FaultSweepOptions {
    std::string command;  // empty: every command
    std::string error;    // empty: rotate EROFS, ENOSPC, EACCES, EIO, EXDEV across N
    int nth = 0;          // > 0: that N alone
    int maxN = 0;         // > 0: N no higher (a bounded sweep)
    bool shortOnly = false;
    bool profileOnly = false;  // only the writes of the profile files (records, settings) are counted
    int jobs = 3;         // commands swept side by side
    bool root = false;    // the other disk (a move to another volume) needs root
    bool verbose = false;
    bool crash = false;   // a kill at the Nth operation, judged after a start again
    int stride = 1;       // with crash: N = 1, 1 + stride, ... (a sparse sweep)
    // A network share's client in front of the disk: each rename N refused
    // after its target is unlinked ("renames"), the connection gone a while
    // from each call N ("drop"), inode numbers made up at each look
    // ("inodes"); empty variant: all three.
    bool share = false;
    std::string shareVariant;
    // A power cut after the command's kth durability step (k = 0, stride,
    // ... to its last; with nthGiven: nth alone), for each volume choice
    // (`keep` >= 0: that one alone; bit 0 the run's folder, bit 1 the other
    // disk: keeps all done by then, else only what was made to last).
    bool power = false;
    bool nthGiven = false;
    int keep = -1;
};
// Prints per command how many N ran and each failure with its replay line;
// answers how many runs failed.
int RunFaults(const FaultSweepOptions& options, const FaultRunner& run);
// The names of the commands the driver knows.
std::vector<std::string> FaultCommandNames();

}  // namespace adv
