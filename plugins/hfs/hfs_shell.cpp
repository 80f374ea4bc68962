// The HFS plug-in shell: the volume framework and nothing on top of it. It
// exports nothing; the configuration lists it so that it is loaded and a
// fault inside it can be traced to it.
#include "bitmap_oper.h"
#include "volfw.h"

extern "C" const uint64_t volfw_root_id = 2;

uint64_t volfw_first_fat_offset(const qv_file_system_init_info*) { return 0; }

uint32_t qv_hfsplus_get_bitmap(qv_file_system_init_info*, void*, uint32_t, uint64_t) { return 0; }
