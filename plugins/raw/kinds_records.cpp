// Placeholder: header and data tests of the record-walker kinds.
#include "carve_kind.h"

namespace carve {
int header_ab(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_bac(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_dv(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_dxf(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_ecryptfs(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_emf(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_evt(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_gpg(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_m2ts(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_mpg(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_ogg(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_ps(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_psd(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_qbb(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_win(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_wv(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
}  // namespace carve
