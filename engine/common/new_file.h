// Writing a recovered file so that nothing is ever overwritten and no name
// ever holds half a file: the bytes go into "<name>.partial", created
// exclusively in the output folder, and the file takes its own name only
// when it is whole, by a rename that never replaces an existing file.
// Used by fennick-cli and the GUI.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace common {

enum class NewFile {
    kWritten,    // the file holds all its bytes under its name
    kNameTaken,  // a file of that name exists (or appeared meanwhile): try another name
    kStopped,    // the caller asked to stop; nothing is left behind
    kDiskFull,   // the output folder's disk is full; nothing is left behind
    kFailed,     // see `problem`; what was read of a damaged source may be kept
};

struct NewFileResult {
    NewFile outcome = NewFile::kFailed;
    std::string problem;       // for kFailed: what went wrong
    std::string partial_kept;  // for kFailed: the ".partial" name that keeps the part read, if any
};

// Gives the next `want` bytes of the source into `buffer`; false when they
// cannot be read.
using ReadNext = std::function<bool(uint8_t* buffer, uint32_t want)>;

// Writes `size` bytes from `read_next` (in pieces of at most `chunk` bytes,
// through `buffer`) into the new file `name` of the open folder `folder`.
// `stop` is asked before every piece.
NewFileResult write_new_file(int folder, const std::string& name, uint64_t size, const ReadNext& read_next,
                             const std::function<bool()>& stop, uint8_t* buffer, uint32_t chunk);

// Opens (making it when needed) the folder `name` inside `parent`, never
// following a symbolic link; -1 with errno on failure.
int open_subfolder(int parent, const std::string& name);

// Gives `from` the name `to` in one folder without ever replacing a file
// that has that name; false with errno EEXIST when the name is taken.
bool rename_without_replacing(int folder, const char* from, const char* to);

// Writes all of `data`, going on after short writes and EINTR.
bool write_all(int fd, const uint8_t* data, size_t length);

bool is_disk_full(int error);

}  // namespace common
