// Section and entry records of the configuration. The hub keeps pointers
// into them (checker keys), so they live until qv_exit_config.
#include "config_store.h"

#include <cstring>
#include <string>
#include <vector>

#include "corehub.h"

namespace logcfg {
namespace {

// Holds the configuration as circular doubly linked lists whose heads are sentinels: one static
// head for the sections and one allocated head in each section for its entries. New nodes go in
// right behind a head, so lookups that walk forward meet the newest first and stop on returning to
// the head. Values go into an entry's slots, and problem texts are kept apart in a vector. No lock
// is taken here.
qv_config_section section_list = {&section_list, &section_list, nullptr, 0};
std::vector<std::string> problems;

template <typename Node>
void link_front(Node* head, Node* node) {
    node->next = head->next;
    node->prev = head;
    // The old first node must be reached through head->next before that is overwritten; in an
    // empty list it is the head itself, which closes the ring.
    head->next->prev = node;
    head->next = node;
}

template <typename Node>
void unlink(Node* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

bool same_key(const qv_config_entry* entry, const char* key, size_t key_length) {
    return entry->key_length == key_length && std::memcmp(entry->key, key, key_length) == 0;
}

}  // namespace

qv_config_section* add_section(const char* name, size_t length) {
    // The length is kept in a uint8_t, so a longer name is cut to 255 bytes.
    if (length > 255) length = 255;
    auto* section = static_cast<qv_config_section*>(qv_malloc(sizeof(qv_config_section) + length));
    auto* head = static_cast<qv_config_entry*>(qv_malloc(sizeof(qv_config_entry) + 1));
    if (section == nullptr || head == nullptr) {
        qv_free(section);
        qv_free(head);
        return nullptr;
    }
    head->number = 0xFF;
    head->next = head->prev = head;
    section->entries = head;
    section->name_length = static_cast<uint8_t>(length);
    std::memcpy(section->name, name, length);
    link_front(&section_list, section);
    return section;
}

qv_config_entry* find_or_add_entry(qv_config_section* section, uint8_t number, const char* key, size_t key_length) {
    if (key_length > 255) key_length = 255;
    qv_config_entry* head = section->entries;
    for (qv_config_entry* entry = head->next; entry != head; entry = entry->next) {
        // Repeated lines with one number and key share an entry, as do keys that differ only after
        // byte 255.
        if (entry->number == number && same_key(entry, key, key_length)) return entry;
    }
    // An empty key is stored with length 1, so a later search with length 0 fails the length test
    // in same_key and gets a new entry.
    size_t stored_length = key_length == 0 ? 1 : key_length;
    auto* entry = static_cast<qv_config_entry*>(qv_malloc(sizeof(qv_config_entry) + stored_length));
    if (entry == nullptr) return nullptr;
    entry->number = number;
    entry->key_length = static_cast<uint8_t>(stored_length);
    if (key_length > 0) std::memcpy(entry->key, key, key_length);  // else a single NUL
    link_front(head, entry);
    return entry;
}

void store_value(qv_config_entry* entry, void* value) {
    for (void*& slot : entry->slots) {
        if (slot == nullptr) {
            slot = value;
            return;
        }
    }
}

qv_config_section* find_section(const char* name) {
    for (qv_config_section* s = section_list.next; s != &section_list; s = s->next) {
        // A section "disk" answers for "disk0" but not for "dis"; a section with an empty name
        // answers for every name.
        if (std::strncmp(s->name, name, s->name_length) == 0 && std::strlen(name) >= s->name_length) return s;
    }
    return nullptr;
}

qv_config_entry* find_entry(qv_config_section* section, int number) {
    // Number 0x101 finds an entry numbered 1.
    auto low_byte = static_cast<uint8_t>(number);
    qv_config_entry* head = section->entries;
    for (qv_config_entry* entry = head->next; entry != head; entry = entry->next) {
        if (entry->number == low_byte) return entry;
    }
    return nullptr;
}

void free_all_sections() {
    while (section_list.next != &section_list) {
        qv_config_section* section = section_list.next;
        qv_config_entry* head = section->entries;
        while (head->next != head) {
            qv_config_entry* entry = head->next;
            unlink(entry);
            qv_free(entry);
        }
        // The entry loop ends at the head, so the head goes last and before the section that
        // points to it.
        qv_free(head);
        unlink(section);
        qv_free(section);
    }
}

void add_problem(std::string text) {
    for (const std::string& known : problems) {
        if (known == text) return;
    }
    problems.push_back(std::move(text));
}

const char* problem(int index) {
    if (index < 0 || static_cast<size_t>(index) >= problems.size()) return nullptr;
    // The pointer is good only until the next add_problem or clear_problems, which may move or
    // destroy the string.
    return problems[static_cast<size_t>(index)].c_str();
}

void clear_problems() { problems.clear(); }

}  // namespace logcfg
