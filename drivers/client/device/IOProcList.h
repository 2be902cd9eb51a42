#pragma once
// The device object's IOProc entries in registration order. The IO thread
// walks the list once per cycle while other threads add and remove entries:
// a change waits until no walk runs, and a walk that meets a change in
// progress is skipped for that cycle, so no entry is destroyed or moved while
// a cycle uses it and the cycle never blocks. The list owns its entries.
// A thread that also takes the device's IOProc lock takes it before the
// list, never while it holds the list.
#include "drivers/client/device/IOProcEntry.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class IOProcList {
public:
    ~IOProcList();

    // Holds the list for a change (waits for a running walk to end).
    class Change {
    public:
        explicit Change(IOProcList& list);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        // False when the calling thread is the one walking the list (a change
        // from inside an IOProc): the change is refused then.
        bool allowed() const { return mAllowed; }

    private:
        IOProcList& mList;
        bool mAllowed;
    };

    // True on the thread walking the list right now (inside an IOProc).
    bool walkedByThisThread() const { return mWalker.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // With a Change held:
    std::vector<IOProcEntry*>& entries() { return mEntries; }
    // Takes the entry out and destroys it.
    void erase(size_t index);
    void clear();

    // The IO thread's walk: false (and no call) when a change holds the list.
    template <class Visit>
    bool walk(Visit&& visit)
    {
        int expected = 0;
        if (!mBusy.compare_exchange_strong(expected, 1, std::memory_order_acquire))
            return false;
        mWalker.store(std::this_thread::get_id(), std::memory_order_relaxed);
        for (IOProcEntry* entry : mEntries)
            visit(*entry);
        mWalker.store(std::thread::id(), std::memory_order_relaxed);
        mBusy.store(0, std::memory_order_release);
        return true;
    }

    // Reads the list without a walk's guarantees, for queries of the caller's
    // own entries; holds the list like a change.
    template <class Find>
    IOProcEntry* find(Find&& match)
    {
        Change change(*this);
        for (IOProcEntry* entry : mEntries)
            if (match(*entry))
                return entry;
        return nullptr;
    }

private:
    std::atomic<int> mBusy{0}; // 1 while a walk or a change holds the list
    std::atomic<std::thread::id> mWalker{};
    std::vector<IOProcEntry*> mEntries;
};
