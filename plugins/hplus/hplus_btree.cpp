// The B-tree files: nodes read through the tree file's fork extents, the
// header node, the extents-overflow look-up and the bounded walk over the
// leaves that the catalog scan uses. Damaged trees (node numbers outside
// the file, cycles, records leaving their node, trees deeper than their
// header says) are skipped, never followed, and each damaged node is
// logged once per mount, however often it is read.
#include <algorithm>
#include <cinttypes>
#include <unordered_set>

#include "hplus_volume.h"

namespace hplus {
namespace {

// Descends from a node through its index records, depth first, and hands each leaf record to the
// visitor. The set of seen nodes is shared by the whole walk, so a node reached from two parents
// is visited once. It keeps references to its arguments, which must outlive it.
class LeafWalk {
public:
    LeafWalk(const par_info* par, const Volume& v, const Tree& tree, const std::function<Visit(Bytes)>& visit)
        : par_(par), v_(v), tree_(tree), visit_(visit) {
        // A header depth of 0 or above kMaxTreeDepth cannot be used as a bound, so the walk then
        // falls back to kMaxTreeDepth. This also bounds the recursion.
        depth_limit_ = tree.header.tree_depth >= 1 && tree.header.tree_depth <= kMaxTreeDepth ? tree.header.tree_depth
                                                                                              : kMaxTreeDepth;
    }
    // False when the visitor stopped the walk.
    bool walk(uint32_t n, uint32_t depth);

private:
    const par_info* par_;
    const Volume& v_;
    const Tree& tree_;
    const std::function<Visit(Bytes)>& visit_;
    uint32_t depth_limit_ = kMaxTreeDepth;
    std::unordered_set<uint32_t> seen_;
};

// Damage returns true, so the caller goes on with the next sibling; only a stop from the visitor
// returns false, and that passes up through every level.
bool LeafWalk::walk(uint32_t n, uint32_t depth) {
    // The root has depth 1, so in a tree of depth 3 a child at depth 4 is not read.
    if (depth > depth_limit_) {
        report_node(v_, tree_, n, "deeper than the tree's depth; skipped");
        return true;
    }
    if (n == 0 || !seen_.insert(n).second) {
        report_node(v_, tree_, n, "header node or already visited (a cycle); skipped");
        return true;
    }
    // Each level needs its own buffer, because the records of the parent point into the parent's
    // buffer and are still read after the child returns.
    std::vector<std::byte> buffer;
    if (!read_node(par_, v_, tree_, n, buffer)) return true;
    const Bytes node(buffer);
    const NodeDescriptor d = decode_node_descriptor(node);
    if (d.kind != kNodeLeaf && d.kind != kNodeIndex) {
        report_node(v_, tree_, n, "neither an index nor a leaf node; skipped");
        return true;
    }
    const uint32_t readable = readable_records(node, d.record_count);
    if (readable < d.record_count) {
        report_node(v_, tree_, n, "a record offset leaves the node; the rest of the node is skipped");
    }
    for (uint32_t i = 0; i < readable; ++i) {
        const Bytes record = node_record(node, d.record_count, i);
        if (d.kind == kNodeLeaf) {
            const Visit visit = visit_(record);
            if (visit == Visit::stop) return false;
            if (visit == Visit::damaged) report_node(v_, tree_, n, "a damaged record; skipped");
            continue;
        }
        const std::optional<uint32_t> child = index_child(record);
        if (!child) {
            report_node(v_, tree_, n, "an index record without child pointer; skipped");
            continue;
        }
        if (!walk(*child, depth + 1)) return false;
    }
    return true;
}

}  // namespace

// Tree and node number share one 64-bit key, the file id in the upper half: file 4, node 7 becomes
// 0x0000000400000007. The same node number in two trees is therefore kept apart. The lock lets
// several threads report at once.
bool DamagedNodes::first_report(const Tree& tree, uint32_t n) {
    const std::lock_guard<std::mutex> hold(mutex_);
    return reported_.insert(uint64_t{tree.file_id} << 32 | n).second;
}

// Only the first reason given for a node is logged; a later, different one for the same node is
// dropped.
void report_node(const Volume& v, const Tree& tree, uint32_t n, const char* why) {
    if (!v.damaged.first_report(tree, n)) return;
    QV_LOG(QV_LOG_UNUSUAL, 2, kModule, "%s tree node %" PRIu32 ": %s", tree.name, n, why);
}

// Resizes the buffer to one node and fills it, so callers can reuse a buffer between calls, but
// spans into the previous node end with the next call. Failures are reported here and need no
// second report by the caller.
bool read_node(const par_info* par, const Volume& v, const Tree& tree, uint32_t n, std::vector<std::byte>& node) {
    const uint32_t size = tree.header.node_size;
    if (n >= tree.node_limit()) {
        // Logs directly because the message also gives the node limit, but it shares the
        // once-per-node record with report_node.
        if (v.damaged.first_report(tree, n)) {
            QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
                   "%s tree node %" PRIu32 " lies outside the tree file of %" PRIu32 " nodes", tree.name, n,
                   tree.node_limit());
        }
        return false;
    }
    node.assign(size, std::byte{0});
    // The product is taken in 64 bits: node 1048576 with nodes of 8192 bytes starts at 8589934592,
    // which does not fit in 32.
    if (!read_fork(par, v, tree.extents, uint64_t{n} * size, node, ::qv::LogFunctionText(__func__).text)) {
        report_node(v, tree, n, "cannot be read");
        return false;
    }
    return true;
}

// Needs the tree's extents to be set already. `valid` is cleared first and set only at the end, so
// after a failure the decoded header may be filled but must not be used.
bool open_tree(const par_info* par, const Volume& v, Tree& tree) {
    tree.valid = false;
    // The node size is itself stored in the header node, so only the smallest HFS+ node size is
    // read at first.
    std::vector<std::byte> node(512);
    if (!read_fork(par, v, tree.extents, 0, node, ::qv::LogFunctionText(__func__).text)) {
        QV_LOG(QV_LOG_READ, 1, kModule, "the %s tree's header node cannot be read", tree.name);
        return false;
    }
    const NodeDescriptor d = decode_node_descriptor(node);
    tree.header = decode_header_record(node);
    if (d.kind != kNodeHeader || !sound_node_size(tree.header.node_size)) {
        QV_LOG(QV_LOG_UNUSUAL, 1, kModule, "the %s tree has no sound header node (kind %d, node size %" PRIu32 ")",
               tree.name, d.kind, tree.header.node_size);
        return false;
    }
    tree.valid = true;
    return true;
}

// Collects the overflow extents of one fork, sorted by start block. Damage ends or thins the
// search without an error, so the result can be incomplete.
std::vector<OverflowRecord> overflow_records(const par_info* par, const Volume& v, uint32_t file_id,
                                             uint32_t fork_type) {
    std::vector<OverflowRecord> found;
    const Tree& tree = v.extents;
    if (!tree.valid) return found;
    // The records of one fork stand together in key order along the leaf
    // chain; the chain is followed from the first leaf, each node once.
    std::unordered_set<uint32_t> seen;
    std::vector<std::byte> buffer;
    for (uint32_t n = tree.header.first_leaf; n != 0;) {
        if (!seen.insert(n).second) {
            report_node(v, tree, n, "the leaf chain loops; look-up ended");
            break;
        }
        // Without the node its forward link is unknown, so the search ends with the records found
        // so far.
        if (!read_node(par, v, tree, n, buffer)) break;
        const Bytes node(buffer);
        const NodeDescriptor d = decode_node_descriptor(node);
        if (d.kind != kNodeLeaf) {
            report_node(v, tree, n, "not a leaf node; look-up ended");
            break;
        }
        const uint32_t readable = readable_records(node, d.record_count);
        if (readable < d.record_count) {
            report_node(v, tree, n, "a record offset leaves the node; the rest of the node is skipped");
        }
        bool past = false;
        for (uint32_t i = 0; i < readable && !past; ++i) {
            const Bytes record = node_record(node, d.record_count, i);
            const std::optional<ExtentsKey> key = decode_extents_key(record);
            if (!key) continue;
            // Keys are ordered by file id and then fork type, so a greater key means that nothing
            // for this fork can follow. Looking for file 20, fork 0, the search ends at a key of
            // file 20, fork 255, or of file 21.
            if (key->file_id > file_id || (key->file_id == file_id && key->fork_type > fork_type)) past = true;
            if (key->file_id != file_id || key->fork_type != fork_type) continue;
            found.push_back({key->start_block, decode_extent_record(record_data(record))});
        }
        if (past) break;
        n = d.forward;
    }
    // fork_extents joins the records in a single pass and needs them in order of start block, even
    // if the leaf chain was not.
    std::stable_sort(found.begin(), found.end(),
                     [](const OverflowRecord& a, const OverflowRecord& b) { return a.first_block < b.first_block; });
    return found;
}

// Starts with the extents in the fork record, up to the first empty one, and turns to the overflow
// tree only if they do not cover the fork.
std::vector<Extent> fork_extents(const par_info* par, const Volume& v, uint32_t file_id, uint32_t fork_type,
                                 const ForkData& fork) {
    std::vector<Extent> extents;
    for (const Extent& e : fork.extents) {
        if (e.block_count == 0) break;
        extents.push_back(e);
    }
    if (!fork.needs_overflow()) return extents;
    // Counts the fork's blocks covered so far. With 100 covered, a record starting at 100 with 40
    // blocks raises it to 140; a second record at 100 or one at 150 is then skipped, as it would
    // put data at the wrong place in the file.
    uint64_t have = fork.extent_blocks();
    for (const OverflowRecord& r : overflow_records(par, v, file_id, fork_type)) {
        // A record must continue where the extents so far end.
        if (r.first_block != have) continue;
        for (const Extent& e : r.extents) {
            extents.push_back(e);
            have += e.block_count;
        }
        // If the records run out before this, the list covers less than total_blocks, and the
        // caller has to allow for that.
        if (have >= fork.total_blocks) break;
    }
    return extents;
}

// A tree that is not valid or has no root counts as a finished walk without records; false only
// means that the visitor stopped it.
bool walk_leaves(const par_info* par, const Volume& v, const Tree& tree, const std::function<Visit(Bytes)>& visit) {
    if (!tree.valid || tree.header.root_node == 0) return true;
    LeafWalk walk(par, v, tree, visit);
    return walk.walk(tree.header.root_node, 1);
}

// Goes down one node per level to the leaf where the key belongs. A result that is not exact gives
// the place where the key would stand; no result means that the way down was blocked by damage or
// that no index record led on.
std::optional<CatalogPosition> search_catalog(const par_info* par, const Volume& v, const CatalogKey& key) {
    const Tree& tree = v.catalog;
    if (!tree.valid) return std::nullopt;
    const bool binary = v.header.signature == 0x4858;  // HFSX
    const uint32_t depth_limit =
        tree.header.tree_depth >= 1 && tree.header.tree_depth <= kMaxTreeDepth ? tree.header.tree_depth : kMaxTreeDepth;
    std::unordered_set<uint32_t> seen;
    std::vector<std::byte> buffer;
    uint32_t n = tree.header.root_node;
    for (uint32_t depth = 1; depth <= depth_limit; ++depth) {
        if (n == 0 || !seen.insert(n).second) {
            report_node(v, tree, n, "header node or already visited (a cycle); search ended");
            return std::nullopt;
        }
        if (!read_node(par, v, tree, n, buffer)) return std::nullopt;
        const Bytes node(buffer);
        const NodeDescriptor d = decode_node_descriptor(node);
        if (d.kind != kNodeLeaf && d.kind != kNodeIndex) {
            report_node(v, tree, n, "neither an index nor a leaf node; search ended");
            return std::nullopt;
        }
        // Records past a broken offset cannot be placed in key order: the
        // search goes on with those before it.
        const uint32_t readable = readable_records(node, d.record_count);
        if (readable < d.record_count) {
            report_node(v, tree, n, "a record offset leaves the node; the rest of the node is skipped");
        }
        // With index keys 10, 20 and 30, a search for 25 passes 10 and 20, breaks at 30 and goes
        // down the child of 20. A search for 5 breaks at once and leaves no child.
        std::optional<uint32_t> child;  // of the last index record not above the key
        uint32_t i = 0;
        for (; i < readable; ++i) {
            const Bytes record = node_record(node, d.record_count, i);
            const std::optional<CatalogKey> found = decode_catalog_key(record);
            if (!found) {
                report_node(v, tree, n, "a damaged record; skipped");
                continue;
            }
            const int order = compare_catalog_keys(*found, key, binary);
            // The first leaf record not below the key ends the search. With leaf keys 10, 20 and
            // 30, a search for 25 gives record 2 and not exact; a search for 20 gives record 1 and
            // exact.
            if (d.kind == kNodeLeaf && order >= 0) return CatalogPosition{n, i, order == 0};
            if (order > 0) break;
            child = index_child(record);
        }
        // Every readable key was below the one sought, so `i` is one past the last readable record
        // and must not be used to read a record.
        if (d.kind == kNodeLeaf) return CatalogPosition{n, i, false};
        if (!child) return std::nullopt;
        n = *child;
    }
    report_node(v, tree, n, "deeper than the tree's depth; search ended");
    return std::nullopt;
}

// A thread record in an HFS+ catalog is keyed by the item's own id and an empty name, so an exact
// hit on that key means the id exists. A search cut short by damage also gives false.
bool catalog_has_id(const par_info* par, const Volume& v, uint32_t id) {
    const std::optional<CatalogPosition> at = search_catalog(par, v, CatalogKey{id, {}});
    return at && at->exact;
}

}  // namespace hplus
