// Fills the printf-style formats of the language texts ("%d file(s)%s",
// "%d hour %d min %d sec") with typed values. The formats come from text
// files a translator edits, so they never reach the C library's printf: each
// conversion takes the next value and turns it into what the conversion asks
// for (a number for %d, text for %s), whatever type the value has.
//
// Supported: flags "-+ 0#", a width and a precision given as digits (capped
// at 64 and 32), the length modifiers h hh l ll L q j z t (read and ignored),
// the conversions d i u x X o f F e E g G s c, and "%%". A conversion with no
// value left, a "*" width or an unknown conversion (%n among them) stays in
// the text as written. Values left over are ignored.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>

class TextArg {
 public:
  enum Kind { kSigned, kUnsigned, kReal, kText };

  TextArg(int value) : kind_(kSigned), signed_(value) {}
  TextArg(long value) : kind_(kSigned), signed_(value) {}
  TextArg(long long value) : kind_(kSigned), signed_(value) {}
  TextArg(unsigned value) : kind_(kUnsigned), unsigned_(value) {}
  TextArg(unsigned long value) : kind_(kUnsigned), unsigned_(value) {}
  TextArg(unsigned long long value) : kind_(kUnsigned), unsigned_(value) {}
  TextArg(double value) : kind_(kReal), real_(value) {}
  TextArg(const QString& value) : kind_(kText), text_(value) {}
  TextArg(const char* value) : kind_(kText), text_(QString::fromUtf8(value)) {}

  Kind kind() const { return kind_; }
  // The value as each kind of conversion reads it.
  std::int64_t as_signed() const;
  std::uint64_t as_unsigned() const;
  double as_real() const;
  QString as_text() const;

 private:
  Kind kind_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double real_ = 0;
  QString text_;
};

QString format_text(const QString& format, std::initializer_list<TextArg> args);
