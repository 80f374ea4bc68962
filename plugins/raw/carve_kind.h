// File kinds for the carving loop: the static descriptor of a kind, the
// candidate file the loop follows, and the contract of the header and data
// tests that recognise and follow a kind.
//
// Header test: `block` points at a block start with `read_size` bytes valid
// behind it (at least 64 KiB, zero past the end of the device). Before the
// call the loop resets `found` and sets found->kind. A test that recognises a
// file start sets at least found->extension (a static text), optionally
// min_size, declared_size, data_test, final_test, and returns 1; otherwise it
// returns 0. `current` is the file in progress (current->kind null when none);
// a test may refuse because of it. `safe` is 1 except for the tar
// continuation check.
//
// Data test: `window` holds the previous block followed by the current block
// (`window_size` = 2 x block size). file->size counts the bytes of the file
// before the current block, so file byte p is at window index
// p - size + window_size / 2 (see window_index). Result 2 ends the file with
// the current block; anything else lets it go on. A test may replace
// file->data_test for the following blocks.
//
// Exact ends: a test that knows where the file truly ends (a declared size,
// an end marker, the last record of a walk) sets file->data_end to the file's
// length in bytes when it returns 2. The loop then records the file with that
// size instead of whole blocks. Files whose end is not known keep the
// whole-block size.
//
// Decoders: a data test that must keep heap memory across blocks (the state
// of a decompressor) stores it in file->decoder and the function that frees
// it in file->release, on its first call. The loop frees it through
// release_decoder whenever the file goes: finished, dropped below its minimum
// size, replaced by a new header, or left behind by a stopped scan; a data
// test that gives up its decoder calls release_decoder itself. Header tests
// never allocate: the scratch record they fill is copied into the file in
// progress or thrown away, and must hold no decoder either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "byte_reader.h"

namespace carve {

struct Kind;
struct KindStat;
struct CarveFile;
class JoinSpace;
struct Run;

using HeaderTest = int(const uint8_t* block, uint32_t read_size, int safe, const CarveFile* current, CarveFile* found);
using DataTest = int(const uint8_t* window, uint32_t window_size, CarveFile* file);
using FinalTest = void(CarveFile* file);
// Looks for the rest of a broken file (see JoinSpace); true with the
// pieces of the whole file in `pieces`.
using JoinTest = bool(const CarveFile& file, const JoinSpace& space, std::vector<Run>* pieces);
// For a kind without signature bytes, whose header test runs at every
// block: a cheap look at the block that every block the test accepts
// passes, so that the others cost no call.
using HeaderPrecheck = bool(const uint8_t* block, uint32_t read_size);

// A signature: `length` bytes expected at `offset` of a block start.
struct SignatureDef {
    uint32_t offset;
    uint32_t length;
    const uint8_t* bytes;
};

// The static descriptor of a kind (one per kind, in table order).
struct Kind {
    const char* extension;  // default extension; empty for the two structure markers
    const char* description;
    uint64_t min_header_spacing;  // no header search while a file of this kind is smaller
    uint64_t max_size;            // the file ends when its counted size reaches it; 0 = no limit
    uint32_t recoverable;
    uint32_t enabled_by_default;
    HeaderTest* header_test;
    std::span<const SignatureDef> signatures;  // empty: one signature without bytes (tested at every block)
    const char* other_extensions;              // space-separated extensions the header test gives besides `extension`
};

// A kind enabled for one run.
struct KindStat {
    uint32_t found;
    const Kind* kind;
    uint32_t index;  // position among the enabled kinds; selects the serial table
};

// The file being carved (and the scratch record header tests fill).
struct CarveFile {
    const KindStat* kind;  // null = no file in progress
    uint64_t size;         // bytes counted so far (whole blocks)
    uint64_t size_on_disk;
    const char* extension;   // static text
    uint64_t start;          // absolute byte offset of the header block
    uint64_t declared_size;  // size from the file's structures; parse position of walkers
    uint64_t min_size;       // a file that ends smaller is not kept
    uint64_t error_offset;
    uint64_t data_end;  // exact length when the file's structure ends it; 0 = unknown
    // Set by a data test when the file's structure breaks before its end
    // (a checksum fails, a record is not one): the length proven good. The
    // file is kept to there and marked broken; what follows is searched
    // again for files of its own.
    uint64_t broken_at;
    JoinTest* join_test;  // set with broken_at by kinds that can find the rest
    // From this file offset on, the file's structure holds no files of its
    // own (plain samples or pixels, audio frames): a header found there, at
    // a block its structure still claims, means the file was stored in
    // pieces and other data lies where it went on. The file then ends
    // there, broken. 0 = the file's structure is trusted to its end.
    uint64_t foreign_headers_from;
    uint64_t extra;
    uint32_t time;
    DataTest* data_test;
    FinalTest* final_test;  // called when the file is finished, before data_end is applied
    uint64_t state[4];      // free for a kind's data tests
    void* decoder;          // heap state of a data test; null when none
    // Frees `decoder`; set together with it (see Decoders above).
    void (*release)(CarveFile* file);
};

// Frees the file's decoder, if any. Safe to call again: both fields end null.
inline void release_decoder(CarveFile* file) {
    if (file->decoder != nullptr && file->release != nullptr) file->release(file);
    file->decoder = nullptr;
    file->release = nullptr;
}

// The 201 kinds in table order.
std::span<const Kind> kind_table();

// ---- Shared tests ----------------------------------------------------------

// Ends the file in the block that holds its declared_size-th byte, with
// data_end = declared_size.
DataTest size_by_declared;

// ---- Helpers for tests -------------------------------------------------------

inline bool is_kind(const CarveFile* file, const char* extension) {
    return file != nullptr && file->kind != nullptr && std::strcmp(file->kind->kind->extension, extension) == 0;
}

// True when `length` bytes at `offset` lie inside `size` bytes.
inline bool inside(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Window index of file byte `position` (may be negative or past the window).
inline int64_t window_index(const CarveFile* file, uint64_t position, uint32_t window_size) {
    return static_cast<int64_t>(position) - static_cast<int64_t>(file->size) + static_cast<int64_t>(window_size / 2);
}

// File position of window index `index` (the inverse of window_index).
inline uint64_t file_position(const CarveFile* file, int64_t index, uint32_t window_size) {
    return static_cast<uint64_t>(static_cast<int64_t>(file->size) - window_size / 2 + index);
}

// The file ends at `end`, which may lie blocks ahead: from here on
// size_by_declared waits for the block that holds its last byte.
inline int end_at(const uint8_t* window, uint32_t window_size, CarveFile* file, uint64_t end) {
    file->declared_size = end;
    file->data_test = size_by_declared;
    return size_by_declared(window, window_size, file);
}

// The carving loop's windows are read with the unchecked readers: every
// test checks its window size before it reads.
using common::unchecked::be16;
using common::unchecked::be32;
using common::unchecked::be64;
using common::unchecked::le16;
using common::unchecked::le32;
using common::unchecked::le64;

// First occurrence of `needle` in the first `size` bytes of `data`, or null.
inline const uint8_t* find_text(const uint8_t* data, size_t size, const char* needle) {
    return static_cast<const uint8_t*>(memmem(data, size, needle, std::strlen(needle)));
}

// The two kinds that only end the file before them and never become files.
inline bool is_structure_marker(const Kind& kind) {
    return std::strcmp(kind.description, "FAT subdirectory") == 0 || std::strcmp(kind.description, "NTFS FILE") == 0;
}

// Accepts the header with the kind's default extension (for kinds whose
// signature is all there is to test).
inline int accept_default(CarveFile* found) {
    found->extension = found->kind->kind->extension;
    return 1;
}

// The precheck of a header test, or null when it has none.
HeaderPrecheck* precheck_of(HeaderTest* test);

// ---- Header tests of the kinds with their own detection --------------------
// Structure markers and the main kinds (kinds_main*.cpp).
HeaderTest header_fat_subdir, header_ntfs, header_tar, header_jpg, header_gif, header_png, header_mp3, header_mov,
    header_zip, header_riff, header_pdf, header_doc, header_exe;
// Record walkers and text (kinds_records*.cpp, kinds_text*.cpp).
HeaderTest header_ab, header_bac, header_dv, header_dxf, header_ecryptfs, header_emf, header_evt, header_gpg,
    header_m2ts, header_mpg, header_ogg, header_ps, header_psd, header_qbb, header_win, header_wv,
    header_text_signature, header_txt;

}  // namespace carve
