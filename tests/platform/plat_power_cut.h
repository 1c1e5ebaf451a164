#pragma once
// What a power cut may leave of a command's work on disk, from the journal
// of its durability steps (platform/Durable.h), so that a test can put that
// state on disk, run the program's start-up sweep on it and judge it.
//
// The model: the tree below some folders, each standing for a file system
// of its own (a "volume"; one may lie inside another's folder, as a disk
// mounted there), taken before the command (Inventory); the
// command's journal; the tree after it. For a cut after the first k steps,
// a step that makes, renames or removes a name lasts when a later step by
// then flushed its folder (for a rename each folder it touches) or its
// volume. So a folder removed comes back where the folder that held it was
// not flushed since, with the entries removed from it whose removal did not
// last (a folder gone cannot be flushed: they last by a flush of the
// volume, or go with the folder where its removal lasts). A file the
// command made keeps its bytes when it was flushed (or its volume) after it
// was last written, else it comes back empty. Each volume either keeps
// only what was made to last (the worst for it) or everything done by then
// (as a journal commit of the kernel's own may have written), and the steps
// kept are replayed in order on the tree taken before; an entry whose
// folder did not last is gone.
//
// Limits: steps are not kept in other subsets than those two per volume
// (a file system that writes its names in another order than made is not
// modelled); what the command made is known by where it ends, a folder by
// the journal's steps too (a file made and removed again comes back empty,
// unless the journal kept the bytes of its writes); the attributes of the
// program's temporaries are not in the journal, so the test gives their
// purposes (seen while the command ran) and a temporary counts as whole
// when its bytes last; a folder made counts as whole. What lies outside the volumes
// (the program's private temporary folder) is not put back: a file made
// there and renamed into a volume comes with its bytes as they last.
#include "platform/Durable.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace plattest {

struct InventoryItem {
    char kind = 'f';      // 'f' file, 'd' folder, 'l' link
    std::string content;  // a file's bytes, a link's target
    bool operator==(const InventoryItem& o) const { return kind == o.kind && content == o.content; }
};
// Native path -> item, of everything below a folder (not the folder itself).
using Inventory = std::map<std::string, InventoryItem>;

inline void AddInventory(const std::string& folder, Inventory& out)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = {'d', ""};
            AddInventory(path, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            out[path] = {'l', std::string(target, n > 0 ? std::size_t(n) : 0)};
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            out[path] = {'f', std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
        }
    }
}

inline Inventory TakeInventory(const std::vector<std::string>& folders)
{
    Inventory out;
    for (const std::string& folder : folders)
        AddInventory(folder, out);
    return out;
}

class PowerCut {
public:
    using Entry = plat::durable::Entry;
    using Step = plat::durable::Step;

    // `writtenBytes`: the journal was kept with the bytes of each write and
    // flush (JournalKept(true)): a file made keeps those of its last write
    // or flush before the cut where they last, not those it ends with (a file replaced or
    // removed later in the command comes back as it was then).
    PowerCut(std::vector<std::string> volumes, const Inventory& before, std::vector<Entry> journal,
             const Inventory& after, bool writtenBytes = false)
        : volumes_(std::move(volumes)), journal_(std::move(journal)), writtenBytes_(writtenBytes)
    {
        for (const std::string& v : volumes_)
            rootNodes_[v] = NewNode(Node{'d', "", true, v});
        for (const auto& [path, item] : before)
            before_[path] = NewNode(Node{item.kind, item.content, true, path});
        // The steps once through: the node each one acts on, the folders it
        // touches; where each node made ends, so its kind and bytes.
        std::map<std::string, int> live = Start();
        steps_.resize(journal_.size());
        // A folder removed that is there after the command with no later
        // step that made it again was made again by a call the journal
        // does not keep (a folder made for a file): its removal is not
        // replayed (the folder counts as there all along).
        std::set<std::string> madeLater;
        for (std::size_t i = journal_.size(); i-- > 0;) {
            const Entry& e = journal_[i];
            if (e.step == Step::Removed && e.folder && !madeLater.count(e.path) && after.count(e.path) &&
                after.at(e.path).kind == 'd')
                steps_[i].ignored = true;
            if (e.step == Step::Made)
                madeLater.insert(e.path);
            if (e.step == Step::Renamed || e.step == Step::Exchanged)
                madeLater.insert(e.to);
            if (e.step == Step::Exchanged)
                madeLater.insert(e.path);
        }
        for (std::size_t i = 0; i < journal_.size(); ++i) {
            const Entry& e = journal_[i];
            StepInfo& s = steps_[i];
            s.volume = VolumeOf(e.path);
            if (s.volume.empty())
                s.volume = VolumeOf(e.to);  // a rename from outside the volumes into one
            switch (e.step) {
            case Step::Made:
                s.node = NewNode(Node{e.folder ? 'd' : 'f', "", false, ""});
                s.folders = FolderNodes(live, {e.path});
                live[e.path] = s.node;
                break;
            case Step::Renamed:
            case Step::Exchanged:
                s.folders = FolderNodes(live, {e.path, e.to});
                Rename(live, e.path, e.to, e.step == Step::Exchanged);
                break;
            case Step::Removed:
                if (s.ignored)
                    break;
                s.folders = FolderNodes(live, {e.path});
                // A folder made here and removed again comes back a folder.
                if (e.folder && live.count(e.path))
                    nodes_[std::size_t(live[e.path])].kind = 'd';
                Remove(live, e.path);
                break;
            case Step::Written:
            case Step::FileSynced:
            case Step::FolderSynced:
                s.node = live.count(e.path) ? live[e.path] : -1;
                break;
            case Step::FileSystemSynced:
                break;
            }
        }
        for (const auto& [path, node] : live)
            if (!nodes_[std::size_t(node)].before && after.count(path)) {
                nodes_[std::size_t(node)].kind = after.at(path).kind;
                nodes_[std::size_t(node)].content = after.at(path).content;
            }
    }

    std::size_t Cuts() const { return journal_.size() + 1; }

    // A temporary of the program's in a state after a cut, for the test to
    // give its purpose: the node's path before the command (a file taken
    // aside), or "" for one the command made.
    struct State {
        Inventory tree;
        std::map<std::string, int> nodeAt;  // path -> node
    };

    // What a cut after `k` steps may leave, each volume keeping everything
    // done by then (`keepAll`) or only what was made to last.
    State After(std::size_t k, const std::vector<bool>& keepAll) const
    {
        std::map<std::string, int> state = Start();
        for (std::size_t i = 0; i < k && i < journal_.size(); ++i) {
            const Entry& e = journal_[i];
            const StepInfo& s = steps_[i];
            const bool name = e.step == Step::Made || e.step == Step::Renamed || e.step == Step::Exchanged ||
                              e.step == Step::Removed;
            if (!name || s.ignored || !(KeptAll(s.volume, keepAll) || Lasts(i, k)))
                continue;
            if (e.step == Step::Made) {
                // (Outside the volumes: kept as made, for a rename into one.)
                if (state.count(ParentOf(e.path)) || VolumeOf(e.path).empty())
                    state[e.path] = s.node;
            } else if (e.step == Step::Removed) {
                Remove(state, e.path);
            } else {
                Rename(state, e.path, e.to, e.step == Step::Exchanged);
            }
        }
        State out;
        for (const auto& [path, node] : state) {
            if (IsRoot(path) || !state.count(ParentOf(path)))
                continue;  // a root, or an entry whose folder did not last
            const Node& n = nodes_[std::size_t(node)];
            InventoryItem item{n.kind, n.content};
            if (!n.before && n.kind == 'f' && !BytesLast(node, k))
                item.content.clear();
            else if (!n.before && n.kind == 'f' && writtenBytes_)
                for (std::size_t i = std::min(k, journal_.size()); i-- > 0;)
                    if ((journal_[i].step == Step::Written || journal_[i].step == Step::FileSynced) &&
                        steps_[i].node == node) {
                        item.content = journal_[i].bytes;
                        break;
                    }
            out.tree[path] = item;
            out.nodeAt[path] = node;
        }
        return out;
    }

    // The path a node had before the command ("" for one it made).
    std::string PathBefore(int node) const { return nodes_[std::size_t(node)].pathBefore; }
    // The node at `path` once the first `k` steps were done (all kept), or -1.
    int NodeAtStep(std::size_t k, const std::string& path) const
    {
        const std::map<std::string, int> live = LiveAt(k);
        const auto it = live.find(path);
        return it == live.end() ? -1 : it->second;
    }
    // The path of a node once the first `k` steps were done (all kept), or
    // "" when it is nowhere then.
    std::string PathAtStep(std::size_t k, int node) const
    {
        for (const auto& [path, n] : LiveAt(k))
            if (n == node)
                return path;
        return std::string();
    }
    // Whether a node's bytes last a cut after `k` steps.
    bool BytesLast(int node, std::size_t k) const
    {
        if (nodes_[std::size_t(node)].before)
            return true;
        std::size_t lastWritten = 0;
        bool written = false;
        for (std::size_t i = 0; i < k && i < journal_.size(); ++i)
            if (journal_[i].step == Step::Written && steps_[i].node == node) {
                lastWritten = i;
                written = true;
            }
        for (std::size_t j = written ? lastWritten + 1 : 0; j < k && j < journal_.size(); ++j) {
            if (journal_[j].step == Step::FileSynced && steps_[j].node == node)
                return true;
            if (journal_[j].step == Step::FileSystemSynced && VolumeOfNodeAt(j, node) == VolumeOf(journal_[j].path))
                return true;
        }
        return !written;
    }

private:
    struct Node {
        char kind;
        std::string content;
        bool before;
        std::string pathBefore;
    };
    struct StepInfo {
        int node = -1;
        std::vector<int> folders;
        std::string volume;
        bool ignored = false;  // a folder's removal not replayed (see the constructor)
    };

    int NewNode(Node n)
    {
        nodes_.push_back(std::move(n));
        return int(nodes_.size() - 1);
    }
    std::map<std::string, int> Start() const
    {
        std::map<std::string, int> m(before_.begin(), before_.end());
        for (const auto& [v, node] : rootNodes_)
            m[v] = node;
        return m;
    }
    bool IsRoot(const std::string& path) const { return rootNodes_.count(path) != 0; }
    static std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
    // The volume a path lies on: the deepest that holds it (a disk mounted
    // inside another's folder is its own).
    std::string VolumeOf(const std::string& path) const
    {
        std::string found;
        for (const std::string& v : volumes_)
            if ((path == v || path.compare(0, v.size() + 1, v + "/") == 0) && v.size() > found.size())
                found = v;
        return found;
    }
    std::string VolumeOfNodeAt(std::size_t k, int node) const
    {
        for (const auto& [path, n] : LiveAt(k))
            if (n == node)
                return VolumeOf(path);
        return std::string();
    }
    std::map<std::string, int> LiveAt(std::size_t k) const
    {
        std::map<std::string, int> live = Start();
        for (std::size_t i = 0; i < k && i < journal_.size(); ++i) {
            const Entry& e = journal_[i];
            if (e.step == Step::Made)
                live[e.path] = steps_[i].node;
            else if (e.step == Step::Removed && !steps_[i].ignored)
                Remove(live, e.path);
            else if (e.step == Step::Renamed || e.step == Step::Exchanged)
                Rename(live, e.path, e.to, e.step == Step::Exchanged);
        }
        return live;
    }
    // The folders a step's names wait for: those of the volumes (a folder
    // outside them, as the program's private temporary folder, is not put
    // back on the disk, so nothing waits for it).
    std::vector<int> FolderNodes(const std::map<std::string, int>& live, const std::vector<std::string>& paths) const
    {
        std::vector<int> out;
        for (const std::string& path : paths) {
            const auto it = live.find(ParentOf(path));
            if (it != live.end() && !VolumeOf(path).empty())
                out.push_back(it->second);
        }
        return out;
    }
    static void Remove(std::map<std::string, int>& m, const std::string& path)
    {
        for (auto it = m.lower_bound(path); it != m.end() && (it->first == path || it->first.compare(0, path.size() + 1, path + "/") == 0);)
            it = m.erase(it);
    }
    static void Rename(std::map<std::string, int>& m, const std::string& from, const std::string& to, bool exchange)
    {
        std::map<std::string, int> moved, other;
        for (const auto& [p, n] : m) {
            if (p == from || p.compare(0, from.size() + 1, from + "/") == 0)
                moved[to + p.substr(from.size())] = n;
            else if (exchange && (p == to || p.compare(0, to.size() + 1, to + "/") == 0))
                other[from + p.substr(to.size())] = n;
        }
        if (moved.empty())
            return;
        Remove(m, from);
        Remove(m, to);
        for (auto& x : moved)
            m[x.first] = x.second;
        for (auto& x : other)
            m[x.first] = x.second;
    }
    bool KeptAll(const std::string& volume, const std::vector<bool>& keepAll) const
    {
        for (std::size_t v = 0; v < volumes_.size(); ++v)
            if (volumes_[v] == volume)
                return v < keepAll.size() && keepAll[v];
        return false;
    }
    // Step i lasts a cut after k steps: each folder it touches flushed
    // after it, or its volume.
    bool Lasts(std::size_t i, std::size_t k) const
    {
        std::set<int> waiting(steps_[i].folders.begin(), steps_[i].folders.end());
        if (waiting.empty())
            return true;
        for (std::size_t j = i + 1; j < k && j < journal_.size(); ++j) {
            if (journal_[j].step == Step::FileSystemSynced && VolumeOf(journal_[j].path) == steps_[i].volume)
                return true;
            if (journal_[j].step == Step::FolderSynced)
                waiting.erase(steps_[j].node);
            if (waiting.empty())
                return true;
        }
        return false;
    }

    std::vector<std::string> volumes_;
    std::vector<Entry> journal_;
    bool writtenBytes_ = false;
    std::vector<Node> nodes_;
    std::vector<StepInfo> steps_;
    std::map<std::string, int> before_, rootNodes_;
};

}  // namespace plattest
