// The engine's shared helpers: the bounded byte reader at the edges of its
// span, CRC-32, and the UTF codec's rules for bad input.
#include <gtest/gtest.h>

#include <vector>

#include "byte_reader.h"
#include "crc32.h"
#include "utf_codec.h"

namespace {

using common::ByteReader;
namespace utf = common::utf;

// std::byte has no implicit conversion from int, so each value is cast here; taking ints lets a
// caller mix character literals such as 'A' with hex values in one list.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

TEST(ByteReader, FieldsAtTheEdgesOfTheSpan) {
    // The bytes count up from 1, so a result shows which bytes were read and in what order: le16
    // at 0 gives 0x0201, be16 at 6 gives 0x0708. None of them is zero, so a 0 can't come from the
    // data.
    const std::vector<std::byte> data = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    // The row at SIZE_MAX - 1 guards against overflow: adding the four bytes of an le32 wraps to
    // 2, which a check of the form offset + 4 <= size would accept.
    struct Case {
        const char* what;
        // Lambdas without captures convert to this pointer type, and widening to 64 bits lets one
        // table hold reads of every width; the sub rows return the size of the part instead of a
        // field.
        uint64_t (*read)(ByteReader&);
        uint64_t value;
        bool ok;
    } cases[] = {
        {"le16 at 0", [](ByteReader& r) -> uint64_t { return r.le16(0); }, 0x0201, true},
        {"be16 at 6, the last two bytes", [](ByteReader& r) -> uint64_t { return r.be16(6); }, 0x0708, true},
        {"le32 at 4", [](ByteReader& r) -> uint64_t { return r.le32(4); }, 0x08070605, true},
        {"be32 at 0", [](ByteReader& r) -> uint64_t { return r.be32(0); }, 0x01020304, true},
        {"le64 of the whole span", [](ByteReader& r) -> uint64_t { return r.le64(0); }, 0x0807060504030201, true},
        {"u8 at the end", [](ByteReader& r) -> uint64_t { return r.u8(8); }, 0, false},
        {"le16 one byte past", [](ByteReader& r) -> uint64_t { return r.le16(7); }, 0, false},
        {"le32 far past", [](ByteReader& r) -> uint64_t { return r.le32(SIZE_MAX - 1); }, 0, false},
        {"sub past the end", [](ByteReader& r) -> uint64_t { return r.sub(4, 5).size(); }, 0, false},
        {"sub to the end", [](ByteReader& r) -> uint64_t { return r.sub(4, 4).size(); }, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each row keeps a failed read from leaving ok() false for the rows after
        // it.
        ByteReader reader(data);
        EXPECT_EQ(c.read(reader), c.value);
        EXPECT_EQ(reader.ok(), c.ok);
    }
}

TEST(Crc32, KnownValueAndContinuation) {
    // The array holds ten bytes with its terminating NUL, so the spans below give their lengths
    // explicitly to leave it out.
    const char check[] = "123456789";
    EXPECT_EQ(common::crc32(std::as_bytes(std::span(check, 9))), 0xCBF43926u);
    // The CRC of "1234" is handed on as the starting value for "56789" and must end at the same
    // number as one pass over all nine digits.
    const uint32_t first = common::crc32(std::as_bytes(std::span(check, 4)));
    EXPECT_EQ(common::crc32(std::as_bytes(std::span(check + 4, 5)), first), 0xCBF43926u);
}

TEST(UtfCodec, BadInputIsReplacedOrStops) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string replaced;  // with Bad::replace
        std::string stopped;   // with Bad::stop, which reports false when it stopped
        // What the call returns with Bad::stop only; with Bad::replace it returns true for the bad
        // rows too.
        bool complete;
    } from_utf16[] = {
        {"plain and a surrogate pair", u"A\U0001F600", "A\xF0\x9F\x98\x80", "A\xF0\x9F\x98\x80", true},
        {"unpaired low surrogate", std::u16string(u"A") + char16_t(0xDC00) + u"B",
         "A\xEF\xBF\xBD"
         "B",
         "A", false},
        {"high surrogate at the end", std::u16string(u"A") + char16_t(0xD83D), "A\xEF\xBF\xBD", "A", false},
    };
    for (const Case& c : from_utf16) {
        SCOPED_TRACE(c.what);
        // Both start empty for each row, so the comparisons see this row's output alone.
        std::string replaced, stopped;
        EXPECT_TRUE(utf::utf16_to_utf8(c.units, replaced, utf::Bad::replace));
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(utf::utf16_to_utf8(c.units, stopped, utf::Bad::stop), c.complete);
        EXPECT_EQ(stopped, c.stopped);
    }

    struct Utf8Case {
        const char* what;
        std::string text;
        // The number of U+FFFD depends on the fault: the overlong C0 AF and the surrogate ED A0 80
        // give one for the whole sequence, but E2 82 cut by the end gives one for each byte.
        std::u16string replaced;
        // Counts UTF-16 units, not characters: the first row has three characters but four units,
        // because U+1F600 takes two.
        size_t stopped_units;
        bool complete;
    } from_utf8[] = {
        {"two-, three- and four-byte sequences", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
         std::u16string(u"\u00E4\u20AC") + u"\U0001F600", 4, true},
        {"a lone continuation byte",
         "a\x80"
         "b",
         u"a\uFFFDb", 1, false},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD", 0, false},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD", 0, false},
        {"a sequence cut by the end", "a\xE2\x82", u"a\uFFFD\uFFFD", 1, false},
    };
    for (const Utf8Case& c : from_utf8) {
        SCOPED_TRACE(c.what);
        std::u16string replaced, stopped;
        EXPECT_TRUE(utf::utf8_to_utf16(c.text, replaced, utf::Bad::replace));
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(utf::utf8_to_utf16(c.text, stopped, utf::Bad::stop), c.complete);
        EXPECT_EQ(stopped.size(), c.stopped_units);
    }
}

TEST(UtfCodec, LittleEndianBytesEndAtNulAndNeverSplitAPair) {
    // "A", U+1F600 as a surrogate pair, an unpaired low surrogate, then NUL.
    const std::vector<std::byte> name = bytes({'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0, 0, 'B', 0});
    // The 'B' behind the NUL must not appear, and the lone 0xDC00 becomes EF BF BD instead of
    // ending the text.
    EXPECT_EQ(utf::utf16le_to_utf8(name), "A\xF0\x9F\x98\x80\xEF\xBF\xBD");

    const std::u16string units = std::u16string(u"ab") + u"\U0001F600";
    // The limit counts units, and four units make eight bytes. The expected string needs its
    // explicit length because a plain literal would end at the first zero byte.
    EXPECT_EQ(utf::to_utf16le_bytes(units, 4), std::string("a\0b\0\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(utf::to_utf16le_bytes(units, 3), std::string("a\0b\0", 4));  // not half of the pair

    // A cut of UTF-8 text keeps whole characters: "a", then a three-byte euro sign.
    const std::string text = "a\xE2\x82\xAC";
    EXPECT_EQ(utf::utf8_prefix(text, 10), 4u);
    EXPECT_EQ(utf::utf8_prefix(text, 4), 4u);
    // The euro sign fills bytes 1 to 3, so a cut at 3 falls inside it and moves back to 1, while a
    // limit past the end gives the text's own length, 4.
    EXPECT_EQ(utf::utf8_prefix(text, 3), 1u);
    EXPECT_EQ(utf::utf8_prefix(text, 1), 1u);
}

}  // namespace
