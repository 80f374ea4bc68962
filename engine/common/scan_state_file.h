/* Scan-state files: a saved scan result that can be reloaded later, even with
 * the disk attached under another device number.
 *
 * File layout (integers little-endian, offsets from the start of the file):
 *
 *   0   5 bytes  magic "QVPAR"
 *   5   1 byte   reserved, 0
 *   6   uint32   end: offset just past the directory (22 without blocks)
 *   10  uint32   dir_length: length of the directory
 *   14  uint64   next_id: largest file_id of the saved instance + 1
 *   22  ...      block data, one saved block after the other
 *   end - dir_length: the directory, one entry per block in file order
 *   end 4 bytes  trailer magic "QVCK" (files this program saves)
 *   end + 4      uint32 CRC-32 (as zlib and ZIP compute it) of bytes 0 .. end - 1
 *
 * The trailer lets a load refuse a damaged file. A file that ends at `end`
 * (saved by another program) is still read, unchecked; any other bytes
 * after `end` make the file invalid.
 *
 * Directory entry (37 + n bytes): data_offset u32, data_length u32,
 * entry_length u32 (= 37 + n), index u32, n u32, start u64, length u64,
 * file_system u8, then the n serial bytes (n <= 32).
 *
 * Block data is a block's entry records in their packed form: the 86-byte
 * header (nine 4-byte pointer slots written as zero), the name bytes, then
 * 18 bytes per data run.
 *
 * Everything here works on a path with plain POSIX calls: the state file is
 * the program's own output, never a source disk. Failures come back as a
 * message; nothing reads outside the file or the buffers it read. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scantree.h"

namespace common::state {

inline constexpr char kMagic[5] = {'Q', 'V', 'P', 'A', 'R'};
inline constexpr char kTrailerMagic[4] = {'Q', 'V', 'C', 'K'};
inline constexpr uint32_t kTrailerBytes = 8;
inline constexpr uint32_t kHeaderBytes = 22;
inline constexpr uint32_t kEntryFixedBytes = 37;
inline constexpr uint32_t kMaxSerialBytes = 32;
/* One cylinder of 255 heads x 63 sectors x 512 bytes: disks this small or
   smaller are never matched against a state file. */
inline constexpr uint64_t kMinMatchDiskBytes = 8225280;

/* Identifies a saved partition: the disk serial and the partition's place,
   size and file-system type code. The serial is raw bytes. */
struct Key {
    std::string serial;
    uint64_t start = 0;
    uint64_t length = 0;
    uint8_t file_system = 0;

    bool operator==(const Key&) const = default;
};

struct DirEntry {
    uint32_t data_offset = 0;
    uint32_t data_length = 0;
    uint32_t entry_length = 0;
    uint32_t index = 0;
    Key key;
};

struct Directory {
    uint32_t end = kHeaderBytes;
    uint32_t dir_length = 0;
    uint64_t next_id = 0;
    bool checked = false; /* the file's checksum trailer was there and matched */
    std::vector<DirEntry> entries;
};

/* One record unpacked from block data. The header's pointer fields are null
   (they carry no meaning in a file); record_len and file_block_sec are as
   stored. */
struct Record {
    qv_scan_file_info header{};
    std::vector<uint8_t> name;
    std::vector<qv_block_info> runs;
};

/* Serials agree when their bytes are equal over the shorter of the two
   lengths (never more than 32 bytes). */
bool serials_agree(std::string_view a, std::string_view b);

/* ---- Records ---------------------------------------------------------- */

/* Appends one entry in packed form. Fails when the packed length does not
   fit record_len's 16 bits. */
bool pack_record(const qv_scan_file_info& entry, std::vector<uint8_t>& out, std::string& error);

/* Packs a block's entries (its `next` chain from `first`) into block data.
   The packed length must equal the block's total_bytes. */
bool pack_block(const qv_scan_info_block& block, std::vector<uint8_t>& out, std::string& error);

/* Splits block data into records. Refuses a record whose header, name or
   runs run past the data, or whose record_len disagrees with its name length
   and run count. */
bool unpack_block(std::span<const uint8_t> data, std::vector<Record>& out, std::string& error);

/* ---- The file --------------------------------------------------------- */

/* Reads and validates the header and directory. Refuses a file shorter than
   the header, a header whose end or dir_length lies outside the file, a
   directory shorter than one entry that is not empty, entries that run past
   the directory, entry lengths other than 37 + n, serials above 32 bytes,
   block data outside the data area or out of file order, a trailer whose
   checksum does not match, and bytes after `end` that are not a trailer.
   With check_magic false the magic bytes are not examined. */
bool read_directory(const std::string& path, Directory& dir, std::string& error, bool check_magic = true);

/* The distinct keys of a state file, in directory order. */
bool list_keys(const std::string& path, std::vector<Key>& keys, std::string& error);

/* Writes one block for a key. The first entry with an agreeing serial, the
   same index, start, length and file system is replaced in place (later
   blocks move when the length changed); otherwise the block is appended.
   The header's next_id is set to next_id. A missing or empty file starts
   afresh; any other file must be a valid state file (nothing else is ever
   overwritten). The file ends with the directory afterwards, without a
   trailer. */
bool save_block(const std::string& path, const Key& key, uint32_t index, std::span<const uint8_t> data,
                uint64_t next_id, std::string& error);

/* Saves every block of a tree (circular list from `head`) in list order;
   blocks whose first record is synthetic are skipped and take no index.
   Then appends the checksum trailer. Stops at the first failure, leaving
   the blocks saved so far and no trailer. */
bool save_tree(const std::string& path, const Key& key, const qv_scan_info_block* head, uint64_t next_id,
               std::string& error);

/* ---- Matching a file to an attached partition ------------------------- */

struct AttachedPartition {
    uint64_t start = 0;
    uint64_t length = 0;
    uint8_t file_system = 0;
};

struct AttachedDisk {
    std::string serial;
    uint64_t size = 0;
    std::vector<AttachedPartition> partitions; /* the disk's real partition list */
};

struct Match {
    bool matched = false;
    bool checked = false; /* the file carries a checksum trailer that matched */
    size_t disk = 0;      /* indexes into the disks given, valid when matched */
    size_t partition = 0;
    uint64_t start = 0; /* the matched partition's start; 0 may be a match */
    std::string error;  /* set when the file could not be read */
};

/* Which attached partition a state file belongs to: for each directory entry
   in order, each disk larger than 8,225,280 bytes in order whose serial
   agrees with the entry's; the first partition of that disk with the
   entry's start, length and file system. The magic is not examined. A
   missing file is an error: a question never creates it. */
Match match_partition(const std::string& path, std::span<const AttachedDisk> disks);

}  // namespace common::state
