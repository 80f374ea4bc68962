// Name search through namefilter.so (see name_search.h).
#include "name_search.h"

#include <cstdint>

#include "namefilter.h"

namespace cli {
namespace {

// UTF-8 to UTF-16, lowercasing ASCII and Latin-1 letters on the way so the
// byte search is case-blind for the common cases.
std::u16string lowered_utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : 0;
        code = extra == 0 ? (byte < 0x80 ? byte : 0xFFFD) : byte & (0x3F >> extra);
        size_t k = 1;
        for (; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += (extra > 0 && k == extra + 1) ? extra + 1 : 1;
        if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7)) code += 0x20;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

struct Collector final : IFilterCallback {
    std::vector<size_t>* matches;
    bool OnFilterItem(const char16_t*, uintptr_t value) override {
        matches->push_back(static_cast<size_t>(value));
        return true;
    }
    void OnFilterEnd() override {}
};

}  // namespace

std::vector<size_t> names_containing(const std::vector<const FoundEntry*>& entries, const std::string& text) {
    std::vector<size_t> matches;
    IFilterMgr* filter = CreateFilterObj(FILTER_STRATEGY_SUNDAY);
    if (filter == nullptr) return matches;
    for (size_t i = 0; i < entries.size(); ++i) filter->AddItem(lowered_utf16(entries[i]->name).c_str(), i);
    Collector collector;
    collector.matches = &matches;
    filter->SetCallback(&collector);
    filter->SetPattern(lowered_utf16(text).c_str());
    filter->Filter();
    FreeFilterObj(filter);
    return matches;
}

}  // namespace cli
