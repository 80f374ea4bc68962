// The name filter library (namefilter.so): keeps a list of (name, value)
// items and reports the names that contain a search text.
//
// Names and patterns cross the interface as NUL-terminated UTF-16 strings
// (char16_t, what QString::utf16() gives); the library converts them to
// UTF-8 and compares bytes exactly, so callers that want a case-blind
// search lowercase both sides first. An unpaired surrogate converts to
// U+FFFD on both sides, so it can still be searched for.
//
// Values are pointer-width words of the caller (entry handles); the
// library never looks at them.
//
// Threads: Filter runs on the caller's search thread and holds the filter's
// search lock for the whole walk. StopFilter may be called from any thread;
// it ends a running search at the next item (OnFilterEnd is called and
// Filter returns false). The stop signal is shared by every filter object
// of the process, and a new Filter call ends a search still running.
// AddItem may be called while a search runs; ClearItems waits until a
// running search has left, so stop it first. Callbacks run on the thread
// that called Filter (or GetMatchName) and must not call ClearItems or
// Filter on the same object, nor wait for a thread that does.
#pragma once

#include <cstdint>

#define NAMEFILTER_EXPORT __attribute__((visibility("default")))

// The matching method of a filter object.
enum tagFilterStrategy : uint32_t {
    FILTER_STRATEGY_SUNDAY = 0,  // Sunday's quick search; the only one
};

// Implemented by the caller to receive the matches of a search.
class IFilterCallback {
public:
    // A matching item: its name (valid during the call) and value. Answer
    // false to end the search.
    virtual bool OnFilterItem(const char16_t* name, uintptr_t value) = 0;
    // The search has ended (run to its end, ended by the callback, or stopped).
    virtual void OnFilterEnd() = 0;

protected:
    ~IFilterCallback() = default;
};

class IFilterMgr {
public:
    // Appends an item; returns this object.
    virtual IFilterMgr* AddItem(const char16_t* name, uintptr_t value) = 0;
    // Drops every item (waits for a running search to leave).
    virtual void ClearItems() = 0;
    // The object that receives matches; not owned, null for none.
    virtual void SetCallback(IFilterCallback* callback) = 0;
    // Replaces the search text; returns its length in UTF-8 bytes.
    virtual int SetPattern(const char16_t* pattern) = 0;
    // Searches every item's name for the pattern in list order, reporting
    // each match to the callback. False when stopped, true otherwise.
    virtual bool Filter() = 0;
    // Ends a running search (of any filter object of the process).
    virtual void StopFilter() = 0;
    // Matches counted by the last (or the running) search.
    virtual uint32_t GetMatchCount() = 0;
    // The value of match n (0-based) of the current pattern; 0 when n is
    // not below the last match count or there is no such match.
    virtual uintptr_t GetMatchValue(uint32_t n) = 0;
    // The name of match n as a new string, released with FreeMatchName.
    // With a callback set, the match is first offered to OnFilterItem, and
    // a false answer gives null. Null where GetMatchValue gives 0.
    virtual char16_t* GetMatchName(uint32_t n) = 0;

protected:
    ~IFilterMgr() = default;  // released with FreeFilterObj
};

extern "C" {
// A new filter object; null for an unknown strategy or without memory.
NAMEFILTER_EXPORT IFilterMgr* CreateFilterObj(tagFilterStrategy strategy);
// Releases a filter object and its items; null is ignored.
NAMEFILTER_EXPORT void FreeFilterObj(IFilterMgr* filter);
// Releases a string returned by GetMatchName; null is ignored.
NAMEFILTER_EXPORT void FreeMatchName(char16_t* name);
}
