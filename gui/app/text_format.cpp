/*
 * Walks a format once from left to right, copying plain text and handing each complete conversion
 * to convert() with the next value. Text and single characters are laid out here with padded();
 * for numbers a new C format is built from the parsed flags, width and precision and given to
 * asprintf. The TextArg readers change the value to the type that new format reads, so a wrong
 * letter in a translation cannot make asprintf read the wrong type. A directive that cannot be
 * filled is copied out as written.
 */
#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMaxWidth = 64;
constexpr int kMaxPrecision = 32;

// A real number as a whole number: truncated, clamped to the type's range,
// 0 for NaN.
template <typename Integer>
Integer whole(double value) {
  // Tested first because NaN fails both range comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
  // For 64 bits the maximum has no exact double and rounds up to 2^63, which the type cannot hold;
  // the ">=" below keeps that value away from the cast.
  constexpr double high = static_cast<double>(std::numeric_limits<Integer>::max());
  if (value <= low) return std::numeric_limits<Integer>::min();
  if (value >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

bool is_conversion(QChar c) { return QStringLiteral("diuxXofFeEgGsc").contains(c); }

// The flags a conversion may take: the C library leaves the others undefined.
QString allowed_flags(const QString& flags, QChar conversion) {
  // "-" and "0" pass for every number; "+" and blank need a signed conversion, so "%+x" becomes
  // "%x".
  const bool is_signed = QStringLiteral("difFeEgG").contains(conversion);
  const bool alternate = QStringLiteral("xXofFeEgG").contains(conversion);
  QString kept;
  for (QChar flag : flags) {
    if ((flag == '+' || flag == ' ') && !is_signed) continue;
    if (flag == '#' && !alternate) continue;
    kept += flag;
  }
  return kept;
}

QString padded(const QString& text, int width, bool left) {
  // A width that was not given is -1 and ends here too. Text longer than the width is never cut.
  if (width <= text.size()) return text;
  const QString fill(width - text.size(), QChar(' '));
  return left ? text + fill : fill + text;
}

// -1 means "not given", which differs from 0: "%.0f" asks for no decimals, "%f" for the C default
// of six.
struct Directive {
  QString flags;
  int width = -1;
  int precision = -1;
  QChar conversion;
};

QString convert(const TextArg& value, const Directive& directive) {
  const QChar conversion = directive.conversion;
  const bool left = directive.flags.contains('-');
  if (conversion == 's') {
    QString text = value.as_text();
    // The precision is a maximum length: "%.3s" of "abcdef" gives "abc".
    if (directive.precision >= 0) text.truncate(directive.precision);
    return padded(text, directive.width, left);
  }
  if (conversion == 'c') {
    QString text;
    if (value.kind() == TextArg::kText) {
      text = value.as_text().left(1);
    } else {
      const std::int64_t code = value.as_signed();
      // Zero, surrogates and codes past the end of Unicode give no character, but the width is
      // still filled with blanks.
      if (code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
        const char32_t point = static_cast<char32_t>(code);
        text = QString::fromUcs4(&point, 1);
      }
    }
    return padded(text, directive.width, left);
  }
  // Numbers: a C format made here from checked parts, with the value in the
  // type that format reads.
  QByteArray c_format = "%" + allowed_flags(directive.flags, conversion).toLatin1();
  if (directive.width >= 0) c_format += QByteArray::number(directive.width);
  if (directive.precision >= 0) c_format += "." + QByteArray::number(directive.precision);
  const char letter = conversion.toLatin1();
  if (QStringLiteral("fFeEgG").contains(conversion)) {
    c_format += letter;
    return QString::asprintf(c_format.constData(), value.as_real());
  }
  if ((letter == 'd' || letter == 'i') && value.kind() != TextArg::kUnsigned) {
    c_format += "lld";
    return QString::asprintf(c_format.constData(), static_cast<long long>(value.as_signed()));
  }
  // %d of an unsigned value prints that value, not its bit pattern read as signed.
  c_format += "ll";
  // For an unsigned 18446744073709551615, "%d" thus prints that number and not -1.
  c_format += (letter == 'd' || letter == 'i') ? 'u' : letter;
  return QString::asprintf(c_format.constData(), static_cast<unsigned long long>(value.as_unsigned()));
}

}  // namespace

std::int64_t TextArg::as_signed() const {
  switch (kind_) {
    case kSigned: return signed_;
    case kUnsigned: return static_cast<std::int64_t>(unsigned_);
    case kReal: return whole<std::int64_t>(real_);
    // Text that is not a whole number gives 0: " 12 " reads as 12, "3.5" as 0.
    case kText: return text_.trimmed().toLongLong();
  }
  return 0;
}

std::uint64_t TextArg::as_unsigned() const {
  switch (kind_) {
    case kSigned: return static_cast<std::uint64_t>(signed_);
    case kUnsigned: return unsigned_;
    // A negative real goes through the signed type, so -1.0 gives the same bits as the integer -1;
    // the unsigned clamp would turn it into 0.
    case kReal: return real_ < 0 ? static_cast<std::uint64_t>(whole<std::int64_t>(real_)) : whole<std::uint64_t>(real_);
    case kText: return text_.trimmed().toULongLong();
  }
  return 0;
}

double TextArg::as_real() const {
  switch (kind_) {
    case kSigned: return static_cast<double>(signed_);
    case kUnsigned: return static_cast<double>(unsigned_);
    case kReal: return real_;
    case kText: return text_.trimmed().toDouble();
  }
  return 0;
}

QString TextArg::as_text() const {
  switch (kind_) {
    case kSigned: return QString::number(signed_);
    case kUnsigned: return QString::number(unsigned_);
    case kReal: return QString::number(real_);
    case kText: return text_;
  }
  return QString();
}

QString format_text(const QString& format, std::initializer_list<TextArg> args) {
  QString out;
  auto next = args.begin();
  const qsizetype size = format.size();
  qsizetype i = 0;
  auto digit_at = [&](qsizetype at) { return at < size && format[at] >= '0' && format[at] <= '9'; };
  // Reads digits into `number`, stopping its growth at the cap.
  auto read_number = [&](int cap) {
    int number = 0;
    while (digit_at(i)) {
      // Capping at each digit keeps the product from overflowing however many digits follow: "999"
      // with cap 64 goes 9, 64, 64.
      number = std::min(number * 10 + (format[i].unicode() - '0'), cap);
      ++i;
    }
    return number;
  };
  while (i < size) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (i + 1 < size && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    const qsizetype start = i++;
    Directive directive;
    bool from_value = false;  // a "*" width or precision: not supported
    // Leading zeros are taken as flags, so "%05d" has the flag "0" and the width 5.
    while (i < size && QStringLiteral("-+ 0#").contains(format[i])) {
      if (!directive.flags.contains(format[i])) directive.flags += format[i];
      ++i;
    }
    if (i < size && format[i] == '*') {
      from_value = true;
      ++i;
    } else if (digit_at(i)) {
      directive.width = read_number(kMaxWidth);
    }
    if (i < size && format[i] == '.') {
      ++i;
      if (i < size && format[i] == '*') {
        from_value = true;
        ++i;
      } else {
        // A point with no digits after it reads as precision 0, as in C.
        directive.precision = read_number(kMaxPrecision);
      }
    }
    while (i < size && QStringLiteral("hlLqjzt").contains(format[i])) ++i;
    if (i >= size) {
      out += format.mid(start);
      break;
    }
    directive.conversion = format[i++];
    // A refused directive uses up no value: "%n %d" with the single value 7 gives "%n 7".
    if (from_value || next == args.end() || !is_conversion(directive.conversion)) {
      out += format.mid(start, i - start);
      continue;
    }
    out += convert(*next++, directive);
  }
  return out;
}
