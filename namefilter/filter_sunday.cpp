// The Sunday filter object behind IFilterMgr, and the library's exports.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "namefilter.h"
#include "sunday.h"
#include "utf_codec.h"

namespace namefilter {
namespace {

using common::utf::to_utf16;

// UTF-8 of a NUL-terminated UTF-16 string (null gives "").
std::string to_utf8(const char16_t* text) { return text != nullptr ? common::utf::to_utf8(text) : std::string(); }

// The stop signal shared by every filter object of the process. Set by
// StopFilter and by Filter (to end a search that still runs), consumed by
// the search that sees it, cleared by Filter once it owns its search lock.
std::atomic<bool> stop_signal{false};

struct Item {
    std::string name;  // UTF-8
    uintptr_t value;
    std::atomic<Item*> next{nullptr};
};

char16_t* new_wide_copy(std::string_view utf8) {
    std::u16string wide = to_utf16(utf8);
    auto* copy = new (std::nothrow) char16_t[wide.size() + 1];
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return copy;
}

class CFilterSunday final : public IFilterMgr {
public:
    CFilterSunday() = default;
    ~CFilterSunday() { ClearItems(); }
    CFilterSunday(const CFilterSunday&) = delete;
    CFilterSunday& operator=(const CFilterSunday&) = delete;

    IFilterMgr* AddItem(const char16_t* name, uintptr_t value) override {
        auto* item = new Item{to_utf8(name), value};
        std::lock_guard<std::mutex> hold(data_mutex_);
        // Published with release order: a search walking the list on
        // another thread sees the item complete or not at all.
        if (tail_ == nullptr) {
            head_.store(item, std::memory_order_release);
        } else {
            tail_->next.store(item, std::memory_order_release);
        }
        tail_ = item;
        return this;
    }

    void ClearItems() override {
        Item* item;
        {
            // A running search walks the list without the data lock; the
            // search lock makes sure it has left before the items go.
            std::lock_guard<std::mutex> search(search_mutex_);
            std::lock_guard<std::mutex> hold(data_mutex_);
            item = head_.exchange(nullptr, std::memory_order_acq_rel);
            tail_ = nullptr;
        }
        while (item != nullptr) {
            Item* next = item->next.load(std::memory_order_relaxed);
            delete item;
            item = next;
        }
    }

    void SetCallback(IFilterCallback* callback) override { callback_.store(callback, std::memory_order_release); }

    int SetPattern(const char16_t* pattern) override {
        std::string converted = to_utf8(pattern);
        const int length = static_cast<int>(converted.size());
        std::lock_guard<std::mutex> hold(data_mutex_);
        pattern_ = std::move(converted);
        return length;
    }

    bool Filter() override {
        // End a search that may still run (on this or any other object),
        // then take the search lock and start from a clear signal.
        stop_signal.store(true, std::memory_order_release);
        std::lock_guard<std::mutex> search(search_mutex_);
        stop_signal.store(false, std::memory_order_release);

        const std::string pattern = current_pattern();
        const ShiftTable shift = build_shift_table(pattern);
        IFilterCallback* callback = callback_.load(std::memory_order_acquire);
        uint32_t count = 0;
        match_count_.store(0, std::memory_order_relaxed);
        for (Item* item = head_.load(std::memory_order_acquire); item != nullptr;
             item = item->next.load(std::memory_order_acquire)) {
            if (stop_signal.exchange(false, std::memory_order_acq_rel)) {
                if (callback != nullptr) callback->OnFilterEnd();
                return false;
            }
            if (!sunday_contains(item->name, pattern, shift)) continue;
            match_count_.store(++count, std::memory_order_relaxed);
            if (callback != nullptr && !callback->OnFilterItem(to_utf16(item->name).c_str(), item->value)) break;
        }
        if (callback != nullptr) callback->OnFilterEnd();
        return true;
    }

    void StopFilter() override { stop_signal.store(true, std::memory_order_release); }

    uint32_t GetMatchCount() override { return match_count_.load(std::memory_order_relaxed); }

    uintptr_t GetMatchValue(uint32_t n) override {
        std::lock_guard<std::mutex> hold(data_mutex_);
        const Item* item = find_match_locked(n);
        return item != nullptr ? item->value : 0;
    }

    char16_t* GetMatchName(uint32_t n) override {
        char16_t* name = nullptr;
        uintptr_t value = 0;
        {
            std::lock_guard<std::mutex> hold(data_mutex_);
            const Item* item = find_match_locked(n);
            if (item == nullptr) return nullptr;
            name = new_wide_copy(item->name);
            value = item->value;
        }
        IFilterCallback* callback = callback_.load(std::memory_order_acquire);
        if (name != nullptr && callback != nullptr && !callback->OnFilterItem(name, value)) {
            delete[] name;
            return nullptr;
        }
        return name;
    }

private:
    std::string current_pattern() {
        std::lock_guard<std::mutex> hold(data_mutex_);
        return pattern_;
    }

    // Match n of the current pattern, counted afresh over the list; none
    // when n is not below the count of the last search.
    const Item* find_match_locked(uint32_t n) const {
        if (n >= match_count_.load(std::memory_order_relaxed)) return nullptr;
        const ShiftTable shift = build_shift_table(pattern_);
        uint32_t seen = 0;
        for (const Item* item = head_.load(std::memory_order_acquire); item != nullptr;
             item = item->next.load(std::memory_order_acquire)) {
            if (!sunday_contains(item->name, pattern_, shift)) continue;
            if (seen++ == n) return item;
        }
        return nullptr;
    }

    // Serialises searches; ClearItems takes it too (before data_mutex_).
    std::mutex search_mutex_;
    // Guards the pattern and changes of the list's shape (head, tail).
    std::mutex data_mutex_;
    std::atomic<Item*> head_{nullptr};
    Item* tail_ = nullptr;
    std::string pattern_;
    std::atomic<IFilterCallback*> callback_{nullptr};
    std::atomic<uint32_t> match_count_{0};
};

}  // namespace
}  // namespace namefilter

extern "C" {

NAMEFILTER_EXPORT IFilterMgr* CreateFilterObj(tagFilterStrategy strategy) {
    if (strategy != FILTER_STRATEGY_SUNDAY) return nullptr;
    return new (std::nothrow) namefilter::CFilterSunday();
}

NAMEFILTER_EXPORT void FreeFilterObj(IFilterMgr* filter) { delete static_cast<namefilter::CFilterSunday*>(filter); }

NAMEFILTER_EXPORT void FreeMatchName(char16_t* name) { delete[] name; }
}
