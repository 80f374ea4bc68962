// Name search through namefilter.so (see name_search.h).
#include "name_search.h"

#include <cstdint>

#include "namefilter.h"
#include "utf_codec.h"

namespace cli {
namespace {

// UTF-8 to UTF-16, lowercasing ASCII and Latin-1 letters on the way so the
// byte search is case-blind for the common cases.
std::u16string lowered_utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        char32_t code;
        size_t length;
        common::utf::decode_utf8(text, i, code, length);  // bad bytes become U+FFFD
        i += length;
        if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7)) code += 0x20;
        common::utf::append_utf16(out, code);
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
