// Fuzz target: the FAT boot-sector test and the directory-entry parser.
// The first input byte picks the sector size the boot sector is tested
// against; the rest is tested as a boot sector and walked as folder bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fat_boot.h"
#include "fat_dirent.h"
#include "fat_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t sector_size = (data[0] & 1) != 0 ? 4096 : 512;
    const auto bytes = std::as_bytes(std::span(data + 1, size - 1));
    const fat::TestResult test = fat::test_boot_sector(bytes, sector_size);
    if (test.accepted && (test.geometry.cluster_bytes == 0 || test.geometry.data_offset < test.geometry.root_offset)) {
        __builtin_trap();
    }

    fat::LongNameCollector names;
    size_t total = 0;
    for (size_t at = 0; at + fat::kEntryBytes <= bytes.size(); at += fat::kEntryBytes) {
        const auto entry = bytes.subspan(at, fat::kEntryBytes);
        switch (fat::entry_kind(entry)) {
            case fat::EntryKind::End: break;
            case fat::EntryKind::LongName: names.add(entry); continue;
            case fat::EntryKind::Item: {
                const fat::ShortEntry e = fat::decode_short(entry);
                const std::u16string long_name = names.take(e);
                total += fat::format_short_name(e).size() + fat::utf16_to_bytes(long_name).size();
                if (fat::utf16_to_bytes(long_name).size() > fat::kMaxNameBytes) __builtin_trap();
                fat::decode_stamp(e.stamp);
                continue;
            }
            default: names.clear(); continue;
        }
        break;
    }
    fat::search_entry(bytes, "README.TXT");
    fat::search_entry(bytes, std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 12)));
    return total == SIZE_MAX ? 1 : 0;
}
