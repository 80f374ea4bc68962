// The text of a file for the preview: its bytes decoded by the byte-order
// mark they start with, or as the 8-bit text of the system when they have
// none.
#pragma once

#include <QByteArray>
#include <QString>

// Decodes bytes for showing as text; never fails, in time linear in the size.
//   EF BB BF  UTF-8 (the text after the mark)
//   FF FE     UTF-16 little-endian (after the mark; an odd last byte is dropped)
//   FE FF     UTF-16 big-endian (likewise)
//   no mark   UTF-8 when the bytes are valid UTF-8, else Windows-1252 (Latin-1
//             when Qt has no Windows-1252 converter)
// A multi-byte character cut off at the end does not make UTF-8 invalid and is
// dropped: the bytes may be the start of a larger file. Other invalid
// sequences after a mark become U+FFFD. Every NUL character becomes a middle
// dot '·' (U+00B7), so the text goes on past it and a text in UTF-16 read as
// 8-bit shows as "t·e·x·t".
QString decode_preview_text(const QByteArray& bytes);
