// The name filter: Sunday matching over UTF-8 bytes of UTF-16 names, the
// match queries, callbacks that end a search, and stopping a search that
// runs on another thread (by StopFilter of any object, or by a new Filter).
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "namefilter.h"

namespace {

struct FilterRelease {
    void operator()(IFilterMgr* filter) const { FreeFilterObj(filter); }
};
using FilterPtr = std::unique_ptr<IFilterMgr, FilterRelease>;

struct NameRelease {
    void operator()(char16_t* name) const { FreeMatchName(name); }
};
using NamePtr = std::unique_ptr<char16_t[], NameRelease>;

FilterPtr make_filter() {
    FilterPtr filter(CreateFilterObj(FILTER_STRATEGY_SUNDAY));
    EXPECT_NE(filter, nullptr);
    return filter;
}

// Records what a search reports; answers false from match `stop_at` on.
class Recorder : public IFilterCallback {
public:
    bool OnFilterItem(const char16_t* name, uintptr_t value) override {
        names.emplace_back(name);
        values.push_back(value);
        return names.size() < stop_at;
    }
    void OnFilterEnd() override { ++ends; }

    std::vector<std::u16string> names;
    std::vector<uintptr_t> values;
    size_t stop_at = SIZE_MAX;
    int ends = 0;
};

struct MatchCase {
    const char* what;
    std::u16string pattern;
    std::vector<std::u16string> names;
    std::vector<uintptr_t> matches;  // values (1-based positions) of the matching names
};

const MatchCase kCases[] = {
    {"empty pattern matches every name", u"", {u"a", u"", u"xyz"}, {1, 2, 3}},
    {"pattern longer than the name", u"abcd", {u"abc", u"", u"abcd", u"xabcdx"}, {3, 4}},
    {"overlapping prefix", u"aab", {u"aaab", u"aaa", u"abab", u"aab"}, {1, 4}},
    {"match at the end and shifts past it", u"ab", {u"xxab", u"xxa", u"b", u"bxa", u"cab"}, {1, 5}},
    {"bytes compared exactly", u"Doc", {u"doc", u"Doc.txt", u"DOC"}, {2}},
    {"non-ASCII names", u"\u00f6\u00df", {u"Gr\u00f6\u00dfe.txt", u"Grosse", u"GR\u00d6SSE", u"\u00f6"}, {1}},
    {"surrogate pairs differ in the last byte",
     u"\U0001F600",
     {u"a\U0001F600b", u"\U0001F601", u"\u00f0\U0001F600"},
     {1, 3}},
    // An unpaired surrogate converts to U+FFFD, so it matches any other one.
    {"unpaired surrogates match as U+FFFD", u"\xD800", {u"x\xD800y", u"\xDC00", u"\U0001F600"}, {1, 2}},
};

}  // namespace

TEST(NameFilter, MatchesReportedInOrderAndAnsweredByQueries) {
    for (const MatchCase& c : kCases) {
        SCOPED_TRACE(c.what);
        FilterPtr filter = make_filter();
        Recorder recorder;
        for (size_t i = 0; i < c.names.size(); ++i) filter->AddItem(c.names[i].c_str(), i + 1);
        filter->SetPattern(c.pattern.c_str());
        filter->SetCallback(&recorder);

        EXPECT_TRUE(filter->Filter());
        EXPECT_EQ(recorder.values, c.matches);
        EXPECT_EQ(recorder.ends, 1);
        ASSERT_EQ(filter->GetMatchCount(), c.matches.size());
        for (size_t k = 0; k < c.matches.size(); ++k) {
            // Names come back as they went in, even through the UTF-8 round trip
            // (except unpaired surrogates, which come back as U+FFFD).
            const std::u16string& original = c.names[c.matches[k] - 1];
            if (c.pattern != u"\xD800") {
                EXPECT_EQ(recorder.names[k], original);
            }
        }

        filter->SetCallback(nullptr);
        const auto count = static_cast<uint32_t>(c.matches.size());
        for (uint32_t k = 0; k < count; ++k) {
            EXPECT_EQ(filter->GetMatchValue(k), c.matches[k]);
            NamePtr name(filter->GetMatchName(k));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::u16string(name.get()), recorder.names[k]);
        }
        for (uint32_t n : {count, count + 1, UINT32_MAX}) {
            EXPECT_EQ(filter->GetMatchValue(n), 0u);
            EXPECT_EQ(NamePtr(filter->GetMatchName(n)), nullptr);
        }
    }
}

// Against a plain substring search on names over a small alphabet, where
// repeated letters exercise every shift of the table.
TEST(NameFilter, AgreesWithPlainSubstringSearch) {
    std::mt19937 random(20240611);
    auto random_text = [&](size_t max_length) {
        std::u16string text(random() % (max_length + 1), u'a');
        for (char16_t& c : text) c = static_cast<char16_t>(u'a' + random() % 3);
        return text;
    };
    std::vector<std::u16string> names;
    FilterPtr filter = make_filter();
    for (int i = 0; i < 400; ++i) {
        names.push_back(random_text(12));
        filter->AddItem(names.back().c_str(), i);
    }
    for (int p = 0; p < 200; ++p) {
        std::u16string pattern = random_text(5);
        SCOPED_TRACE(std::string(pattern.begin(), pattern.end()));
        Recorder recorder;
        std::vector<uintptr_t> expected;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].find(pattern) != std::u16string::npos) expected.push_back(i);
        }
        filter->SetPattern(pattern.c_str());
        filter->SetCallback(&recorder);
        ASSERT_TRUE(filter->Filter());
        ASSERT_EQ(recorder.values, expected);
    }
}

TEST(NameFilter, CallbackAnsweringFalseEndsTheWalkAndRefusesAName) {
    FilterPtr filter = make_filter();
    for (uintptr_t i = 1; i <= 5; ++i) filter->AddItem(u"match", i);
    Recorder recorder;
    recorder.stop_at = 2;
    filter->SetCallback(&recorder);
    filter->SetPattern(u"at");

    EXPECT_TRUE(filter->Filter());  // ended by the callback, not stopped
    EXPECT_EQ(recorder.values, (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(recorder.ends, 1);
    EXPECT_EQ(filter->GetMatchCount(), 2u);
    // Matches the search did not count are not answered.
    EXPECT_EQ(filter->GetMatchValue(2), 0u);

    // GetMatchName offers the match to the callback first; false gives null.
    EXPECT_EQ(NamePtr(filter->GetMatchName(1)), nullptr);
    EXPECT_EQ(recorder.values.back(), 2u);
    recorder.stop_at = SIZE_MAX;
    NamePtr name(filter->GetMatchName(1));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name.get()), u"match");
}

TEST(NameFilter, FactoryPatternLengthClearAndIdleStop) {
    EXPECT_EQ(CreateFilterObj(static_cast<tagFilterStrategy>(1)), nullptr);
    FreeFilterObj(nullptr);
    FreeMatchName(nullptr);

    FilterPtr filter = make_filter();
    EXPECT_EQ(filter->AddItem(u"one", 1)->AddItem(u"two", 2), filter.get());
    EXPECT_EQ(filter->SetPattern(u"\u00f6\u00df"), 4);  // UTF-8 bytes
    EXPECT_EQ(filter->SetPattern(u"o"), 1);

    // A stop while no search runs does not end the next search.
    filter->StopFilter();
    EXPECT_TRUE(filter->Filter());
    EXPECT_EQ(filter->GetMatchCount(), 2u);

    filter->ClearItems();
    EXPECT_TRUE(filter->Filter());
    EXPECT_EQ(filter->GetMatchCount(), 0u);
    filter->AddItem(u"four", 4);
    EXPECT_TRUE(filter->Filter());
    EXPECT_EQ(filter->GetMatchValue(0), 4u);
}

namespace {

enum class Stopper { StopFilterSameObject, StopFilterOtherObject, SecondFilter };

// Holds the search on its first match until released. From then on, on the
// search thread it first saw, it appends one matching item per match, so
// the walk cannot run out of items before it sees the stop (a cap turns a
// missed stop into a failure instead of a hang). Matches on other threads
// (the second search) are only counted.
class HoldingCallback : public IFilterCallback {
public:
    static constexpr int kCap = 2'000'000;
    explicit HoldingCallback(IFilterMgr* filter) : filter_(filter) {}

    bool OnFilterItem(const char16_t*, uintptr_t) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (first_thread_ == std::thread::id{}) first_thread_ = std::this_thread::get_id();
        if (std::this_thread::get_id() != first_thread_) {
            ++second_matches;
            return true;
        }
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        ++first_matches;
        if (added < kCap) {
            ++added;
            lock.unlock();
            filter_->AddItem(u"file.more", 0);
        }
        return true;
    }
    void OnFilterEnd() override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++(std::this_thread::get_id() == first_thread_ ? first_ends : second_ends);
    }

    void wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    int first_matches = 0, second_matches = 0, added = 0;
    int first_ends = 0, second_ends = 0;

private:
    IFilterMgr* filter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id first_thread_;
    bool entered_ = false, released_ = false;
};

class RunningSearch : public testing::TestWithParam<Stopper> {};

}  // namespace

TEST_P(RunningSearch, EndsWithFalseAndOnFilterEnd) {
    constexpr int kItems = 10000;
    FilterPtr filter = make_filter();
    FilterPtr other = make_filter();
    for (int i = 0; i < kItems; ++i) filter->AddItem(u"file.txt", i);
    filter->SetPattern(u"file");
    HoldingCallback callback(filter.get());
    filter->SetCallback(&callback);

    bool first_result = true;
    std::thread first([&] { first_result = filter->Filter(); });
    callback.wait_entered();

    bool second_result = false;
    std::thread second;
    switch (GetParam()) {
        case Stopper::StopFilterSameObject: filter->StopFilter(); break;
        case Stopper::StopFilterOtherObject: other->StopFilter(); break;
        case Stopper::SecondFilter: second = std::thread([&] { second_result = filter->Filter(); }); break;
    }
    callback.release();
    first.join();
    if (second.joinable()) second.join();

    EXPECT_FALSE(first_result);
    EXPECT_EQ(callback.first_ends, 1);
    ASSERT_LT(callback.added, HoldingCallback::kCap) << "the first search never saw the stop";
    if (GetParam() == Stopper::SecondFilter) {
        // The second search runs to its end over every item, the added ones too.
        EXPECT_TRUE(second_result);
        EXPECT_EQ(callback.second_ends, 1);
        EXPECT_EQ(callback.second_matches, kItems + callback.added);
        EXPECT_EQ(filter->GetMatchCount(), static_cast<uint32_t>(kItems + callback.added));
    } else {
        // Stopped while held on the first match: the walk ends at the next item.
        EXPECT_EQ(callback.first_matches, 1);
        EXPECT_EQ(filter->GetMatchCount(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Stoppers, RunningSearch,
                         testing::Values(Stopper::StopFilterSameObject, Stopper::StopFilterOtherObject,
                                         Stopper::SecondFilter),
                         [](const testing::TestParamInfo<Stopper>& info) {
                             switch (info.param) {
                                 case Stopper::StopFilterSameObject: return "StopFilter";
                                 case Stopper::StopFilterOtherObject: return "StopFilterOfAnotherObject";
                                 case Stopper::SecondFilter: return "SecondFilter";
                             }
                             return "";
                         });
