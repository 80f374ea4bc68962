// Fuzz target: the configuration grammar over arbitrary text. Modules and
// symbols resolve to a stand-in address, so no library is ever loaded.
#include <cstdint>
#include <cstdio>

#include "devio.h"
#include "logcfg/config_reader.h"
#include "logcfg/config_store.h"
#include "logsetup.h"

namespace {

// Both fakes hand out this address, and its value is never used here.
char stand_in;
// A module name starting with x fails to load, and a symbol starting with x is not found, so an
// input can reach both outcomes.
qv_module fake_load(const char* name) { return name[0] == 'x' ? nullptr : &stand_in; }
void* fake_get_proc(qv_module, const char* symbol) { return symbol[0] == 'x' ? nullptr : &stand_in; }
sys_table fake_sys = {nullptr, nullptr, fake_load, fake_get_proc};
sys_interface fake_interface = {nullptr, nullptr, &fake_sys};

const char* const kSections[] = {"partition_system", "init_file_system_data", "", "s", "performance_value"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process; the fake interface must be in place before qv_init_log is called.
    static bool ready = [] {
        *qv_get_gold_sys_interface() = &fake_interface;
        return qv_init_log() == 1;
    }();
    (void)ready;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (stream == nullptr) return 0;
    logcfg::read_config_pieces(stream);
    std::fclose(stream);
    for (const char* section : kSections) {
        for (int number : {0, 1, 44, 255, 300}) {
            if (qv_config_entry* entry = qv_read_config(section, number)) {
                // The volatile read touches the last key byte (length 5 reads key[4]), so a
                // sanitizer can catch a length beyond the key's memory.
                volatile uint8_t last = entry->key_length ? entry->key[entry->key_length - 1] : 0;
                (void)last;
            }
        }
    }
    // Sections and problems outlive a call, so they are dropped here to keep one input from
    // affecting the next.
    logcfg::free_all_sections();
    logcfg::clear_problems();
    return 0;
}
