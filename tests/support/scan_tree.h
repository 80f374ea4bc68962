// Looking at a plug-in's scan-file tree in tests: entry names as UTF-8,
// every entry by its path below the top folder, a listing of the live tree,
// and a found file's bytes read through the instance's found-file operations.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filesys.h"
#include "scantree.h"

namespace testing_support {

inline std::string utf8_of(const qv_scan_file_info* e) {
    const uint8_t* n = qv_entry_name_const(e);
    if (e->name_space_type == 0) return std::string(reinterpret_cast<const char*>(n), e->name_len);
    std::string out;
    for (size_t i = 0; i + 1 < e->name_len; i += 2) {
        uint32_t c = n[i] | n[i + 1] << 8;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < e->name_len) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((n[i + 2] | n[i + 3] << 8) - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Every entry below the top folder by path; with mark_deleted, deleted
// entries get " (deleted)" after their path.
inline std::map<std::string, qv_scan_file_info*> entries_by_path(const qv_file_system_init_info* inst,
                                                                 bool mark_deleted) {
    std::map<std::string, qv_scan_file_info*> all;
    qv_scan_info_block* head = inst->tree_head;
    for (qv_scan_info_block* b = head->next; b != head; b = b->next) {
        for (qv_scan_file_info* e = b->first; e != nullptr; e = e->next) {
            if ((e->flags & QV_FLAG_TOP) != 0) continue;
            std::string path = utf8_of(e);
            for (qv_scan_file_info* p = e->parent; p != nullptr && (p->flags & QV_FLAG_TOP) == 0; p = p->parent) {
                path = utf8_of(p) + "/" + path;
            }
            const bool deleted = e->type == QV_ENTRY_DELETED_FILE || e->type == QV_ENTRY_LOST_FOLDER;
            all[path + (mark_deleted && deleted ? " (deleted)" : "")] = e;
        }
    }
    return all;
}

// The live entries as "path size" lines, folders with a slash.
inline std::string live_listing(const std::map<std::string, qv_scan_file_info*>& entries) {
    std::ostringstream out;
    for (const auto& [path, e] : entries) {
        if (e->type == QV_ENTRY_FILE) out << path << " " << e->size << "\n";
        if (e->type == QV_ENTRY_FOLDER) out << path << "/\n";
    }
    return out.str();
}

// The file's bytes through the found-file operations, clipped to its size,
// read in pieces that are not a multiple of any allocation unit; `runs`
// receives the run count of the entry the handle holds.
inline std::string read_found(qv_file_system_init_info* inst, par_info* par, qv_scan_file_info* e,
                              uint32_t* runs = nullptr) {
    uint16_t handle = QV_HANDLE_NONE;
    inst->ops.create(par, e, &handle);
    if (handle == QV_HANDLE_NONE) return "<no handle>";
    if (runs != nullptr) {
        const qv_scan_file_info* held = inst->handles[handle & 0xFF].entry;
        *runs = held != nullptr ? held->file_block_sec : 0;
    }
    std::string data;
    std::vector<char> piece(7000);
    for (uint32_t got; data.size() < e->size && (got = inst->ops.read(handle, piece.data(), piece.size(), 0)) != 0;) {
        data.append(piece.data(), got);
    }
    inst->ops.close(handle);
    if (data.size() > e->size) data.resize(e->size);
    return data;
}

}  // namespace testing_support
