// The parent resolver: a thread that places entries found before their
// folders (journal entries, restored results, carved files). Entries whose
// folder turns up are linked under it; the others end in lost folders
// ("LOST_FILE<n>" per missing folder, "LOST_<ext>" per extension) under a
// "LOST_FILE" folder. It resumes where it stopped and waits for new blocks,
// so a scan stays linear in what it finds.
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parent_resolver.h"

#include "tree_builder.h"
#include "ui_sender.h"

namespace {

// Upper bound of one wait in run(); a tree signal can end the wait sooner, and without a signal it
// is the plain polling interval.
constexpr int kWaitMilliseconds = 200;
// Also ends the climb in ancestor_below_root() when damaged parent links form a loop.
constexpr int kMaxAncestors = 260;
constexpr char kLostFile[] = "LOST_FILE";
constexpr char kLostPrefix[] = "LOST_";
constexpr uint64_t kLostOrphanParent = 2;

std::string name_of(const qv_scan_file_info* entry) {
    return std::string(reinterpret_cast<const char*>(qv_entry_name_const(entry)), entry->name_len);
}

// The topmost ancestor of an entry below the root, or null when its chain
// does not reach a root (or is too deep to be sound).
const qv_scan_file_info* ancestor_below_root(const qv_scan_file_info* entry, bool* reaches_root) {
    // For root / A / B / file, `below` moves from the file to B and then to A; the next step up is
    // the root, so A is returned. An entry directly under the root returns itself.
    const qv_scan_file_info* below = entry;
    const qv_scan_file_info* at = entry->parent;
    for (int depth = 0; at != nullptr && depth < kMaxAncestors; ++depth) {
        if ((qv_entry_flags(at) & QV_FLAG_TOP) != 0) {
            *reaches_root = true;
            return below;
        }
        below = at;
        at = at->parent;
    }
    *reaches_root = false;
    return nullptr;
}

// Works on two trees: the instance's tree, walked with a cursor that survives between calls, and a
// private shadow tree in which lost folders are built. An entry without a parent is linked at
// once, parked under the folder id it needs, or parked under the key of a lost folder that is
// created but not yet published. The maps and waiting lists have no lock because only the resolver
// thread uses them. prepare() must succeed before run().
class Resolver {
public:
    explicit Resolver(ResolverContext* context) : context_(context), inst_(context->file_systeminfo) {}
    ~Resolver();
    bool prepare();
    void run();

private:
    // The key a lost folder is found by: its extension, or the missing
    // folder's id.
    struct LostKey {
        // Selects the member that counts: `extension` when true, `id` when false. The other one
        // stays empty or 0.
        bool by_extension;
        uint64_t id;
        std::string extension;
    };

    bool consume_finished();
    bool walk_new_entries(bool finished);
    void place(qv_scan_file_info* entry, bool finished);
    int decide(qv_scan_file_info* entry);
    void wait_for_lost_folder(qv_scan_file_info* entry);
    void folder_appeared(uint64_t id, bool finished);
    void lost_folder_published(const LostKey& key, qv_scan_file_info* folder);
    std::vector<qv_scan_file_info*> still_unplaced();
    int find_lost(qv_scan_file_info* entry);
    int create_lost(qv_scan_file_info* entry);
    void register_published_lost_folders();
    LostKey key_of(const qv_scan_file_info* entry) const;
    void final_pass();
    void announce(qv_scan_file_info* entry);
    void attach(qv_scan_file_info* entry, qv_scan_file_info* parent);
    void hand_over_lost_folders();
    // Without a request the whole volume is the target.
    uint64_t target_id() const { return context_->request ? context_->request->target_id : root_id(); }
    uint64_t root_id() const { return tree_root_id(inst_); }

    ResolverContext* context_;
    qv_file_system_init_info* inst_;
    qv_file_system_init_info shadow_ = {};  // keeps the lost folders apart until the end
    qv_scan_info_block* lost_block_ = nullptr;
    qv_scan_file_info* lost_file_ = nullptr;
    qv_scan_info_temp* lost_temp_ = nullptr;
    qv_ui_sender shadow_sender_ = {};
    bool shadow_sender_ready_ = false;
    qv_scan_info_block* shadow_cursor_ = nullptr;
    // add_to_tree() is given a local record, so a published folder is recognised by its name, and
    // this map leads from that name back to the key.
    std::unordered_map<std::string, LostKey> created_;  // lost folder name -> key
    // A key is in an unpublished set from its creation until its block is published, then in one
    // of these two maps. find_lost() relies on it never being in both.
    std::unordered_map<uint64_t, qv_scan_file_info*> lost_by_id_;
    std::unordered_map<std::string, qv_scan_file_info*> lost_by_extension_;
    std::unordered_set<uint64_t> unpublished_ids_;
    std::unordered_set<std::string> unpublished_extensions_;
    // Position of the walk in the instance's tree. A null entry means that the current block is
    // used up and the next one is due.
    qv_scan_info_block* cursor_block_ = nullptr;
    qv_scan_file_info* cursor_entry_ = nullptr;
    // Entries waiting for a folder id to turn up, and entries waiting for
    // their lost folder to be published, so each is looked at again only
    // when what it waits for appears.
    std::unordered_map<uint64_t, std::vector<qv_scan_file_info*>> waiting_for_folder_;
    std::unordered_map<uint64_t, std::vector<qv_scan_file_info*>> waiting_for_lost_id_;
    std::unordered_map<std::string, std::vector<qv_scan_file_info*>> waiting_for_lost_extension_;
};

// The sender was set up on shadow_, so it is finished before the block and the lock it may use go
// away. After a hand-over the ready flag and lost_block_ are cleared, and both steps are skipped.
Resolver::~Resolver() {
    if (shadow_sender_ready_) finish_sender(&shadow_sender_);
    free_accumulator(lost_temp_);
    if (lost_block_ != nullptr) {  // not handed over: nothing was lost
        qv_lock_delete(&lost_block_->lock);
        qv_free(lost_block_);
    }
    qv_lock_delete(&shadow_.tree_lock);
}

// The "LOST_FILE" block: one synthetic folder, the head of the lost-folder list.
bool Resolver::prepare() {
    // sizeof counts the terminator, which is not stored: 10 - 1 = 9 name bytes. Block header,
    // folder record and entry share one allocation, so a single qv_free releases all three.
    size_t entry_bytes = qv_entry_bytes(sizeof kLostFile - 1, 0);
    size_t size = sizeof(qv_scan_info_block) + sizeof(qv_dir_record) + entry_bytes;
    lost_block_ = static_cast<qv_scan_info_block*>(qv_malloc(static_cast<uint32_t>(size)));
    lost_temp_ = create_accumulator();
    if (lost_block_ == nullptr || lost_temp_ == nullptr) return false;
    // A ring of one block. register_published_lost_folders() knows it has seen everything when
    // `next` leads back here.
    lost_block_->next = lost_block_->prev = lost_block_;
    qv_create_lock(&lost_block_->lock);
    lost_block_->dir_records = reinterpret_cast<qv_dir_record*>(lost_block_ + 1);
    lost_file_ = reinterpret_cast<qv_scan_file_info*>(lost_block_->dir_records + 1);
    lost_block_->first = lost_file_;
    lost_block_->node_count = 1;
    lost_block_->dir_count = 1;
    lost_block_->entry_bytes = entry_bytes;
    lost_block_->max_dir_id = lost_block_->min_dir_id = QV_ID_UNKNOWN;
    lost_block_->dir_records[0].dir_id = QV_ID_UNKNOWN;
    lost_file_->type = QV_ENTRY_LOST_FOLDER;
    lost_file_->name_len = sizeof kLostFile - 1;
    std::memcpy(qv_entry_name(lost_file_), kLostFile, sizeof kLostFile - 1);
    lost_file_->record_len = qv_packed_record_len(lost_file_->name_len, 0);
    lost_block_->dir_bytes = lost_block_->total_bytes = lost_file_->record_len;
    lost_file_->file_id = QV_ID_UNKNOWN;
    lost_file_->parent_id = root_id();
    lost_file_->flags = QV_FLAG_SYNTHETIC | QV_FLAG_RUNS_COMPLETE | QV_FLAG_INTACT_HINT;
    lost_file_->block = lost_block_;
    lost_file_->dir_record = &lost_block_->dir_records[0];

    qv_create_lock(&shadow_.tree_lock);
    // The block heads the shadow tree, so the blocks of lost folders are chained behind it and can
    // later be moved as one run.
    shadow_.tree_head = lost_block_;
    shadow_.root = lost_file_;
    shadow_.methods = inst_->methods;
    shadow_cursor_ = lost_block_;
    init_sender(&shadow_sender_, &shadow_, context_->request);
    shadow_sender_ready_ = true;
    // The walk starts with the block after the head; the head's own entries are not visited.
    cursor_block_ = inst_->tree_head;
    return true;
}

// True once the scanning thread has said the scan is over (state 1 -> 2).
bool Resolver::consume_finished() {
    // The state is shared with finish_parent_resolver(), which sets it to 1 under the same lock.
    // States 1 and 2 both count as finished.
    qv_lock_enter(&context_->l_lock);
    bool finished = context_->state != 0;
    if (context_->state == 1) context_->state = 2;
    qv_lock_leave(&context_->l_lock);
    return finished;
}

// Looks at the entries published since the last call. Stops early at a
// file not yet announced to the user interface (before the scan ends).
bool Resolver::walk_new_entries(bool finished) {
    qv_scan_info_block* head = inst_->tree_head;
    for (;;) {
        if (cursor_entry_ == nullptr) {
            // The lock covers just the read of the link, which changes when a block is appended;
            // the entries are then walked without it.
            qv_lock_enter(&inst_->tree_lock);
            qv_scan_info_block* next = cursor_block_->next;
            qv_lock_leave(&inst_->tree_lock);
            // The cursor stays on the last block, so a later call picks up whatever has been
            // appended behind it.
            if (next == head) return false;
            cursor_block_ = next;
            cursor_entry_ = next->first;
            continue;
        }
        qv_scan_file_info* entry = cursor_entry_;
        uint16_t flags = qv_entry_flags(entry);
        // The first top entry met becomes the root unless one is already set. The release store
        // pairs with the acquire loads, so a reader that sees the pointer also sees the entry's
        // contents.
        if ((flags & QV_FLAG_TOP) != 0 && __atomic_load_n(&inst_->root, __ATOMIC_ACQUIRE) == nullptr) {
            __atomic_store_n(&inst_->root, entry, __ATOMIC_RELEASE);
        }
        // The cursor is not advanced, so the next call starts with this same file. Once the scan
        // is over the flag no longer holds up the walk.
        if (!finished && qv_entry_is_file(entry) && (flags & QV_FLAG_DELIVERED) == 0) return true;
        if (entry->parent == nullptr && (flags & QV_FLAG_TOP) == 0) place(entry, finished);
        // Runs after the folder's own placement and wakes the entries parked under its id.
        if (qv_entry_is_folder(entry)) folder_appeared(entry->file_id, finished);
        cursor_entry_ = entry->next;
    }
}

// Gives 0 for attach, 1 for wait and 2 for lost. With neither a filter nor a folder index there is
// nothing to look in, so the entry waits.
int Resolver::decide(qv_scan_file_info* entry) {
    if (context_->filter == nullptr) return inst_->dir_primary != nullptr ? find_parent(inst_, entry) : 1;
    const int result = context_->filter(entry, context_);
    // A plug-in whose filter only ever waits (FAT) still gets its entries
    // under their folders once the folder index holds them; otherwise a
    // restored tree would end up wholly in lost folders.
    if (result == 1 && inst_->dir_primary != nullptr && find_parent(inst_, entry) == 0) return 0;
    return result;
}

void Resolver::place(qv_scan_file_info* entry, bool finished) {
    uint16_t flags = qv_entry_flags(entry);
    // These entries skip decide(). One with an extension name is filed by that name and not by a
    // folder id; one already marked for a lost folder needs no second creation, just another
    // lookup.
    if ((flags & QV_FLAG_EXT_NAME) != 0 || (flags & QV_FLAG_IN_LOST_DIR) != 0) {
        if ((flags & QV_FLAG_IN_LOST_DIR) == 0) {
            create_lost(entry);
        } else {
            find_lost(entry);
        }
        if (entry->parent == nullptr) wait_for_lost_folder(entry);
        return;
    }
    int result = decide(entry);
    // A result of 0 counts only if the parent pointer was really set; otherwise the entry goes on
    // to a lost folder.
    if (result == 0 && entry->parent != nullptr) {
        link_into_folder(entry);
        return;
    }
    // An entry with parent_id 57 is parked under 57 and looked at again when the walk passes a
    // folder with file_id 57. After the scan no such folder can come, so waiting turns into lost.
    if (result == 1 && !finished) {
        waiting_for_folder_[entry->parent_id].push_back(entry);
        return;
    }
    create_lost(entry);
    // The lost folder may exist without being published, in which case there is no final record to
    // point to yet.
    if (entry->parent == nullptr) wait_for_lost_folder(entry);
}

void Resolver::wait_for_lost_folder(qv_scan_file_info* entry) {
    LostKey key = key_of(entry);
    if (key.by_extension) {
        waiting_for_lost_extension_[key.extension].push_back(entry);
    } else {
        waiting_for_lost_id_[key.id].push_back(entry);
    }
}

void Resolver::folder_appeared(uint64_t id, bool finished) {
    auto found = waiting_for_folder_.find(id);
    if (found == waiting_for_folder_.end()) return;
    // The list is taken out and erased before the loop because place() may park an entry under the
    // same id again, which would change the list being read.
    std::vector<qv_scan_file_info*> entries = std::move(found->second);
    waiting_for_folder_.erase(found);
    for (qv_scan_file_info* entry : entries) {
        if (entry->parent == nullptr) place(entry, finished);
    }
}

// Links the entries parked under this key. attach() leaves the waiting maps alone, so the list can
// be walked in place and erased afterwards.
void Resolver::lost_folder_published(const LostKey& key, qv_scan_file_info* folder) {
    auto take = [&](auto& waiting, const auto& index) {
        auto found = waiting.find(index);
        if (found == waiting.end()) return;
        for (qv_scan_file_info* entry : found->second) {
            if (entry->parent == nullptr) attach(entry, folder);
        }
        waiting.erase(found);
    };
    if (key.by_extension) {
        take(waiting_for_lost_extension_, key.extension);
    } else {
        take(waiting_for_lost_id_, key.id);
    }
}

// Every entry still waiting, in no particular order.
std::vector<qv_scan_file_info*> Resolver::still_unplaced() {
    std::vector<qv_scan_file_info*> entries;
    auto collect = [&](auto& waiting) {
        for (auto& [key, list] : waiting) {
            for (qv_scan_file_info* entry : list) {
                // An entry may have found its parent by another way since it was parked; such
                // entries are dropped.
                if (entry->parent == nullptr) entries.push_back(entry);
            }
        }
        waiting.clear();
    };
    collect(waiting_for_folder_);
    collect(waiting_for_lost_id_);
    collect(waiting_for_lost_extension_);
    return entries;
}

Resolver::LostKey Resolver::key_of(const qv_scan_file_info* entry) const {
    // The whole name is the extension: an entry named "jpg" gets the key "jpg" and ends in
    // "LOST_jpg".
    if ((qv_entry_flags(entry) & QV_FLAG_EXT_NAME) != 0) return {true, 0, name_of(entry)};
    return {false, entry->parent_id, {}};
}

// 0 attached to a published lost folder, 1 its lost folder is not yet
// published, -1 there is none.
int Resolver::find_lost(qv_scan_file_info* entry) {
    LostKey key = key_of(entry);
    // Asked first, so that a folder still on its way gives 1 and not -1, which would make
    // create_lost() build a second one.
    if (key.by_extension ? unpublished_extensions_.count(key.extension) != 0 : unpublished_ids_.count(key.id) != 0) {
        return 1;
    }
    qv_scan_file_info* folder = nullptr;
    if (key.by_extension) {
        auto found = lost_by_extension_.find(key.extension);
        if (found != lost_by_extension_.end()) folder = found->second;
    } else {
        auto found = lost_by_id_.find(key.id);
        if (found != lost_by_id_.end()) folder = found->second;
    }
    if (folder == nullptr) return -1;
    attach(entry, folder);
    return 0;
}

// Gives 0 when the entry is attached and 1 when it has to wait. place() ignores the result and
// tests entry->parent instead.
int Resolver::create_lost(qv_scan_file_info* entry) {
    int found = find_lost(entry);
    if (found == 0) return 0;
    if (found == -1) {
        LostKey key = key_of(entry);
        // The counter belongs to the instance and moves on with each missing folder: at 4 the name
        // is "LOST_FILE4" and the next one "LOST_FILE5". Extension folders leave it alone.
        std::string name =
            key.by_extension ? kLostPrefix + key.extension : kLostFile + std::to_string(inst_->lost_counter++);
        // name_len has eight bits. The prefix takes 5 bytes, so an extension longer than 250 is
        // cut in the name, while the key keeps it whole.
        if (name.size() > 255) name.resize(255);
        qv_scan_file_info folder = {};
        folder.type = QV_ENTRY_LOST_FOLDER;
        folder.flags = 0x000F;
        // A folder made for a missing id takes over that id; one made for an extension stands for
        // no folder on the volume and has none.
        folder.file_id = key.by_extension ? QV_ID_UNKNOWN : key.id;
        folder.parent_id = QV_ID_UNKNOWN;
        folder.parent = lost_file_;
        folder.name_len = static_cast<uint8_t>(name.size());
        // The name and the unpublished mark are recorded before add_to_tree(), since that call can
        // publish the folder and the registration right after it needs both.
        created_[name] = key;
        if (key.by_extension) {
            unpublished_extensions_.insert(key.extension);
        } else {
            unpublished_ids_.insert(key.id);
        }
        int result =
            add_to_tree(&shadow_, &folder, lost_temp_, 0, sender_listener(&shadow_sender_), name.data(), nullptr);
        if (result == 2) register_published_lost_folders();
        if (result == 2 && find_lost(entry) != 0) {
            entry->parent_id = kLostOrphanParent;
            return -1;
        }
    }
    // From now on place() only looks for the lost folder of this entry and does not create one.
    qv_entry_set_flags(entry, QV_FLAG_IN_LOST_DIR);
    // The entry is in no waiting list yet, so a publication during this call could not have linked
    // it; hence one more lookup.
    if (entry->parent == nullptr && find_lost(entry) == 0) return 0;
    return entry->parent == nullptr ? 1 : 0;
}

// Walks the shadow blocks published since the last call, moves their keys from unpublished to
// found, and links the entries that waited for them.
void Resolver::register_published_lost_folders() {
    for (;;) {
        qv_lock_enter(&shadow_.tree_lock);
        qv_scan_info_block* next = shadow_cursor_->next;
        qv_lock_leave(&shadow_.tree_lock);
        if (next == lost_block_) return;
        shadow_cursor_ = next;
        for (qv_scan_file_info* folder = next->first; folder != nullptr && qv_entry_is_folder(folder);
             folder = folder->next) {
            auto created = created_.find(name_of(folder));
            if (created == created_.end()) continue;
            const LostKey& key = created->second;
            if (key.by_extension) {
                lost_by_extension_[key.extension] = folder;
                unpublished_extensions_.erase(key.extension);
            } else {
                lost_by_id_[key.id] = folder;
                unpublished_ids_.erase(key.id);
            }
            lost_folder_published(key, folder);
        }
    }
}

void Resolver::attach(qv_scan_file_info* entry, qv_scan_file_info* parent) {
    // link_into_folder() receives the entry alone, so the parent has to be set first.
    entry->parent = parent;
    link_into_folder(entry);
}

void Resolver::announce(qv_scan_file_info* entry) {
    // Set before the notice goes out, so that its receiver already finds the mark on the entry.
    qv_entry_set_flags(entry, QV_FLAG_PARENT_COMPLETE);
    send_notice(context_->request, QV_NOTICE_FOUND << 4, 0, 0, entry);
}

void Resolver::final_pass() {
    // With the scan over, this walk runs to the end of the tree, so every folder has been seen
    // before the waiting entries are given up.
    walk_new_entries(true);
    // Entries still waiting for a folder will not see it now: lost folders.
    std::vector<qv_scan_file_info*> unplaced;
    for (auto& [id, list] : waiting_for_folder_) unplaced.insert(unplaced.end(), list.begin(), list.end());
    waiting_for_folder_.clear();
    for (qv_scan_file_info* entry : unplaced) {
        // place() asks decide() one last time; as waiting is no longer allowed, whatever still has
        // no folder goes to a lost one.
        if (entry->parent == nullptr) place(entry, true);
    }
    add_to_tree(&shadow_, nullptr, lost_temp_, 1, sender_listener(&shadow_sender_), nullptr, nullptr);
    // Last chance to learn of lost folders that were not published before the closing call; the
    // entries waiting for them are linked here.
    register_published_lost_folders();
    qv_scan_file_info* root = __atomic_load_n(&inst_->root, __ATOMIC_ACQUIRE);
    for (qv_scan_file_info* entry : still_unplaced()) {
        if (find_lost(entry) == 0) continue;
        QV_LOG(QV_LOG_BAD_SELECTOR, 1, kTreeModule, "an entry fits no lost folder; it is filed under the root");
        // Without a root the entry stays unlinked, and the announcing loop below passes over it.
        if (root != nullptr) attach(entry, root);
    }
    // Each lost folder is created with "LOST_FILE" as its parent, so a first child shows that at
    // least one exists.
    bool lost_folders = lost_file_->dir_record->first_child != nullptr;
    // When the target is a subfolder, "LOST_FILE" is not hung under the root. The chains of files
    // in lost folders then end before the root, and they are not announced.
    if (lost_folders && root != nullptr && is_root_target(inst_, target_id()) && lost_file_->parent == nullptr) {
        attach(lost_file_, root);
        announce(lost_file_);
    }
    // Needed even when "LOST_FILE" was not attached: entries now point to these folders as
    // parents, so the blocks must outlive the resolver.
    if (lost_folders) hand_over_lost_folders();
    // Files whose chain now reaches the root are announced again.
    qv_scan_info_block* head = inst_->tree_head;
    for (qv_scan_info_block* block = head->next; block != head; block = block->next) {
        for (qv_scan_file_info* entry = block->first; entry != nullptr; entry = entry->next) {
            uint16_t flags = qv_entry_flags(entry);
            if (!qv_entry_is_file(entry) || entry->parent == nullptr || (flags & QV_FLAG_UI_MARK_B) != 0) continue;
            bool reaches_root = false;
            const qv_scan_file_info* top = ancestor_below_root(entry, &reaches_root);
            if (!reaches_root) continue;
            // With target 40, a file at root / 40 / 7 is announced because its topmost folder has
            // id 40; one at root / 12 is not.
            if (!is_root_target(inst_, target_id()) && (top == nullptr || top->file_id != target_id())) continue;
            announce(entry);
        }
    }
}

// Moves the "LOST_FILE" block and the lost-folder blocks behind it into the
// instance's block list, which owns them from then on.
void Resolver::hand_over_lost_folders() {
    // Finished while the shadow ring is still whole, before its blocks change lists.
    finish_sender(&shadow_sender_);
    shadow_sender_ready_ = false;
    qv_scan_info_block* first = lost_block_;
    qv_scan_info_block* last = lost_block_->prev;
    qv_lock_enter(&inst_->tree_lock);
    qv_scan_info_block* head = inst_->tree_head;
    // With rings H-A and L-X the result is H-A-L-X and back to H. head->prev is read for both
    // inner links before it is overwritten, so its update must come last.
    first->prev = head->prev;
    last->next = head;
    head->prev->next = first;
    head->prev = last;
    qv_lock_leave(&inst_->tree_lock);
    // Keeps the destructor from freeing a block that now belongs to the instance.
    lost_block_ = nullptr;
    shadow_.tree_head = nullptr;
}

void Resolver::run() {
    TreeSignal* signal = tree_signal(inst_);
    for (;;) {
        // Read before the walk: a block published while the walk runs changes the count, so the
        // wait below does not sleep through it.
        uint64_t seen = signal ? signal->current() : 0;
        bool finished = consume_finished();
        walk_new_entries(finished);
        if (finished) {
            final_pass();
            return;
        }
        if (signal != nullptr) {
            signal->wait_change(seen, kWaitMilliseconds);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMilliseconds));
        }
    }
}

}  // namespace

uint32_t resolve_parents_thread(void* raw) {
    auto* context = static_cast<ResolverContext*>(raw);
    if (context == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kTreeModule, "the parent resolver was started without its context");
        return 0;
    }
    // Copied because the context is freed before the event is set.
    qv_event* done = context->done;
    if (context->l_lock.lock_ops == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kTreeModule, "the parent resolver has no lock; it ends at once");
    } else if (context->file_systeminfo == nullptr || context->file_systeminfo->tree_head == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kTreeModule, "the parent resolver has no tree to work on; it ends at once");
    } else {
        QvGuard guard("resolve_parents_thread");
        auto* resolver = new (std::nothrow) Resolver(context);
        if (resolver != nullptr && resolver->prepare()) resolver->run();
        // The resolver keeps a pointer to the context, so it is destroyed before the context is
        // freed.
        delete resolver;
    }
    qv_lock_delete(&context->l_lock);
    qv_free(context);
    // Must stay the last step: the starter destroys the event and frees its holder as soon as it
    // wakes.
    if (done != nullptr) qv_event_set(done);
    return 0;
}

qv_parent_resolver* start_parent_resolver(qv_file_system_init_info* inst, scan_request* request,
                                          qv_parent_filter filter) {
    auto* resolver = static_cast<qv_parent_resolver*>(qv_malloc(sizeof(qv_parent_resolver)));
    auto* context = static_cast<ResolverContext*>(qv_malloc(sizeof(ResolverContext)));
    // One of the two allocations may have succeeded, so both pointers are released.
    if (resolver == nullptr || context == nullptr) {
        qv_free(resolver);
        qv_free(context);
        return nullptr;
    }
    qv_event_init(&resolver->done);
    qv_create_lock(&context->l_lock);
    context->file_systeminfo = inst;
    context->filter = filter;
    context->request = request;
    context->done = &resolver->done;
    resolver->context = context;
    // Started after the fields above are filled in, since the thread may read them at once. From a
    // successful start on, the thread owns the context; on failure it is still owned here and is
    // undone step by step.
    if (qv_start_thread(nullptr, resolve_parents_thread, context) == 0) {
        qv_lock_delete(&context->l_lock);
        qv_free(context);
        qv_event_destroy(&resolver->done);
        qv_free(resolver);
        return nullptr;
    }
    return resolver;
}

void finish_parent_resolver(qv_parent_resolver* resolver) {
    if (resolver == nullptr) return;
    ResolverContext* context = resolver->context;
    // The thread frees the context once it sees the new state: nothing of
    // it is read after the lock is left.
    qv_file_system_init_info* inst = context->file_systeminfo;
    qv_lock_enter(&context->l_lock);
    if (context->state == 0) context->state = 1;
    qv_lock_leave(&context->l_lock);
    // Wakes a resolver waiting in run(), so the final pass need not wait for the time limit.
    if (TreeSignal* signal = tree_signal(inst)) signal->notify();
    // The event lies inside `resolver`, so neither may go before the thread has set it. On return
    // the final pass is over.
    qv_event_wait(&resolver->done);
    qv_event_destroy(&resolver->done);
    qv_free(resolver);
}
