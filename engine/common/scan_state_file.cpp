// Scan-state files: packing tree blocks, writing them under a partition key,
// reading the directory back with strict bounds checks, and matching a file
// to an attached partition.
#include "scan_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "byte_reader.h"
#include "crc32.h"
#include "file_io.h"

namespace common::state {

namespace {

// Nine slots of 4 bytes put 36 zero bytes at the front of a packed record, which is why
// unpack_block reads the type at offset 36.
constexpr uint32_t kPointerSlots = 9;

// Low byte first, as the get readers expect: 0x1234 is stored as 34 12. The shifts keep the file
// format independent of the machine's byte order.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The bounded readers over the file's bytes (callers check the bounds first).
uint16_t get16(std::span<const uint8_t> s, size_t at) { return static_cast<uint16_t>(le16(std::as_bytes(s), at)); }
uint32_t get32(std::span<const uint8_t> s, size_t at) { return le32(std::as_bytes(s), at); }
uint64_t get64(std::span<const uint8_t> s, size_t at) { return le64(std::as_bytes(s), at); }

// Reads errno at the moment of the call, so it has to run before any other library call that may
// change errno.
std::string errno_text(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// CRC-32 of the file's first `length` bytes, read in pieces.
bool file_crc(int fd, uint64_t length, uint32_t& crc) {
    // At most 1 MiB is held at a time, however long the file is. A length of 0 gives an empty
    // buffer, and the loop below is not entered.
    std::vector<uint8_t> piece(std::min<uint64_t>(length, 1 << 20));
    uint32_t value = 0;
    for (uint64_t at = 0; at < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length - at, piece.size()));
        if (!read_at(fd, piece.data(), want, at)) return false;
        // The CRC so far is passed back in as the seed, so the pieces give one checksum over the
        // whole range: 2.5 MiB is read as 1, 1 and 0.5 MiB.
        value = crc32(std::as_bytes(std::span(piece.data(), want)), value);
        at += want;
    }
    crc = value;
    return true;
}

// Checks what follows the directory: nothing (a file saved without a
// checksum) or exactly a trailer whose checksum matches.
bool check_trailer(int fd, uint64_t size, const std::string& path, Directory& dir, std::string& error) {
    dir.checked = false;
    // The caller has checked that dir.end is not above size, so equality means that nothing
    // follows the directory. The file is accepted, but `checked` stays false to show that no
    // checksum vouched for it.
    if (size == dir.end) return true;
    uint8_t raw[kTrailerBytes];
    // The sum is made in 64 bits because dir.end may lie just below 4 GiB, where a 32-bit sum
    // would wrap. The size must fit exactly, so a trailer with further bytes behind it is refused
    // too.
    if (size != uint64_t{dir.end} + kTrailerBytes || !read_at(fd, raw, sizeof raw, dir.end) ||
        std::memcmp(raw, kTrailerMagic, sizeof kTrailerMagic) != 0) {
        error = path + ": " + std::to_string(size - dir.end) + " bytes follow the end of the scan state";
        return false;
    }
    uint32_t crc = 0;
    if (!file_crc(fd, dir.end, crc)) {
        error = errno_text("cannot read", path);
        return false;
    }
    // The stored CRC follows the magic at offset 4 of the trailer. It covers the bytes before the
    // trailer, the same range that append_trailer sums.
    if (crc != get32(std::span<const uint8_t>(raw, sizeof raw), 4)) {
        error = path + ": the checksum does not match its contents (the file is damaged)";
        return false;
    }
    dir.checked = true;
    return true;
}

// The magic and one zero byte fill offsets 0 to 5, then come the end at 6, the directory length at
// 10 and the next id at 14, 22 bytes in all. read_open_directory reads the fields at these
// offsets, so both must change together.
std::vector<uint8_t> encode_header(uint32_t end, uint32_t dir_length, uint64_t next_id) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    out.push_back(0);
    put32(out, end);
    put32(out, dir_length);
    put64(out, next_id);
    return out;
}

// The fixed fields take 37 bytes: five 32-bit numbers, two 64-bit ones and the file system byte at
// offset 36. The serial follows without a terminator; its length is the number at offset 16.
// parse_directory depends on this order.
void encode_entry(const DirEntry& e, std::vector<uint8_t>& out) {
    put32(out, e.data_offset);
    put32(out, e.data_length);
    put32(out, e.entry_length);
    put32(out, e.index);
    put32(out, static_cast<uint32_t>(e.key.serial.size()));
    put64(out, e.key.start);
    put64(out, e.key.length);
    out.push_back(e.key.file_system);
    out.insert(out.end(), e.key.serial.begin(), e.key.serial.end());
}

// Parses and checks the directory bytes against the header and file size.
bool parse_directory(std::span<const uint8_t> bytes, Directory& dir, std::string& error) {
    // Cannot wrap, since the caller has checked that the directory fits between the header and
    // dir.end.
    const uint32_t data_end = dir.end - dir.dir_length;
    uint32_t expected_offset = kHeaderBytes;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t left = bytes.size() - pos;
        const std::string where = "directory entry " + std::to_string(dir.entries.size()) + ": ";
        // Has to come before the fixed fields are read, because the get readers rely on the caller
        // for bounds.
        if (left < kEntryFixedBytes) {
            error = where + "only " + std::to_string(left) + " bytes left in the directory, an entry needs 37";
            return false;
        }
        auto entry = bytes.subspan(pos);
        DirEntry e;
        e.data_offset = get32(entry, 0);
        e.data_length = get32(entry, 4);
        e.entry_length = get32(entry, 8);
        e.index = get32(entry, 12);
        const uint32_t n = get32(entry, 16);
        e.key.start = get64(entry, 20);
        e.key.length = get64(entry, 28);
        e.key.file_system = entry[36];
        if (e.entry_length < kEntryFixedBytes) {
            error = where + "entry length " + std::to_string(e.entry_length) + " is below 37";
            return false;
        }
        // Bounding the serial length first keeps the sum in the next check small, so a huge stored
        // value cannot wrap it into a plausible entry length.
        if (n > kMaxSerialBytes) {
            error = where + "serial length " + std::to_string(n) + " is above 32";
            return false;
        }
        // A serial of 8 bytes needs an entry length of exactly 45. The length is also the step to
        // the next entry, and being at least 37 it makes every pass of the loop advance.
        if (e.entry_length != kEntryFixedBytes + n) {
            error = where + "entry length " + std::to_string(e.entry_length) + " does not match serial length " +
                    std::to_string(n);
            return false;
        }
        // Together with the length check above, this proves that the serial bytes copied further
        // down lie inside the directory.
        if (e.entry_length > left) {
            error = where + "entry runs past the end of the directory";
            return false;
        }
        // The offset is compared with data_end before it is subtracted, so the subtraction cannot
        // wrap. With data_end 500, a block at 100 may be at most 400 bytes long.
        if (e.data_offset < kHeaderBytes || e.data_offset > data_end || e.data_length > data_end - e.data_offset) {
            error = where + "block data at " + std::to_string(e.data_offset) + " length " +
                    std::to_string(e.data_length) + " lies outside the data area";
            return false;
        }
        // Blocks follow each other without gaps in directory order; saving
        // moves later blocks by shifting exactly this area.
        if (e.data_offset != expected_offset) {
            error = where + "block data at " + std::to_string(e.data_offset) +
                    " does not follow the previous block (expected " + std::to_string(expected_offset) + ")";
            return false;
        }
        expected_offset = e.data_offset + e.data_length;
        e.key.serial.assign(reinterpret_cast<const char*>(entry.data()) + kEntryFixedBytes, n);
        dir.entries.push_back(std::move(e));
        pos += dir.entries.back().entry_length;
    }
    // The last block must end right where the directory starts. For a file without entries both
    // values are 22, the end of the header.
    if (expected_offset != data_end) {
        error = "block data ends at " + std::to_string(expected_offset) + " but the directory starts at " +
                std::to_string(data_end);
        return false;
    }
    return true;
}

// Reads the header and directory of an open file of `size` bytes.
bool read_open_directory(int fd, uint64_t size, const std::string& path, Directory& dir, std::string& error,
                         bool check_magic) {
    // Entries are appended while parsing, so whatever the caller's object held before has to go
    // first.
    dir = Directory{};
    if (size < kHeaderBytes) {
        error = path + ": " + std::to_string(size) + " bytes, shorter than the 22-byte header";
        return false;
    }
    uint8_t raw[kHeaderBytes];
    if (!read_at(fd, raw, sizeof raw, 0)) {
        error = errno_text("cannot read the header of", path);
        return false;
    }
    std::span<const uint8_t> header(raw, sizeof raw);
    // match_partition turns off just this comparison; the structural checks below still apply to
    // its files.
    if (check_magic && std::memcmp(raw, kMagic, sizeof kMagic) != 0) {
        error = path + ": not a scan-state file (no QVPAR magic)";
        return false;
    }
    dir.end = get32(header, 6);
    dir.dir_length = get32(header, 10);
    dir.next_id = get64(header, 14);
    // A file cut short fails here, because its header still names the old end. A file longer than
    // `end` passes for now, and check_trailer judges the extra bytes.
    if (dir.end < kHeaderBytes || dir.end > size) {
        error = path + ": header end " + std::to_string(dir.end) + " lies outside the file of " + std::to_string(size) +
                " bytes";
        return false;
    }
    // Written as a subtraction, which the check on `end` has made valid; adding the two 32-bit
    // values could wrap.
    if (dir.dir_length > dir.end - kHeaderBytes) {
        error = path + ": directory length " + std::to_string(dir.dir_length) + " reaches before the block data";
        return false;
    }
    // Block data can be found through directory entries alone, so a file without a directory may
    // consist of nothing but its 22-byte header.
    if (dir.dir_length == 0 && dir.end != kHeaderBytes) {
        error = path + ": block data without a directory";
        return false;
    }
    if (dir.dir_length != 0 && dir.dir_length < kEntryFixedBytes) {
        error = path + ": directory of " + std::to_string(dir.dir_length) + " bytes is shorter than one entry";
        return false;
    }
    // The allocation is bounded by the real file size, since the checks above hold dir_length
    // below dir.end and dir.end within the file.
    std::vector<uint8_t> bytes(dir.dir_length);
    if (!bytes.empty() && !read_at(fd, bytes.data(), bytes.size(), dir.end - dir.dir_length)) {
        error = errno_text("cannot read the directory of", path);
        return false;
    }
    if (!parse_directory(bytes, dir, error)) {
        error = path + ": " + error;
        return false;
    }
    return check_trailer(fd, size, path, dir, error);
}

// A block is identified by its partition key and its index within that partition. Start, length
// and file system must be equal, while the serials need only agree on their common prefix.
bool entry_matches(const DirEntry& e, const Key& key, uint32_t index) {
    return e.index == index && e.key.start == key.start && e.key.length == key.length &&
           e.key.file_system == key.file_system && serials_agree(e.key.serial, key.serial);
}

}  // namespace

// Compares only as many bytes as the shorter serial has, and at most 32, so a shortened serial
// still matches the full one: "ABC" agrees with "ABC123", but "ABD" does not. An empty serial
// agrees with every other, which leaves the remaining key fields to decide.
bool serials_agree(std::string_view a, std::string_view b) {
    size_t n = std::min({a.size(), b.size(), static_cast<size_t>(kMaxSerialBytes)});
    return a.substr(0, n) == b.substr(0, n);
}

/* ---- Records ---------------------------------------------------------- */

bool pack_record(const qv_scan_file_info& entry, std::vector<uint8_t>& out, std::string& error) {
    // The sum is made in 32 bits so that an oversized record shows its true length. The fields
    // before the name take 86 bytes and each run 18, so a name of 20 bytes and 3 runs give 86 + 20
    // + 54 = 160.
    const uint32_t packed =
        QV_PACKED_HEADER_BYTES + entry.name_len + QV_PACKED_RUN_BYTES * uint32_t{entry.file_block_sec};
    // The record stores its own length in 16 bits. Even without a name, 3636 runs (65534 bytes)
    // are the most that fit; one more is refused rather than cut.
    if (packed > std::numeric_limits<uint16_t>::max()) {
        error = "entry " + std::to_string(entry.file_id) + ": packed length " + std::to_string(packed) +
                " does not fit a record";
        return false;
    }
    out.reserve(out.size() + packed);
    // The slots are written as zeros and skipped by unpack_block, so no memory address reaches the
    // file.
    out.insert(out.end(), kPointerSlots * 4, 0);
    put32(out, entry.type);
    put16(out, qv_entry_flags(&entry));
    out.push_back(entry.name_space_type);
    out.push_back(entry.name_len);
    // The length computed here is stored, not a length taken from the entry, so it agrees with the
    // name and run counts that unpack_block checks it against.
    put16(out, static_cast<uint16_t>(packed));
    put16(out, entry.file_block_sec);
    put16(out, entry.prev_record_len);
    put32(out, entry.file_serial);
    put64(out, entry.time);
    put64(out, entry.file_id);
    put64(out, entry.parent_id);
    put64(out, entry.size);
    const uint8_t* name = qv_entry_name_const(&entry);
    out.insert(out.end(), name, name + entry.name_len);
    const qv_block_info* runs = qv_entry_runs_const(&entry);
    // Each run is the type in 2 bytes, then the count, then the start, 8 bytes each. unpack_block
    // reads them back at offsets 0, 2 and 10 of the run.
    for (uint32_t i = 0; i < entry.file_block_sec; ++i) {
        put16(out, runs[i].block_type);
        put64(out, runs[i].block_count);
        put64(out, runs[i].block_start);
    }
    return true;
}

// Packs the block's linked records one after another into `out`, whose old contents are dropped.
// The result must come to exactly the block's own byte count, so a list and a count that disagree
// are reported before anything is saved.
bool pack_block(const qv_scan_info_block& block, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    for (const qv_scan_file_info* e = block.first; e != nullptr; e = e->next) {
        if (!pack_record(*e, out, error)) return false;
        // Ends the walk once the count is exceeded, so a list that is far too long, or runs in a
        // circle, cannot fill memory. The check after the loop then reports the mismatch.
        if (out.size() > block.total_bytes) break;
    }
    if (out.size() != block.total_bytes) {
        error = "block records pack to " + std::to_string(out.size()) + " bytes, the block counts " +
                std::to_string(block.total_bytes);
        return false;
    }
    return true;
}

// Reverses pack_block on bytes that may be damaged: each record is checked against the bytes left
// before its name and runs are read. On failure `out` keeps the records unpacked before the bad
// one, so callers have to look at the result first.
bool unpack_block(std::span<const uint8_t> data, std::vector<Record>& out, std::string& error) {
    out.clear();
    size_t pos = 0;
    while (pos < data.size()) {
        const std::string where = "record at " + std::to_string(pos) + ": ";
        // Makes sure of the fixed fields before they are read; the name and the runs are covered
        // by the two length checks further down.
        if (data.size() - pos < QV_PACKED_HEADER_BYTES) {
            error = where + "header runs past the block data";
            return false;
        }
        auto rec = data.subspan(pos);
        Record r;
        qv_scan_file_info& h = r.header;
        h.type = get32(rec, 36);
        h.flags = get16(rec, 40);
        h.name_space_type = rec[42];
        h.name_len = rec[43];
        h.record_len = get16(rec, 44);
        h.file_block_sec = get16(rec, 46);
        h.prev_record_len = get16(rec, 48);
        h.file_serial = get32(rec, 50);
        h.time = get64(rec, 54);
        h.file_id = get64(rec, 62);
        h.parent_id = get64(rec, 70);
        h.size = get64(rec, 78);
        const size_t expected =
            QV_PACKED_HEADER_BYTES + size_t{h.name_len} + QV_PACKED_RUN_BYTES * size_t{h.file_block_sec};
        // The stored length must equal what the name length and run count require. This ties the
        // three fields together, so the single bounds check below covers the name and all the
        // runs, and a length of 0 cannot stall the loop.
        if (h.record_len != expected) {
            error = where + "record length " + std::to_string(h.record_len) + " disagrees with name length " +
                    std::to_string(h.name_len) + " and " + std::to_string(h.file_block_sec) + " runs";
            return false;
        }
        if (h.record_len > rec.size()) {
            error = where + "record length " + std::to_string(h.record_len) + " runs past the block data";
            return false;
        }
        auto name = rec.subspan(QV_PACKED_HEADER_BYTES, h.name_len);
        r.name.assign(name.begin(), name.end());
        size_t at = QV_PACKED_HEADER_BYTES + h.name_len;
        r.runs.reserve(h.file_block_sec);
        // `at` steps from run to run: after a name of 20 bytes the first run is at 106 and the
        // second at 124.
        for (uint32_t i = 0; i < h.file_block_sec; ++i, at += QV_PACKED_RUN_BYTES) {
            r.runs.push_back(qv_block_info{get16(rec, at), get64(rec, at + 2), get64(rec, at + 10)});
        }
        pos += h.record_len;
        out.push_back(std::move(r));
    }
    return true;
}

/* ---- The file --------------------------------------------------------- */

namespace {

// Opens the file (made with mode 0644 when O_CREAT is given) and takes its
// size; -1 with the reason in `error` when either fails.
int open_sized(const std::string& path, int flags, uint64_t& size, std::string& error) {
    // Fd owns the descriptor, so the early returns close it.
    Fd fd(::open(path.c_str(), flags, 0644));
    if (fd.get() < 0) {
        error = errno_text("cannot open", path);
        return -1;
    }
    if (!file_size(fd.get(), size)) {
        error = errno_text("cannot get the size of", path);
        return -1;
    }
    // Gives up ownership without closing; the caller must wrap the descriptor in its own Fd.
    return fd.release();
}

}  // namespace

// Opens without O_CREAT, so a missing file is an error and is not made.
bool read_directory(const std::string& path, Directory& dir, std::string& error, bool check_magic) {
    uint64_t size = 0;
    Fd fd(open_sized(path, O_RDONLY | O_CLOEXEC, size, error));
    if (fd.get() < 0) return false;
    return read_open_directory(fd.get(), size, path, dir, error, check_magic);
}

// The directory has one entry per block, so a partition saved in five blocks appears five times.
// Its key is listed once, at the place of its first entry.
bool list_keys(const std::string& path, std::vector<Key>& keys, std::string& error) {
    keys.clear();
    Directory dir;
    if (!read_directory(path, dir, error)) return false;
    for (const DirEntry& e : dir.entries) {
        if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) keys.push_back(e.key);
    }
    return true;
}

// Puts one block into the file, either in place of the entry with the same key and index or behind
// the last block. Suppose block A has 100 bytes at 22, B has 50 at 122, and two entries of 45
// bytes end the file at 262. Replacing A with 130 bytes moves B to 152 and the end to 292. Any
// checksum trailer is lost, so save_tree appends a new one when all blocks are in.
bool save_block(const std::string& path, const Key& key, uint32_t index, std::span<const uint8_t> data,
                uint64_t next_id, std::string& error) {
    // A longer serial would be refused by parse_directory, which would make the whole file
    // unreadable.
    if (key.serial.size() > kMaxSerialBytes) {
        error = "serial of " + std::to_string(key.serial.size()) + " bytes is above 32";
        return false;
    }
    uint64_t size = 0;
    Fd fd(open_sized(path, O_RDWR | O_CREAT | O_CLOEXEC, size, error));
    if (fd.get() < 0) return false;
    Directory dir;
    // Only a new (empty) file starts afresh: anything else must be a state
    // file, so that no other file is ever overwritten.
    if (size > 0 && !read_open_directory(fd.get(), size, path, dir, error, true)) return false;

    const uint32_t entry_length = kEntryFixedBytes + static_cast<uint32_t>(key.serial.size());
    auto hit = std::find_if(dir.entries.begin(), dir.entries.end(),
                            [&](const DirEntry& e) { return entry_matches(e, key, index); });
    // This, the old length and the position are taken from `hit` before the push_back below, which
    // may move the entries and leave `hit` dangling.
    const bool replace = hit != dir.entries.end();
    const uint64_t old_len = replace ? hit->data_length : 0;
    const uint32_t data_start = dir.end - dir.dir_length;
    uint64_t write_pos;  // where the new block data goes
    uint64_t tail_from;  // later blocks' data that must follow it
    size_t new_pos;      // the entry's place in the directory
    if (replace) {
        write_pos = hit->data_offset;
        tail_from = uint64_t{hit->data_offset} + hit->data_length;
        new_pos = static_cast<size_t>(hit - dir.entries.begin());
    } else {
        // An added block starts where the directory stands now. That directory is already in
        // memory and is written again behind the new data.
        write_pos = data_start;
        tail_from = data_start;
        new_pos = dir.entries.size();
        // Only a placeholder, so that the entry count is right; it is filled in once the new size
        // is known to fit.
        dir.entries.push_back(DirEntry{});
    }
    // The bytes between the replaced block and the directory, which is exactly the later blocks
    // because blocks have no gaps. It is 0 for an added block.
    const uint64_t tail_len = data_start - tail_from;

    uint64_t dir_length = 0;
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        // The entry being written counts with its new length. A replaced entry takes over the
        // caller's key, and its serial may be longer or shorter than the stored one it agreed
        // with.
        dir_length += i == new_pos ? entry_length : dir.entries[i].entry_length;
    }
    const uint64_t new_end = write_pos + data.size() + tail_len + dir_length;
    // Offsets and lengths are stored in 32 bits. Checking the 64-bit sum here, before the casts
    // below and before any write, keeps a too large state from being stored with wrapped numbers.
    if (new_end > std::numeric_limits<uint32_t>::max()) {
        error = path + ": the state file would grow beyond 4 GiB";
        return false;
    }

    DirEntry& entry = dir.entries[new_pos];
    entry = DirEntry{static_cast<uint32_t>(write_pos), static_cast<uint32_t>(data.size()), entry_length, index, key};
    // Later blocks move by the change in length.
    for (size_t i = new_pos + 1; i < dir.entries.size(); ++i) {
        // The new length is added before the old one is taken off, so the unsigned sum does not go
        // below zero when a block shrinks: with A going from 100 to 60 bytes, B moves from 122 to
        // 82.
        dir.entries[i].data_offset = static_cast<uint32_t>(dir.entries[i].data_offset + data.size() - old_len);
    }

    // Everything from the write position on is rewritten from memory: the new
    // data, the later blocks' data, then the directory.
    std::vector<uint8_t> out(data.begin(), data.end());
    out.resize(data.size() + tail_len);
    // The later blocks must be read before the write below, which may cover their old place.
    if (tail_len > 0 && !read_at(fd.get(), out.data() + data.size(), tail_len, tail_from)) {
        error = errno_text("cannot read the later blocks of", path);
        return false;
    }
    for (const DirEntry& e : dir.entries) encode_entry(e, out);

    const auto header = encode_header(static_cast<uint32_t>(new_end), static_cast<uint32_t>(dir_length), next_id);
    if (!write_at(fd.get(), out.data(), out.size(), write_pos) ||
        !write_at(fd.get(), header.data(), header.size(), 0)) {
        error = errno_text("cannot write", path);
        return false;
    }
    // Drops what is left beyond the new end: the old trailer, and old bytes when the file became
    // shorter. Left in place, they would make check_trailer refuse the file.
    if (::ftruncate(fd.get(), static_cast<off_t>(new_end)) != 0) {
        error = errno_text("cannot cut", path);
        return false;
    }
    return true;
}

namespace {

// Appends the checksum trailer to a file that ends with its directory.
bool append_trailer(const std::string& path, std::string& error) {
    // Opened afresh because save_block closes its descriptor on return. Without O_CREAT, a file
    // that is not there is an error.
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    uint64_t size = 0;
    if (fd.get() < 0 || !file_size(fd.get(), size)) {
        error = errno_text("cannot open", path);
        return false;
    }
    uint32_t crc = 0;
    // Sums the file up to its current size, so this must run after the last save_block; any later
    // change to the contents would make the checksum wrong.
    if (!file_crc(fd.get(), size, crc)) {
        error = errno_text("cannot read", path);
        return false;
    }
    std::vector<uint8_t> trailer(kTrailerMagic, kTrailerMagic + sizeof kTrailerMagic);
    put32(trailer, crc);
    // Written at the old size, which is the directory's end, where check_trailer looks for it.
    if (!write_at(fd.get(), trailer.data(), trailer.size(), size)) {
        error = errno_text("cannot write", path);
        return false;
    }
    return true;
}

}  // namespace

// Saves the blocks of a list under one key, then seals the file with a checksum. `head` is just
// the anchor of the list: the walk starts behind it, ends at null or on coming back to it, and
// does not save the records of `head` itself.
bool save_tree(const std::string& path, const Key& key, const qv_scan_info_block* head, uint64_t next_id,
               std::string& error) {
    if (head == nullptr) {
        error = "no block list";
        return false;
    }
    uint32_t index = 0;
    std::vector<uint8_t> data;
    for (const qv_scan_info_block* b = head->next; b != nullptr && b != head; b = b->next) {
        // Empty blocks and those whose first record is flagged synthetic are skipped without using
        // up an index: of a normal, a synthetic and another normal block, the normal ones get 0
        // and 1. The null test has to come first, as the flags are read from that record.
        if (b->first == nullptr || (qv_entry_flags(b->first) & QV_FLAG_SYNTHETIC) != 0) continue;
        if (!pack_block(*b, data, error)) return false;
        // Each call is complete in itself and leaves a file with a valid directory. If a later
        // block fails, the earlier ones stay, and without a trailer the file reads back with
        // `checked` false.
        if (!save_block(path, key, index, data, next_id, error)) return false;
        ++index;
    }
    return append_trailer(path, error);
}

/* ---- Matching --------------------------------------------------------- */

Match match_partition(const std::string& path, std::span<const AttachedDisk> disks) {
    // A question about a file never creates it: a mistyped path is an
    // error, not a new empty state file.
    Match result;
    Directory dir;
    // The last argument accepts a file without the magic. On failure `error` holds the reason,
    // which tells an unreadable file from one that simply matches no partition.
    if (!read_directory(path, dir, result.error, false)) return result;
    result.checked = dir.checked;
    for (const DirEntry& e : dir.entries) {
        for (size_t d = 0; d < disks.size(); ++d) {
            const AttachedDisk& disk = disks[d];
            // Skips a disk whose size is at or below the minimum, before any of its partitions are
            // compared. The serial test passes on a common prefix, so a disk that reports a
            // shortened serial is still considered.
            if (disk.size <= kMinMatchDiskBytes || !serials_agree(disk.serial, e.key.serial)) continue;
            for (size_t p = 0; p < disk.partitions.size(); ++p) {
                const AttachedPartition& part = disk.partitions[p];
                // These three must be equal, with no tolerance, since the serial test alone may
                // let several disks through.
                if (part.start == e.key.start && part.length == e.key.length && part.file_system == e.key.file_system) {
                    result.matched = true;
                    result.disk = d;
                    result.partition = p;
                    result.start = part.start;
                    // The first hit wins, in the order of directory entries, then disks, then
                    // partitions; the order of `disks` therefore decides between equal candidates.
                    return result;
                }
            }
        }
    }
    // Reached when the file was read but no partition fits.
    return result;
}

}  // namespace common::state
