// Placeholder: header and data tests of the structure markers and the main kinds.
#include "carve_kind.h"

namespace carve {
int header_fat_subdir(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_ntfs(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_tar(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_jpg(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_gif(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_png(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_mp3(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_mov(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_zip(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_riff(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_pdf(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_doc(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_exe(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
}  // namespace carve
