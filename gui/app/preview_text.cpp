#include "preview_text.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kUtf16LittleMark[] = "\xFF\xFE";
constexpr char kUtf16BigMark[] = "\xFE\xFF";

// Shown for a NUL character.
constexpr QChar kNulMark(0x00B7);

// Decodes the bytes after a mark. Only that one mark is dropped: a second one
// right after it is kept as a character (U+FEFF), as it belongs to the text.
QString decode_after_mark(QStringConverter::Encoding encoding, QByteArrayView rest) {
  QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(rest);
}

QString decode_without_mark(QByteArrayView bytes) {
  QStringDecoder utf8(QStringConverter::Utf8);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  QStringDecoder windows_1252("windows-1252");
  if (windows_1252.isValid()) return windows_1252.decode(bytes);
  return QStringDecoder(QStringConverter::Latin1).decode(bytes);
}

QString decode_by_mark(QByteArrayView bytes) {
  if (bytes.startsWith(kUtf8Mark)) return decode_after_mark(QStringConverter::Utf8, bytes.sliced(3));
  const bool little = bytes.startsWith(kUtf16LittleMark);
  if (little || bytes.startsWith(kUtf16BigMark)) {
    QByteArrayView rest = bytes.sliced(2);
    rest.chop(rest.size() % 2);
    return decode_after_mark(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, rest);
  }
  return decode_without_mark(bytes);
}

}  // namespace

QString decode_preview_text(const QByteArray& bytes) {
  QString text = decode_by_mark(QByteArrayView(bytes));
  // One pass, in place: the mark is one UTF-16 unit like the NUL it replaces.
  text.replace(QChar(u'\0'), kNulMark);
  return text;
}
