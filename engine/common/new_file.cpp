// Writing a recovered file without replacing anything (see new_file.h).
#include "new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "output_names.h"

namespace common {
namespace {

constexpr unsigned kMaxPartialNames = 100;

// How copy_into ended; write_new_file turns it into the caller's result and decides from it
// whether the partial file stays.
struct Copy {
    NewFile outcome = NewFile::kWritten;
    std::string problem;
    bool source_damaged = false;  // a part of it was read before the source failed
};

Copy copy_into(int out, uint64_t size, const ReadNext& read_next, const std::function<bool()>& stop, uint8_t* buffer,
               uint32_t chunk) {
    // Goes chunk by chunk: 2500000 bytes with a chunk of 1048576 are read as 1048576, 1048576 and
    // 402848. A size of 0 skips the loop and counts as written, giving an empty file.
    for (uint64_t done = 0; done < size;) {
        if (stop()) return {NewFile::kStopped, {}, false};
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(size - done, chunk));
        if (!read_next(buffer, want)) {
            // The failing chunk is not written, so the output holds exactly `done` bytes. With 0
            // there is nothing worth keeping.
            return {NewFile::kFailed, "the source could not be read after " + std::to_string(done) + " bytes",
                    done > 0};
        }
        if (!write_all(out, buffer, want)) {
            // errno is still the one write_all left, so nothing that could change it may come in
            // between.
            if (is_disk_full(errno)) return {NewFile::kDiskFull, {}, false};
            return {NewFile::kFailed,
                    errno == EFBIG ? "it is too large for the output folder's file system"
                                   : std::string("writing it failed: ") + strerror(errno),
                    false};
        }
        done += want;
    }
    return {};
}

}  // namespace

bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            // A write of 0 bytes sets no errno; without this the caller would judge a stale one.
            errno = ENOSPC;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

int open_subfolder(int parent, const std::string& name) {
    // A folder that is already there is reused. EEXIST also comes for a file or a symbolic link of
    // that name; the flags of the open below refuse both.
    if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

bool rename_without_replacing(int folder, const char* from, const char* to) {
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    // Only these two errors lead to the fallbacks; others, such as EEXIST for a taken name, go to
    // the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that flag: a hard link fails on a taken name.
    if (linkat(folder, from, folder, to, 0) == 0) {
        // The file has both names after the link, so dropping the old one completes the rename.
        unlinkat(folder, from, 0);
        return true;
    }
    if (errno == EEXIST) return false;
    // No hard links either (FAT): look, then rename; the folder is ours.
    struct stat existing;
    if (fstatat(folder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // Set by hand because fstatat succeeded; write_new_file tells a taken name from other
        // failures by this value.
        errno = EEXIST;
        return false;
    }
    return renameat(folder, from, folder, to) == 0;
}

NewFileResult write_new_file(int folder, const std::string& name, uint64_t size, const ReadNext& read_next,
                             const std::function<bool()>& stop, uint8_t* buffer, uint32_t chunk) {
    NewFileResult result;
    std::string partial;
    int created = -1;
    for (unsigned n = 1; n <= kMaxPartialNames && created < 0; ++n) {
        partial = name_with_tail(name, n == 1 ? ".partial" : "." + std::to_string(n) + ".partial");
        // O_EXCL makes a leftover partial file fail with EEXIST, so the next name is tried
        // (".partial", then ".2.partial") and the leftover stays as it is. Any other error would
        // hit every name and ends the loop.
        created = openat(folder, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (created < 0 && errno != EEXIST) break;
    }
    if (created < 0) {
        result.outcome = is_disk_full(errno) ? NewFile::kDiskFull : NewFile::kFailed;
        result.problem = partial + ": " + strerror(errno);
        return result;
    }
    Fd out(created);
    Copy copy = copy_into(out.get(), size, read_next, stop, buffer, chunk);
    struct stat written;
    // Compares the size on disk with the promised one before the file can get its final name.
    if (copy.outcome == NewFile::kWritten && fstat(out.get(), &written) == 0 &&
        static_cast<uint64_t>(written.st_size) != size) {
        copy.outcome = NewFile::kFailed;
        copy.problem = "the written file has " + std::to_string(written.st_size) + " bytes, not " + std::to_string(size);
    }
    // Closed by hand because some file systems report a failed write only here; release() keeps
    // the destructor from closing the descriptor again. An earlier failure keeps its own message.
    if (close(out.release()) != 0 && copy.outcome == NewFile::kWritten) {
        copy.outcome = is_disk_full(errno) ? NewFile::kDiskFull : NewFile::kFailed;
        copy.problem = std::string("writing it failed: ") + strerror(errno);
    }
    if (copy.outcome == NewFile::kWritten) {
        // The final name appears only after the copy, the size check and the close succeeded, so
        // it never stands for a half-written file.
        if (rename_without_replacing(folder, partial.c_str(), name.c_str())) {
            result.outcome = NewFile::kWritten;
            return result;
        }
        // source_damaged is false here, so the complete copy is removed below even when only its
        // name was taken.
        copy.outcome = errno == EEXIST ? NewFile::kNameTaken : NewFile::kFailed;
        copy.problem = std::string("renaming it failed: ") + strerror(errno);
    }
    // What could be read of a damaged source is kept under the ".partial"
    // name; anything else unfinished goes.
    const bool keep = copy.outcome == NewFile::kFailed && copy.source_damaged;
    if (keep) {
        result.partial_kept = partial;
    } else {
        unlinkat(folder, partial.c_str(), 0);
    }
    result.outcome = copy.outcome;
    result.problem = copy.problem;
    return result;
}

}  // namespace common
