// Reads qv_pars_proc.config: sections of numbered entries, each line naming a
// module (loaded through the device layer) and an exported symbol.
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config_reader.h"
#include "config_store.h"
#include "corehub.h"
#include "devio.h"
#include "logsetup.h"

namespace {

// Fills the logcfg store from a text file and answers lookups in it. qv_init_config works out the
// path, qv_init_config_file opens the file under config_lock, and read_config_pieces hands it line
// by line to read_piece. A section line changes current_section; an entry line is resolved to an
// address in a loaded module and stored under that section, where qv_read_config finds it later.
// The system interface must exist before reading, since modules are loaded through it. A module or
// symbol that cannot be found costs only its own entry, while an entry line without a number ends
// the read.
constexpr const char* kModule = "logsetup";
// The most characters one fgets call takes, line feed included, so a configuration line has to fit
// in 254 to arrive whole.
constexpr size_t kPieceLength = 254;
constexpr size_t kModuleNameMax = 59;
constexpr size_t kSymbolNameMax = 63;

// Null between reads, except after a read that stopped early: the open stream then makes
// qv_init_config_file refuse further reads.
FILE* config_stream;
qv_lock config_lock;
// Null until the first section line of a read; entry lines that come before it are ignored.
qv_config_section* current_section;

enum class PieceResult { kGoOn, kStop };

// Removes every space, ends the piece at its first line feed and drops a
// carriage return before it (a file written with CR LF line ends reads like
// one with LF, as in text mode).
std::string clean_piece(const char* raw) {
    std::string piece;
    for (const char* c = raw; *c != '\0' && *c != '\n'; ++c) {
        if (*c != ' ') piece.push_back(*c);
    }
    // The carriage return goes only if a line feed really ended the piece. "(1)=a, b" with CR LF
    // becomes "(1)=a,b".
    if (raw[std::strcspn(raw, "\n")] == '\n' && !piece.empty() && piece.back() == '\r') piece.pop_back();
    return piece;
}

// The run of characters from `at` up to the next comma (or the end).
std::string comma_run(const std::string& piece, size_t& at) {
    size_t end = piece.find(',', at);
    if (end == std::string::npos) end = piece.size();
    std::string run = piece.substr(at, end - at);
    // Leaves `at` on the comma itself, so the caller has to skip it before reading the next field.
    at = end;
    return run;
}

// Repeated separators count as one: "((1)==a,,b" reads like "(1)=a,b". A field therefore cannot be
// left empty to reach the one after it.
void skip_all(const std::string& piece, size_t& at, char c) {
    while (at < piece.size() && piece[at] == c) ++at;
}

// The value a line names: the module's handle for a symbol that is a prefix
// of "DATA", otherwise the address of the exported symbol. Null on failure,
// which is logged.
void* resolve(const std::string& module_name, const std::string& symbol) {
    // Dereferenced without a test because qv_init_config_file has already refused to read when
    // either pointer is null.
    sys_table* services = (*qv_get_gold_sys_interface())->sys;
    std::string file_name = module_name.substr(0, kModuleNameMax) + ".so";
    qv_module module = services->load_module ? services->load_module(file_name.c_str()) : nullptr;
    if (module == nullptr) {
        QV_LOG(QV_LOG_CONFIG, 0, kModule, "configuration: module %s could not be loaded; its entry is skipped",
               file_name.c_str());
        logcfg::add_problem(file_name + " load fail !");
        return nullptr;
    }
    std::string name = symbol.substr(0, kSymbolNameMax);
    // The comparison covers only the length of the name, so "DAT" or a missing symbol also gives
    // the module handle, while "DATAX" is looked up as a symbol.
    if (std::strncmp("DATA", name.c_str(), name.size()) == 0 && name.size() <= 4) return module;
    void* address = services->get_proc ? services->get_proc(module, name.c_str()) : nullptr;
    if (address == nullptr) {
        QV_LOG(QV_LOG_CONFIG, 0, kModule, "configuration: module %s has no symbol %s; its entry is skipped",
               file_name.c_str(), name.c_str());
        logcfg::add_problem(file_name + ": " + name + "() GetProcAddress fail !");
    }
    return address;
}

// One "(number)=module,symbol[,key]" line of the current section.
PieceResult read_entry_line(const std::string& piece) {
    size_t at = 0;
    skip_all(piece, at, '(');
    if (at >= piece.size() || !std::isdigit(static_cast<unsigned char>(piece[at]))) {
        QV_LOG(QV_LOG_CONFIG, 0, kModule,
               "configuration line \"%.100s\" has no entry number: the rest of the file is not read", piece.c_str());
        logcfg::add_problem("file read error! at: " + piece);
        return PieceResult::kStop;
    }
    uint32_t number = 0;
    for (; at < piece.size() && std::isdigit(static_cast<unsigned char>(piece[at])); ++at) {
        number = number * 10u + static_cast<uint32_t>(piece[at] - '0');
    }
    // Searching for the equals sign steps over the closing bracket and anything else after the
    // number.
    size_t equals = piece.find('=', at);
    at = equals == std::string::npos ? piece.size() : equals;
    skip_all(piece, at, '=');
    std::string module_name = comma_run(piece, at);
    skip_all(piece, at, ',');
    std::string symbol = comma_run(piece, at);
    std::string key;
    // The key is all that remains, with its commas dropped: ",k,1" gives "k1".
    for (size_t i = at; i < piece.size(); ++i) {
        if (piece[i] != ',') key.push_back(piece[i]);
    }
    // Resolved before the entry is looked up or added, so a line that fails leaves no entry
    // without a value behind.
    void* value = resolve(module_name, symbol);
    if (value == nullptr) return PieceResult::kGoOn;
    qv_config_entry* entry =
        logcfg::find_or_add_entry(current_section, static_cast<uint8_t>(number), key.data(), key.size());
    if (entry != nullptr) logcfg::store_value(entry, value);
    return PieceResult::kGoOn;
}

PieceResult read_piece(const char* raw) {
    if (raw[0] == '\0' || raw[0] == '\n') return PieceResult::kGoOn;
    std::string piece = clean_piece(raw);
    // Tested after the spaces are gone, so an indented comment line is recognised too.
    if (piece.rfind("//", 0) == 0) return PieceResult::kGoOn;
    if (!piece.empty() && piece[0] == '[') {
        size_t at = 0;
        skip_all(piece, at, '[');
        size_t end = piece.find(']', at);
        if (end == std::string::npos) end = piece.size();
        current_section = logcfg::add_section(piece.data() + at, end - at);
        return PieceResult::kGoOn;
    }
    if (!piece.empty() && piece[0] == '(' && current_section != nullptr) return read_entry_line(piece);
    return PieceResult::kGoOn;
}

// The caller must hold config_lock: it is left and deleted here, and the next qv_init_config_file
// creates it again. Returns 0 so that callers can return the result directly.
int fail_to_open(const char* path, const char* reason) {
    QV_LOG(QV_LOG_CONFIG, 0, kModule, "configuration file %s cannot be opened: %s", path, reason);
    logcfg::add_problem(std::string("can't open file ") + path);
    qv_lock_leave(&config_lock);
    qv_lock_delete(&config_lock);
    return 0;
}

std::string config_path_beside_program() {
    char program[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return QV_CONFIG_FILE_NAME;
    std::string path(program, static_cast<size_t>(length));
    // Keeps everything up to and including the last slash: "/opt/qv/gui" gives "/opt/qv/" before
    // the file name is added.
    return path.substr(0, path.rfind('/') + 1) + QV_CONFIG_FILE_NAME;
}

}  // namespace

namespace logcfg {

// Returns 1 at the end of the stream and 0 when a line stopped the read; entries stored before
// that line stay in the store.
int read_config_pieces(FILE* stream) {
    current_section = nullptr;
    char raw[kPieceLength + 1];
    while (std::fgets(raw, sizeof raw, stream) != nullptr) {
        if (read_piece(raw) == PieceResult::kStop) return 0;
    }
    return 1;
}

}  // namespace logcfg

extern "C" {

QV_EXPORT int qv_init_config_file(const char* path) {
    sys_interface* si = *qv_get_gold_sys_interface();
    if (si == nullptr || si->sys == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 0, kModule,
               "the engine is not started (no system interface): configuration not read");
        return 0;
    }
    if (config_lock.lock_ops == nullptr) qv_create_lock(&config_lock);
    qv_lock_enter(&config_lock);
    if (config_stream != nullptr || path == nullptr) {
        return fail_to_open(path ? path : "(null)",
                            config_stream != nullptr ? "an earlier read stopped early and still holds the configuration"
                                                     : "no path given");
    }
    // The "e" opens the file close-on-exec, so a program started meanwhile does not inherit the
    // descriptor.
    config_stream = std::fopen(path, "re");
    if (config_stream == nullptr) return fail_to_open(path, std::strerror(errno));

    if (logcfg::read_config_pieces(config_stream) == 0) {
        // The stream stays held: a later read reports "can't open file".
        qv_lock_leave(&config_lock);
        return 0;
    }
    std::fclose(config_stream);
    // Must be cleared after closing, or the next read would take the configuration as still held.
    config_stream = nullptr;
    qv_lock_leave(&config_lock);
    return 1;
}

QV_EXPORT int qv_init_config(void) {
    std::string path = config_path_beside_program();
    return qv_init_config_file(path.c_str());
}

// The entry is returned after the lock is left and still belongs to the store, so it must not be
// used once qv_exit_config has run.
QV_EXPORT qv_config_entry* qv_read_config(const char* section, int number) {
    qv_lock_enter(&config_lock);
    qv_config_section* found = section ? logcfg::find_section(section) : nullptr;
    if (found == nullptr) {
        QV_LOG(QV_LOG_CONFIG, 0, kModule, "configuration section %s is not found", section ? section : "(null)");
        qv_lock_leave(&config_lock);
        return nullptr;
    }
    qv_config_entry* entry = logcfg::find_entry(found, number);
    qv_lock_leave(&config_lock);
    return entry;
}

QV_EXPORT void qv_exit_config(void) {
    qv_lock_enter(&config_lock);
    logcfg::free_all_sections();
    logcfg::clear_problems();
    // Cleared under the same lock as the sections are freed, so that it does not keep pointing at
    // one of them.
    current_section = nullptr;
    qv_lock_leave(&config_lock);
}

QV_EXPORT const char* qv_config_problem(int index) { return logcfg::problem(index); }

}  // extern "C"
