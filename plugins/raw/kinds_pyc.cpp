// Python byte code. Python 3.7 and later: a 16-byte header (magic ending in
// \r\n, flags, then source time and size or a source hash), then one
// marshalled code object. The header test walks the marshal stream to the
// end of that object; when it lies in the read size the file ends there,
// otherwise the end is not known.
// Python 2: magic, time, then the code object ('c' at 8); no end is known.
#include "kinds_other.h"

namespace carve {

namespace {

constexpr uint32_t kMagic37 = 3394, kMagic38 = 3413, kMagic311 = 3495, kMagicLast = 3600;
constexpr int kMaxDepth = 100;
constexpr uint32_t kMaxObjects = 1u << 20;
constexpr uint32_t kMaxCount = 1u << 24;
constexpr uint8_t kFlagRef = 0x80;

// Walks marshalled objects in `size` bytes.
class Marshal {
public:
    Marshal(const uint8_t* data, uint64_t size, uint32_t magic) : p_(data), size_(size), magic_(magic) {}

    bool object(int depth) {
        if (depth > kMaxDepth || ++objects_ > kMaxObjects || !need(1)) return false;
        const uint8_t code = p_[at_++];
        if (code & kFlagRef) ++refs_;
        switch (code & 0x7F) {
            case '0':
            case 'N':
            case 'F':
            case 'T':
            case 'S':
            case '.': return true;
            case 'i': return skip(4);
            case 'I':
            case 'g': return skip(8);
            case 'y': return skip(16);
            case 'r': return need(4) && le32(p_ + at_) < refs_ && skip(4);
            case 'f': return short_text();
            case 'x': return short_text() && short_text();
            case 'l': return long_int();
            case 's':
            case 't':
            case 'u':
            case 'a':
            case 'A': return text();
            case 'z':
            case 'Z': return short_text();
            case '(':
            case '[':
            case '<':
            case '>': return need(4) && sequence(le32(p_ + at_), 4, depth);
            case ')': return need(1) && sequence(p_[at_], 1, depth);
            case '{': return dict(depth);
            case 'c': return code_object(depth);
            default: return false;
        }
    }

    uint64_t end() const { return at_; }

private:
    bool need(uint64_t n) const { return n <= size_ - at_; }
    bool skip(uint64_t n) {
        if (!need(n)) return false;
        at_ += n;
        return true;
    }
    bool text() { return need(4) && le32(p_ + at_) <= kMaxCount && skip(4 + uint64_t{le32(p_ + at_)}); }
    bool short_text() { return need(1) && skip(1 + uint64_t{p_[at_]}); }

    // Digit count (signed), then 15-bit digits.
    bool long_int() {
        if (!need(4)) return false;
        const int32_t n = static_cast<int32_t>(le32(p_ + at_));
        const uint64_t digits = n < 0 ? -int64_t{n} : n;
        if (digits == 0 || digits > kMaxCount || !skip(4) || !need(2 * digits)) return false;
        for (uint64_t k = 0; k < digits; ++k)
            if (le16(p_ + at_ + 2 * k) & 0x8000) return false;
        return skip(2 * digits);
    }

    bool sequence(uint32_t count, uint32_t count_size, int depth) {
        if (count > kMaxCount) return false;
        at_ += count_size;
        for (uint32_t k = 0; k < count; ++k)
            if (!object(depth + 1)) return false;
        return true;
    }

    // Key and value pairs up to a NULL key.
    bool dict(int depth) {
        for (;;) {
            if (!need(1)) return false;
            if (p_[at_] == '0') return skip(1);
            if (!object(depth + 1) || !object(depth + 1)) return false;
        }
    }

    // Integer fields, the byte code (a bytes object), the tables, the first
    // line number, then the line and exception tables. 3.8 added the
    // positional-only count; 3.11 dropped nlocals, merged the name tables and
    // added the qualified name and the exception table.
    bool code_object(int depth) {
        const uint32_t ints = magic_ >= kMagic38 && magic_ < kMagic311 ? 6 : 5;
        if (!skip(4 * ints) || !need(1) || (p_[at_] & 0x7F) != 's') return false;
        for (int k = 0; k < 8; ++k)
            if (!object(depth + 1)) return false;
        if (!skip(4)) return false;
        const int tables = magic_ >= kMagic311 ? 2 : 1;
        for (int k = 0; k < tables; ++k)
            if (!object(depth + 1)) return false;
        return true;
    }

    const uint8_t* p_;
    uint64_t size_;
    uint32_t magic_;
    uint64_t at_ = 0;
    uint32_t objects_ = 0;
    uint32_t refs_ = 0;
};

}  // namespace

int header_pyc(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 32 || block[2] != '\r' || block[3] != '\n') return 0;
    const uint32_t magic = le16(block);
    if (magic < kMagic37 || magic >= kMagicLast) {
        // Python 2 layout: the code object right after the time.
        if (block[1] == '\r' || block[8] != 'c') return 0;
        return accept_default(found);
    }
    const uint32_t flags = le32(block + 4);
    if (flags > 3 || flags == 2 || (block[16] & 0x7F) != 'c') return 0;
    // A walk that fails (bytes beyond the read size, or damaged ones)
    // leaves the end unknown.
    Marshal walk(block + 16, read_size - 16, magic);
    if (walk.object(0)) {
        found->declared_size = 16 + walk.end();
        found->data_test = &size_by_declared;
    }
    return accept_default(found);
}

}  // namespace carve
