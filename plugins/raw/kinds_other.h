// Header tests of the kinds recognised by their signature and a few fixed
// header fields (kinds_other_declared.cpp: kinds whose header gives their
// size; kinds_other_signature.cpp: the others).
#pragma once

#include "carve_kind.h"

namespace carve {

// Accepts on the signature alone, with the kind's default extension.
HeaderTest header_signature_only;

// ar archives, walked member by member (kinds_other_compressed.cpp, with
// gzip and bzip2, which are followed through their streams).
HeaderTest header_ar;

// Kinds whose header gives their size (or whose size format is known).
HeaderTest header_1cd, header_7z, header_aif, header_arj, header_bmp, header_cab, header_chm, header_cow, header_d2s,
    header_dat, header_djv, header_dpx, header_fcs, header_fits, header_flp, header_ico, header_iso, header_itu,
    header_lnk, header_mb, header_mkv, header_mrw, header_myo, header_one, header_pfx, header_pst, header_ra,
    header_spe, header_stl, header_swf, header_ttf, header_veg, header_wpd, header_xpt;

// Kinds without a size rule whose weak or short signatures need more checks.
HeaderTest header_ape, header_asf, header_au, header_bkf, header_blend, header_bz2, header_class, header_crw,
    header_dbf, header_dta, header_dump, header_elf, header_ext2_superblock, header_ext, header_fat, header_flac,
    header_flv, header_fob, header_gz, header_icc, header_ldf, header_mdf, header_mid, header_myi, header_orf,
    header_pcap, header_pcx, header_pyc, header_reg, header_res, header_rpm, header_rw2, header_sav, header_sqlite,
    header_tif, header_vmdk, header_wdp, header_wks, header_wmf;

// Joins a database stored in two pieces (kinds_sqlite.cpp, with its header
// test).
JoinTest join_sqlite;

// Kinds walked item by item (kinds_item_walks.cpp): MXF KLV items,
// RealMedia chunks, FITS header and data units.
HeaderTest header_mxf, header_rm;

// Gives a TIFF file (byte order `big`) the end its directories prove
// (kinds_tiff_walk.cpp); leaves `found` as it is when they do not.
void start_tiff_walk(const uint8_t* block, uint32_t read_size, bool big, CarveFile* found);

}  // namespace carve
