#pragma once
// Test support: stops threads at the model gate's seam points. The first
// thread that passes a point it was told to stop at waits there until the
// test releases it; any point passed can be waited for. Nothing here waits
// on time: a test that goes wrong hangs until ctest's timeout.
#include "plugin/model/ModelGate.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

class GateSeam {
public:
    using Point = CModelGate::Point;

    explicit GateSeam(CModelGate& gate) : mGate(gate) { mGate.setSeam(&GateSeam::pass, this); }
    ~GateSeam()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mStops.clear();
        }
        mChanged.notify_all();
        mGate.setSeam(nullptr, nullptr);
    }
    GateSeam(const GateSeam&) = delete;
    GateSeam& operator=(const GateSeam&) = delete;

    void stopAt(Point point)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStops.insert(point);
    }
    // Until a thread passed (or stopped at) the point.
    void waitFor(Point point)
    {
        std::unique_lock<std::mutex> hold(mLock);
        mChanged.wait(hold, [&] { return mReached.count(point) != 0; });
    }
    // Until a thread passed the point or `done` holds (checked again on
    // every `poke`); whether the point was passed.
    bool waitFor(Point point, const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> hold(mLock);
        mChanged.wait(hold, [&] { return mReached.count(point) != 0 || done(); });
        return mReached.count(point) != 0;
    }
    // Tells the waiters that what `done` tests may have changed.
    void poke()
    {
        { std::lock_guard<std::mutex> hold(mLock); }
        mChanged.notify_all();
    }
    bool reached(Point point)
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mReached.count(point) != 0;
    }
    void release(Point point)
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mStops.erase(point);
        }
        mChanged.notify_all();
    }

private:
    static void pass(void* context, Point point)
    {
        auto& self = *static_cast<GateSeam*>(context);
        std::unique_lock<std::mutex> hold(self.mLock);
        const bool first = self.mReached.insert(point).second;
        self.mChanged.notify_all();
        if (first)
            self.mChanged.wait(hold, [&] { return self.mStops.count(point) == 0; });
    }

    CModelGate& mGate;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::set<Point> mStops;
    std::set<Point> mReached;
};

// Another thread inside the gate for the scope's life: a visit (it tries
// the gate, which must be free) or a hold.
class InsideOnAnotherThread {
public:
    explicit InsideOnAnotherThread(CModelGate& gate, bool hold = false)
        : mThread([this, &gate, hold] {
              if (hold)
                  gate.enter();
              const bool entered = hold || gate.tryEnter();
              mEntered = entered;
              mInside = true;
              mInside.notify_all();
              mGo.wait(false);
              if (entered)
                  gate.leave();
          })
    {
        mInside.wait(false);
    }
    ~InsideOnAnotherThread()
    {
        mGo = true;
        mGo.notify_all();
        mThread.join();
    }
    InsideOnAnotherThread(const InsideOnAnotherThread&) = delete;
    InsideOnAnotherThread& operator=(const InsideOnAnotherThread&) = delete;
    // Whether the thread got in (a visit finds the gate free).
    bool entered() const { return mEntered; }

private:
    std::atomic<bool> mEntered {false};
    std::atomic<bool> mInside {false};
    std::atomic<bool> mGo {false};
    std::thread mThread;
};
