// Fuzz target: reading scan-state files. The input is written to a file,
// its header and directory are validated, every block's records unpacked,
// and the file matched against a made-up disk; nothing may read outside the
// file or its buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scan_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "state_fuzz_" + std::to_string(getpid()) + ".qvp";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size != 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    common::state::Directory dir;
    std::string error;
    if (common::state::read_directory(path, dir, error, false)) {
        for (const common::state::DirEntry& entry : dir.entries) {
            if (static_cast<uint64_t>(entry.data_offset) + entry.data_length > size) __builtin_trap();
            std::vector<common::state::Record> records;
            const std::span<const uint8_t> block(data + entry.data_offset, entry.data_length);
            if (common::state::unpack_block(block, records, error)) {
                for (const auto& record : records) {
                    if (record.runs.size() != record.header.file_block_sec) __builtin_trap();
                }
            }
        }
    }
    const common::state::AttachedDisk disks[] = {{"IM0001", 1u << 30, {{0, 1u << 20, 4}, {1u << 20, 1u << 24, 11}}}};
    common::state::match_partition(path, disks);
    return 0;
}
