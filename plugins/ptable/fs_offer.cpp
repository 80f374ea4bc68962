// Offers each listed partition to the file-system checkers configured for
// its table row and type, or to the row's catch-all list (type 0).
#include "fs_offer.h"

namespace ptable {
namespace {

// A checker list longer than this is taken as damaged.
constexpr int kMaxCheckersPerList = 256;

bool list_empty(const fs_check_node* head) { return head->next == nullptr || head->next == head; }

}  // namespace

fs_check_node* checker_list(uint8_t row, uint8_t type) {
    list_check_file_system_t* lists = qv_get_gold_list_check_file_system();
    if (lists == nullptr) return nullptr;
    fs_check_node* head = &(*lists)[row][type];
    if (!list_empty(head)) return head;
    head = &(*lists)[row][0];
    return list_empty(head) ? nullptr : head;
}

void offer_to_file_systems(const TableLayout& layout, const std::vector<partition*>& entries, uint8_t dev,
                           uint32_t sector_size) {
    for (size_t i = 0; i < entries.size() && i < layout.entries.size(); ++i) {
        const TableEntry& entry = layout.entries[i];
        if (entry.is_gap() || entry.kind == QV_PART_CONTAINER) continue;
        fs_check_node* head = checker_list(entry.row, entry.type);
        if (head == nullptr) continue;
        qv_check_work work = {};
        work.count = 1;
        work.table_words[0] = entry.words[0];
        work.table_words[1] = entry.words[1];
        work.extents[0].dev = dev;
        work.extents[0].start_sector = entry.start / sector_size;
        work.extents[0].sector_count = entry.length / sector_size;
        int visited = 0;
        for (fs_check_node* node = head->next; node != nullptr && node != head && visited < kMaxCheckersPerList;
             node = node->next, ++visited) {
            if (node->check == nullptr) continue;
            qv_fs_checker check = node->check;
            if (check(&work, &entries[i]->par_info) == QV_CHECK_CLAIMED) break;
        }
    }
}

}  // namespace ptable
