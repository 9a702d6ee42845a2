/*
 * Replays a file journal into an in-memory model of inodes: each record updates a Node (its cached
 * bytes, the sizes and changed byte ranges since its last sync, its directory entries and the
 * entry changes since that sync), and a Sync record makes the current state the synced one. walk
 * rebuilds a FileTree from node 0, the first node added: it starts each directory from its synced
 * entries, replays the entry changes a LossPlan keeps, and builds each file's bytes from the
 * FileLoss the plan picks. cached, synced, lose_power and unsynced_files are walks with different
 * plans, and write_file_tree puts a tree on disk.
 */
#include "util/power_loss.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace vyk {

namespace {

// Answer of directory_of for an inode number that is unknown or not a directory; never a valid
// index into nodes_.
constexpr size_t kNoNode = SIZE_MAX;

// Everything as the page cache holds it.
class KeepEverything final : public LossPlan {
public:
    std::vector<bool> entry_changes(const std::string&, std::span<const EntryChange> changes) override {
        return std::vector<bool>(changes.size(), true);
    }
    // An empty page map leaves every changed page Kept, and zeros_from stays UINT64_MAX, so
    // bytes_after yields exactly the cached bytes.
    FileLoss file(const UnsyncedFile& file) override { return {.size = file.size}; }
};

// Only what was synced.
class KeepSynced final : public LossPlan {
public:
    std::vector<bool> entry_changes(const std::string&, std::span<const EntryChange> changes) override {
        return std::vector<bool>(changes.size(), false);
    }
    FileLoss file(const UnsyncedFile& file) override { return dropped_since_sync(file); }
};

// Applies `change` to `entries`, where it can (see the header).
void apply_change(std::map<std::string, size_t>& entries, const EntryChange& change) {
    // Add overwrites a name already there and Remove of an absent name does nothing, so replaying
    // a kept subset of changes never fails.
    switch (change.kind) {
        case EntryChange::Kind::Add: entries[change.name] = change.node; return;
        case EntryChange::Kind::Remove: entries.erase(change.name); return;
        case EntryChange::Kind::Rename: {
            // A rename whose source name is gone does nothing; an existing target is replaced, as
            // rename(2) replaces it.
            auto moved = entries.find(change.name);
            if (moved == entries.end()) return;
            const size_t node = moved->second;
            entries.erase(moved);
            entries[change.other] = node;
            return;
        }
        case EntryChange::Kind::Exchange: {
            auto a = entries.find(change.name);
            auto b = entries.find(change.other);
            if (a != entries.end() && b != entries.end()) std::swap(a->second, b->second);
            return;
        }
    }
}

// The root's path is empty, so joined("", "a") is "a" and joined("a", "b") is "a/b".
std::string joined(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

// Every changed page is Dropped and the size is the synced one, so bytes_after reads synced bytes,
// zeros past the synced size.
FileLoss dropped_since_sync(const UnsyncedFile& file) {
    FileLoss loss{.size = file.synced_size};
    for (uint64_t page : file.pages) loss.pages[page] = PageLoss::Dropped;
    return loss;
}

std::string EntryChange::describe() const {
    switch (kind) {
        case Kind::Add: return "add " + name;
        case Kind::Remove: return "remove " + name;
        case Kind::Rename: return "rename " + name + " -> " + other;
        case Kind::Exchange: return "exchange " + name + " <-> " + other;
    }
    return {};
}

// Nodes are only ever appended, and by_ino_ is repointed, so a reused inode number names a fresh
// node while the old one stays reachable through its entries. A new node's size since its creation
// starts at zero.
size_t FileJournalReplay::add_node(uint64_t ino, bool directory) {
    nodes_.push_back(Node{.directory = directory, .sizes = {0}});
    by_ino_[ino] = nodes_.size() - 1;
    return nodes_.size() - 1;
}

// The pointer is into nodes_, so it is valid only until the next add_node, which may reallocate
// the vector.
FileJournalReplay::Node* FileJournalReplay::node_of(uint64_t ino) {
    auto found = by_ino_.find(ino);
    return found == by_ino_.end() ? nullptr : &nodes_[found->second];
}

// Applies the change to the cached view at once and keeps it, so walk can replay any subset of it
// onto the synced entries.
void FileJournalReplay::change_entries(Node& directory, EntryChange change) {
    apply_change(directory.entries, change);
    directory.changes.push_back(std::move(change));
}

// Must run before `current` changes, since it may snapshot the synced bytes from it.
void FileJournalReplay::change_bytes(Node& file, uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    // Only a change reaching below the synced size needs the copy: with synced_size 100, a write
    // of [100, 150) copies nothing, one of [90, 110) copies the first 100 bytes.
    if (begin < file.synced_size && !file.synced_copy) file.synced_copy = file.current.substr(0, file.synced_size);
    // Appends extend the last range, so a log keeps one.
    if (!file.changed.empty() && file.changed.back().second == begin) {
        file.changed.back().second = end;
    } else {
        file.changed.emplace_back(begin, end);
    }
}

void FileJournalReplay::apply(const JournalRecord& record) {
    switch (record.kind) {
        case JournalKind::Root:
            // After a kill the later process's root is the same directory, so its new inode number
            // is mapped onto node 0 instead of adding a node.
            if (after_kill_) {
                by_ino_[record.ino] = 0;
            } else {
                add_node(record.ino, true);
            }
            return;
        case JournalKind::CreateUnnamed: add_node(record.ino, false); return;
        case JournalKind::Note: return;
        case JournalKind::Write:
        case JournalKind::Truncate: change_file(record); return;
        case JournalKind::Sync: sync(record.ino); return;
        // Every other kind is a name record, sorted out by change_names.
        default: change_names(record); return;
    }
}

void FileJournalReplay::continue_after_kill() {
    // The killed process's inode numbers name nothing from here on.
    by_ino_.clear();
    after_kill_ = true;
}

void FileJournalReplay::change_file(const JournalRecord& record) {
    Node* file = node_of(record.ino);
    if (file == nullptr || file->directory) return;
    const uint64_t before = file->current.size();
    if (record.kind == JournalKind::Truncate) {
        // The span between the old and new size counts as changed either way: shrinking 100 to 40
        // or growing 40 to 100 both mark [40, 100).
        change_bytes(*file, std::min(before, record.offset), std::max(before, record.offset));
        file->current.resize(record.offset, '\0');
    } else {
        const uint64_t end = record.offset + record.bytes.size();
        change_bytes(*file, record.offset, end);
        // A write past the end first extends the file with zeros, then overwrites from `offset`.
        if (before < end) file->current.resize(end, '\0');
        file->current.replace(record.offset, record.bytes.size(), record.bytes);
    }
    // Each size after each change is kept, for a plan to choose among.
    file->sizes.push_back(file->current.size());
}

// Serves files and directories alike: the synced state becomes the current one and every record of
// changes since is cleared.
void FileJournalReplay::sync(uint64_t ino) {
    Node* node = node_of(ino);
    if (node == nullptr) return;
    node->synced_size = node->current.size();
    node->synced_copy.reset();
    node->sizes = {node->current.size()};
    node->changed.clear();
    node->synced_entries = node->entries;
    node->changes.clear();
}

size_t FileJournalReplay::directory_of(uint64_t ino) const {
    auto found = by_ino_.find(ino);
    return found == by_ino_.end() || !nodes_[found->second].directory ? kNoNode : found->second;
}

void FileJournalReplay::change_names(const JournalRecord& record) {
    const size_t parent = directory_of(record.parent);
    if (parent == kNoNode) return;
    switch (record.kind) {
        case JournalKind::Existing: {
            // An entry already played under this name keeps its node, with the changes it received
            // before the kill still unsynced.
            if (after_kill_) {
                if (auto known = nodes_[parent].entries.find(record.name); known != nodes_[parent].entries.end()) {
                    by_ino_[record.ino] = known->second;
                    return;
                }
            }
            // A file or directory present at arming is durable: its bytes count as synced and its
            // name enters both the synced and the current entries.
            const size_t node = add_node(record.ino, record.directory);
            nodes_[node].current = record.bytes;
            nodes_[node].synced_size = record.bytes.size();
            nodes_[node].sizes = {record.bytes.size()};
            nodes_[parent].synced_entries[record.name] = node;
            nodes_[parent].entries[record.name] = node;
            return;
        }
        case JournalKind::Create:
        case JournalKind::MakeDirectory: {
            const size_t node = add_node(record.ino, record.kind == JournalKind::MakeDirectory);
            change_entries(nodes_[parent], {.kind = EntryChange::Kind::Add, .name = record.name, .node = node});
            return;
        }
        case JournalKind::Link:
            // A link to an inode number never seen is passed over.
            if (auto found = by_ino_.find(record.ino); found != by_ino_.end())
                change_entries(nodes_[parent], {.kind = EntryChange::Kind::Add, .name = record.name, .node = found->second});
            return;
        case JournalKind::Remove:
            change_entries(nodes_[parent], {.kind = EntryChange::Kind::Remove, .name = record.name});
            return;
        case JournalKind::Rename:
        case JournalKind::Exchange: move_entries(record, parent); return;
        default: return;
    }
}

// Checks names against the current entries; a missing source, or a missing target for an exchange,
// drops the record.
void FileJournalReplay::move_entries(const JournalRecord& record, size_t parent) {
    const size_t other_parent = directory_of(record.other_parent);
    if (other_parent == kNoNode) return;
    const bool exchange = record.kind == JournalKind::Exchange;
    // Within one directory the move is a single change, which a plan keeps or loses as a whole.
    if (parent == other_parent) {
        change_entries(nodes_[parent], {.kind = exchange ? EntryChange::Kind::Exchange : EntryChange::Kind::Rename,
                                        .name = record.name,
                                        .other = record.other_name});
        return;
    }
    // Across directories: each directory's change is its own.
    const auto& from_entries = nodes_[parent].entries;
    const auto& to_entries = nodes_[other_parent].entries;
    auto from = from_entries.find(record.name);
    auto to = to_entries.find(record.other_name);
    if (from == from_entries.end() || (exchange && to == to_entries.end())) return;
    const size_t moved = from->second;
    // The exchange's first name takes the target's node by an Add that overwrites it.
    if (exchange) {
        change_entries(nodes_[parent], {.kind = EntryChange::Kind::Add, .name = record.name, .node = to->second});
    } else {
        change_entries(nodes_[parent], {.kind = EntryChange::Kind::Remove, .name = record.name});
    }
    change_entries(nodes_[other_parent], {.kind = EntryChange::Kind::Add, .name = record.other_name, .node = moved});
}

UnsyncedFile FileJournalReplay::unsynced(const Node& file, std::string path) const {
    UnsyncedFile seen{.path = std::move(path), .synced_size = file.synced_size, .size = file.current.size(),
                      .cached = file.current};
    seen.sizes = file.sizes;
    // Sorted and deduplicated, as UnsyncedFile promises.
    std::sort(seen.sizes.begin(), seen.sizes.end());
    seen.sizes.erase(std::unique(seen.sizes.begin(), seen.sizes.end()), seen.sizes.end());
    std::set<uint64_t> pages;
    // Stays UINT64_MAX for a file with no changed range.
    seen.first_changed = UINT64_MAX;
    for (const auto& [begin, end] : file.changed) {
        seen.first_changed = std::min(seen.first_changed, begin);
        // A range [4000, 4200) marks pages 0 and 1: page 2 starts at 8192, past its end.
        for (uint64_t page = begin / kPowerLossPage; page * kPowerLossPage < end; ++page) pages.insert(page);
    }
    seen.pages.assign(pages.begin(), pages.end());
    return seen;
}

// Below synced_size with no copy kept, no change has reached the byte, so `current` still holds
// it.
char FileJournalReplay::synced_byte(const Node& file, uint64_t at) {
    if (at >= file.synced_size) return '\0';
    return file.synced_copy ? (*file.synced_copy)[at] : file.current[at];
}

std::string FileJournalReplay::bytes_after(const Node& file, const FileLoss& loss) const {
    // Unchanged bytes are the same in the synced and the cached file.
    std::string bytes = file.current.substr(0, std::min<uint64_t>(loss.size, file.current.size()));
    bytes.resize(loss.size, '\0');
    const auto cached_byte = [&](uint64_t at) { return at < file.current.size() ? file.current[at] : '\0'; };
    for (const auto& [begin, end] : file.changed) {
        for (uint64_t at = begin; at < std::min(end, loss.size); ++at) {
            auto page = loss.pages.find(at / kPowerLossPage);
            const PageLoss fate = page == loss.pages.end() ? PageLoss::Kept : page->second;
            // zeros_from and Zeroed win over the page's other fate.
            if (at >= loss.zeros_from || fate == PageLoss::Zeroed) {
                bytes[at] = '\0';
            } else {
                bytes[at] = fate == PageLoss::Dropped ? synced_byte(file, at) : cached_byte(at);
            }
        }
    }
    return bytes;
}

FileTree FileJournalReplay::walk(LossPlan& plan) const {
    FileTree tree;
    if (nodes_.empty()) return tree;
    std::map<size_t, std::string> contents;  // a file reached by two names is one file
    std::set<size_t> visited;
    // A stack of (node, path), depth-first from the root.
    std::vector<std::pair<size_t, std::string>> directories = {{0, ""}};
    while (!directories.empty()) {
        const auto [index, path] = directories.back();
        directories.pop_back();
        // A directory reached by two names, or through a cycle, is walked once.
        if (!visited.insert(index).second) continue;
        const Node& directory = nodes_[index];
        std::map<std::string, size_t> entries = directory.synced_entries;
        if (!directory.changes.empty()) {
            const std::vector<bool> kept = plan.entry_changes(path, directory.changes);
            for (size_t i = 0; i < directory.changes.size(); ++i) {
                // A plan that answers fewer flags than changes loses the rest.
                if (i < kept.size() && kept[i]) apply_change(entries, directory.changes[i]);
            }
        }
        for (const auto& [name, child] : entries) {
            const std::string child_path = joined(path, name);
            const Node& node = nodes_[child];
            if (node.directory) {
                tree.directories.insert(child_path);
                directories.emplace_back(child, child_path);
                continue;
            }
            auto known = contents.find(child);
            if (known == contents.end()) {
                // Unchanged since its sync, a file holds what it caches.
                known = contents.emplace(child, node.changed.empty() && node.sizes.size() == 1
                                                    ? node.current
                                                    : bytes_after(node, plan.file(unsynced(node, child_path))))
                            .first;
            }
            // Every name of a file gets the bytes chosen for its node, and the plan is asked once
            // per node, at its first path.
            tree.files[child_path] = known->second;
        }
    }
    return tree;
}

FileTree FileJournalReplay::cached() const {
    KeepEverything plan;
    return walk(plan);
}

FileTree FileJournalReplay::synced() const {
    KeepSynced plan;
    return walk(plan);
}

FileTree FileJournalReplay::lose_power(LossPlan& plan) const { return walk(plan); }

std::vector<std::string> FileJournalReplay::unsynced_files() const {
    class Collect final : public LossPlan {
    public:
        std::vector<bool> entry_changes(const std::string&, std::span<const EntryChange> changes) override {
            return std::vector<bool>(changes.size(), true);
        }
        // Called only for files that take the slow path in walk, once per node, so each file with
        // changes since its sync is listed once under its first path.
        FileLoss file(const UnsyncedFile& file) override {
            paths.push_back(file.path);
            return {.size = file.size};
        }
        std::vector<std::string> paths;
    } collect;
    walk(collect);
    return collect.paths;
}

Status write_file_tree(const FileTree& tree, const std::string& dir) {
    std::error_code error;
    for (const std::string& directory : tree.directories) {
        // Directories first, so each file's parent exists; create_directories also makes any
        // missing parents.
        std::filesystem::create_directories(std::filesystem::path(dir) / directory, error);
        if (error) return fail(EngineError::io(error.value()));
    }
    for (const auto& [path, bytes] : tree.files) {
        std::ofstream out(std::filesystem::path(dir) / path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // A stream gives no errno, so any failure to open or write is reported as EIO.
        if (!out) return fail(EngineError::io(EIO));
    }
    return {};
}

}  // namespace vyk
