// Module, timing and thread services of the sys table. A module handle is the
// module's load address, so instruction addresses can be matched to modules.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "device_internal.h"

namespace devio {
namespace {

std::string program_path() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length; a failure
    // gives an empty path.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string program_folder() {
    std::string path = program_path();
    // Keeps the trailing slash so that a file name can be appended directly. With no slash, rfind
    // gives npos, npos + 1 wraps to 0 and the folder is empty.
    return path.substr(0, path.rfind('/') + 1);
}

// The file a load address belongs to: the program itself or a shared object.
std::string module_file(qv_module module, void** base_out) {
    Dl_info info = {};
    // dladdr accepts an address anywhere inside a loaded object, so the comparison with dli_fbase
    // is what limits handles to exact load addresses.
    if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fbase != module) return {};
    if (base_out != nullptr) *base_out = info.dli_fbase;
    std::string name = info.dli_fname ? info.dli_fname : "";
    if (name.empty() || name.find('/') == std::string::npos) {
        // The main program is known by the name it was started with.
        link_map* main_map = nullptr;
        void* main_handle = dlopen(nullptr, RTLD_NOW);
        if (main_handle != nullptr && dlinfo(main_handle, RTLD_DI_LINKMAP, &main_map) == 0 && main_map != nullptr) {
            Dl_info main_info = {};
            // l_ld points at the main program's dynamic section, which lies inside its image, so
            // dladdr turns it into the program's base. The full path replaces the name only if
            // that base is the module asked for.
            if (dladdr(main_map->l_ld, &main_info) != 0 && main_info.dli_fbase == module) name = program_path();
        }
    }
    return name;
}

}  // namespace

qv_module load_module(const char* file_name) {
    if (file_name == nullptr || file_name[0] == '\0') return nullptr;
    std::string path = file_name;
    // A bare name is tried beside the program first. If no such file exists it stays bare, and
    // dlopen goes through its usual library search.
    if (path.find('/') == std::string::npos) {
        std::string local = program_folder() + path;
        if (access(local.c_str(), F_OK) == 0) path = local;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        QV_LOG(QV_LOG_OPEN, 0, kModule, "module %s could not be loaded: %s", path.c_str(),
               reason ? reason : "no reason given");
        return nullptr;
    }
    link_map* map = nullptr;
    Dl_info info = {};
    // The dlopen handle is not the module handle. An address inside the object is taken from its
    // link map and resolved to the load address, the same value module_file later compares
    // against.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || dladdr(map->l_ld, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;  // loaded modules stay loaded for the life of the process
}

void* get_proc(qv_module module, const char* symbol) {
    if (symbol == nullptr) return nullptr;
    void* base = nullptr;
    std::string file = module_file(module, &base);
    if (file.empty()) return nullptr;
    bool is_program = file == program_path();
    // RTLD_NOLOAD yields a handle only for an object that is already loaded, so a symbol lookup
    // never brings in a new module. The program itself is opened by a null name.
    void* handle = is_program ? dlopen(nullptr, RTLD_NOW) : dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    void* address = dlsym(handle, symbol);
    // Releases only the reference taken for this lookup. Modules from load_module keep their own
    // reference, so the address stays usable.
    dlclose(handle);
    return address;
}

uint32_t get_module_name(qv_module module, char* buffer, uint32_t* size) {
    if (buffer == nullptr || size == nullptr || *size == 0) return 0;
    std::string file = module_file(module, nullptr);
    if (file.empty()) return 0;
    // Equal lengths count as too small because the terminator needs a byte: a 10-character path in
    // a 10-byte buffer is cut to 9 characters and returns 10. A return equal to the given size
    // therefore means truncation.
    if (file.size() >= *size) {
        // Truncated, reported as filling the whole buffer.
        std::memcpy(buffer, file.data(), *size - 1);
        buffer[*size - 1] = '\0';
        return *size;
    }
    std::memcpy(buffer, file.c_str(), file.size() + 1);
    return static_cast<uint32_t>(file.size());
}

// Time counts from the first call, which returns about 0; call_once makes threads that race on
// that call share one start. The 32-bit result wraps after about 49.7 days.
uint32_t elapsed_ms() {
    using Clock = std::chrono::steady_clock;
    static std::once_flag started;
    static Clock::time_point start;
    std::call_once(started, [] { start = Clock::now(); });
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return static_cast<uint32_t>(elapsed.count());
}

// errno belongs to the calling thread and later library calls may change it, so read this right
// after the call that failed.
int32_t last_error() { return errno; }

uint32_t thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace devio
