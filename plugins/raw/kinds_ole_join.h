// An OLE compound document (doc, xls, ppt, msg...) stored in two pieces.
// Its allocation table (FAT) and directory are sectors that check
// themselves: every FAT entry links inside the table or is a marker, the
// FAT's own sectors are marked as such in it, and directory entries have
// defined types. A FAT sector that is not one where the header says, or a
// first directory sector without the root entry, means the document was
// cut before it. Behind the data in the way, the FAT sector that marks
// itself fixes the gap; the structural sectors found in each piece bound
// the break.
#pragma once

#include "carve_kind.h"

namespace carve {

// Ends a document whose structure broke as broken, kept to its header.
int ole_broken(CarveFile* file);

// The first sector of the directory (512 bytes) holds the root entry.
bool ole_root_directory(const uint8_t* sector);

JoinTest join_ole;

}  // namespace carve
