// The ring's rule (plugin/util/MultiWriterRing.h) over every interleaving of
// its writers, its reader and a count of the bytes waiting, at the ring's
// steps (one atomic access each): a scheduler on this one thread runs the
// steps of each writer's Write (its reservation, its fill, its
// publication), of the reader's Peek and Release and of BytesWaiting in
// every order, and visits each reachable state once (the ring's whole
// content and every actor's progress make the state). After every step it
// checks:
// - a refused record found the ring full at some moment of its Write: no
//   free slot, or no room for its run in the byte area, by the test's own
//   count of the byte positions: the bytes in use (with the ends left
//   unused) and the run (with the end it would leave unused) more than the
//   area;
// - each run lies where that count puts it, and a release frees it (with
//   the end left unused before it);
// - the reader takes only published records, each once, whole, in each
//   writer's order;
// - a count of the bytes waiting is at least what waits at its end and at
//   most what waited at a moment of it plus what the reader freed meanwhile;
// and where the writers are done, once the reader took everything: every
// record written was taken, nothing waits, and the ring holds its capacity
// again. Small rings, records of several sizes, the slots and the byte area
// starting at several places so that records wrap round both ends.
//
// Some configurations run the steps in the orders x86 allows as well: each
// actor's plain stores (the writer's fill and publication, the reader's
// release of bytes, slot and position) wait in its own store buffer, first
// in first out, and reach the ring at a later move of their own, while the
// actor goes on (its own loads see them at once); the compare-and-swap, a
// locked instruction, waits until the actor's buffer is empty. "The ring was
// full at some moment" then counts what the ring's memory held: a release is
// room once its store left the buffer. A buffer holds at most six stores
// (the reader's release of two records is five); an actor with a full buffer
// waits for its oldest to go.
#include "plugin/util/MultiWriterRing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ringsteps {

// A record: whose it is and which of its writer's writes.
struct Tag {
    uint8_t writer = 0xFF;
    uint8_t write = 0xFF;
};

constexpr size_t kMaxSlots = 6;
constexpr size_t kMaxArea = 16;
constexpr size_t kMaxWriters = 3;
constexpr size_t kMaxBuffered = 6; // an actor's stores waiting in its store buffer
constexpr size_t kMaxStored = 12;  // places one step stores to (a fill and its publication)

uint8_t Pattern(size_t writer, size_t write, size_t at)
{
    return uint8_t(0x41 + writer * 40 + write * 8 + at);
}

} // namespace ringsteps

// The ring's steps and its whole state, for the scheduler.
struct MultiWriterRingTestAccess {
    using Tag = ringsteps::Tag;
    using Ring = CMultiWriterRing<Tag>;
    using Slot = Ring::Slot;
    using Reservation = Ring::Reservation;
    using Step = Ring::Step;
    using Releasing = Ring::Releasing;
    using Stage = Ring::Stage;
    using Counting = Ring::Counting;

    // Everything the ring holds.
    struct Image {
        uint64_t writeState = 0;
        uint32_t read = 0;
        uint32_t bytesRead = 0;
        struct SlotImage {
            Tag record;
            int8_t offset = -1; // of its bytes in the area; -1 without
            uint8_t size = 0;
            uint8_t published = 0;
        };
        std::array<SlotImage, ringsteps::kMaxSlots> slots{};
        std::array<uint8_t, ringsteps::kMaxArea> bytes{};
    };

    static Step Advance(Ring& ring, Reservation& r) { return ring.Advance(r); }
    static Stage Advance(Ring& ring, Releasing& r) { return ring.Advance(r); }
    static bool Advance(const Ring& ring, Counting& c) { return ring.Advance(c); }
    static Releasing Releaser(const Ring& ring, uint32_t count) { return ring.Releaser(count); }
    static Slot& Reserved(Ring& ring, const Reservation& r) { return ring.Reserved(r); }
    static Slot& SlotOf(Ring& ring, const Reservation& r) { return ring.mSlots[r.index]; }
    static void Publish(Slot& slot) { Ring::Publish(slot); }
    static bool Published(const Slot& slot) { return slot.mPublished.load() != 0; }

    static Image Save(const Ring& ring)
    {
        Image image;
        image.writeState = ring.mWriteState.load();
        image.read = ring.mRead.load();
        image.bytesRead = ring.mBytesRead.load();
        for (uint32_t i = 0; i < ring.mSlotCount; ++i) {
            const Slot& slot = ring.mSlots[i];
            Image::SlotImage& saved = image.slots[i];
            saved.record = slot.record;
            saved.offset = slot.bytes ? int8_t(slot.bytes - ring.mBytes.get()) : int8_t(-1);
            saved.size = uint8_t(slot.size);
            saved.published = uint8_t(slot.mPublished.load());
        }
        if (ring.mByteCount)
            std::memcpy(image.bytes.data(), ring.mBytes.get(), ring.mByteCount);
        return image;
    }
    static bool Same(const Image& a, const Image& b)
    {
        if (a.writeState != b.writeState || a.read != b.read || a.bytesRead != b.bytesRead || a.bytes != b.bytes)
            return false;
        for (size_t i = 0; i < a.slots.size(); ++i) {
            const Image::SlotImage &x = a.slots[i], &y = b.slots[i];
            if (x.record.writer != y.record.writer || x.record.write != y.record.write || x.offset != y.offset ||
                x.size != y.size || x.published != y.published)
                return false;
        }
        return true;
    }
    static void Load(Ring& ring, const Image& image)
    {
        ring.mWriteState.store(image.writeState);
        ring.mRead.store(image.read);
        ring.mBytesRead.store(image.bytesRead);
        for (uint32_t i = 0; i < ring.mSlotCount; ++i) {
            Slot& slot = ring.mSlots[i];
            const Image::SlotImage& saved = image.slots[i];
            slot.record = saved.record;
            slot.bytes = saved.offset < 0 ? nullptr : ring.mBytes.get() + saved.offset;
            slot.size = saved.size;
            slot.mPublished.store(saved.published);
        }
        if (ring.mByteCount)
            std::memcpy(ring.mBytes.get(), image.bytes.data(), ring.mByteCount);
    }
    // The image's places a plain store may write, numbered: the reader's
    // positions, each slot's record, offset, size and mark, the area's bytes.
    // (The writers' position changes only by compare-and-swap.)
    static constexpr uint8_t kPlaces = uint8_t(2 + 4 * ringsteps::kMaxSlots + ringsteps::kMaxArea);
    static uint32_t Get(const Image& image, uint8_t place)
    {
        if (place == 0)
            return image.read;
        if (place == 1)
            return image.bytesRead;
        if (place < 2 + 4 * ringsteps::kMaxSlots) {
            const Image::SlotImage& slot = image.slots[(place - 2) / 4];
            switch ((place - 2) % 4) {
            case 0:
                return uint32_t(slot.record.writer) | uint32_t(slot.record.write) << 8;
            case 1:
                return uint8_t(slot.offset);
            case 2:
                return slot.size;
            default:
                return slot.published;
            }
        }
        return image.bytes[place - 2 - 4 * ringsteps::kMaxSlots];
    }
    static void Set(Image& image, uint8_t place, uint32_t value)
    {
        if (place == 0) {
            image.read = value;
        } else if (place == 1) {
            image.bytesRead = value;
        } else if (place < 2 + 4 * ringsteps::kMaxSlots) {
            Image::SlotImage& slot = image.slots[(place - 2) / 4];
            switch ((place - 2) % 4) {
            case 0:
                slot.record = Tag{uint8_t(value), uint8_t(value >> 8)};
                break;
            case 1:
                slot.offset = int8_t(uint8_t(value));
                break;
            case 2:
                slot.size = uint8_t(value);
                break;
            default:
                slot.published = uint8_t(value);
                break;
            }
        } else {
            image.bytes[place - 2 - 4 * ringsteps::kMaxSlots] = uint8_t(value);
        }
    }

    // Byte positions `from` to `to` apart (two laps of the area).
    static uint32_t Distance(const Ring& ring, uint32_t from, uint32_t to)
    {
        const uint32_t laps = 2 * ring.mByteCount;
        return laps ? (to + laps - from) % laps : 0;
    }
    static uint32_t BytesRead(const Ring& ring) { return ring.mBytesRead.load(); }
    // The offset of a reserved slot's bytes in the area.
    static uint32_t Offset(const Ring& ring, const Slot& slot) { return uint32_t(slot.bytes - ring.mBytes.get()); }
    // Bytes of the area in use in the image: from the reader's byte position
    // to the writers'.
    static uint32_t Used(const Ring& ring, const Image& image)
    {
        return Distance(ring, image.bytesRead, uint32_t(image.writeState));
    }
};

namespace ringsteps {

using Access = MultiWriterRingTestAccess;
using Ring = Access::Ring;

// One exploration: the ring's slots, the capacity its area is made for, the
// writers' records (their sizes, each at most `largest`), how many records
// the reader takes before releasing them, counts of the bytes waiting, and
// where the slots and the byte area start.
struct Config {
    const char* name;
    uint32_t slots;
    uint32_t capacity;
    uint32_t largest;
    std::vector<std::vector<uint8_t>> writers;
    uint8_t batch = 1;
    uint8_t counts = 0;
    uint32_t startSlot = 0;
    uint32_t startByte = 0;
    bool storeBuffers = false; // the orders x86 allows, not only one after another
};

// A state's key: its fields mixed one after another into 64 bits.
class Key {
public:
    template <class T>
    void Add(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        for (size_t at = 0; at < sizeof value; at += 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + at, sizeof value - at < 8 ? sizeof value - at : 8);
            mHash = (mHash ^ (word * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
            mHash ^= mHash >> 31;
        }
    }
    uint64_t Hash() const { return mHash; }

private:
    uint64_t mHash = 0x94D049BB133111EBull;
};

// The keys of the states seen: open addressing, no allocation per key.
class SeenStates {
public:
    // False when the key was there.
    bool Insert(uint64_t key)
    {
        key |= 1; // 0 marks a free place
        if (2 * (mCount + 1) > mKeys.size())
            Grow();
        for (size_t at = key & (mKeys.size() - 1);; at = (at + 1) & (mKeys.size() - 1)) {
            if (mKeys[at] == key)
                return false;
            if (mKeys[at] == 0) {
                mKeys[at] = key;
                ++mCount;
                return true;
            }
        }
    }
    size_t Size() const { return mCount; }

private:
    void Grow()
    {
        std::vector<uint64_t> keys(mKeys.empty() ? 1024 : 2 * mKeys.size());
        keys.swap(mKeys);
        mCount = 0;
        for (uint64_t key : keys)
            if (key)
                Insert(key);
    }
    std::vector<uint64_t> mKeys;
    size_t mCount = 0;
};

class Explorer {
public:
    explicit Explorer(const Config& config)
        : mConfig(config), mArea(Ring::AreaFor(config.capacity, config.largest)), mRing(config.slots, mArea)
    {
    }

    // Explores every interleaving; false after the first violation (reported).
    bool Run()
    {
        World start;
        // The slots and the byte area start where the configuration says:
        // records written and taken one at a time move them there.
        for (uint32_t i = 0; i < mConfig.startSlot || i * mConfig.largest < mConfig.startByte; ++i) {
            const uint32_t left = i * mConfig.largest < mConfig.startByte ? mConfig.startByte - i * mConfig.largest : 0;
            const uint32_t size = left < mConfig.largest ? left : mConfig.largest;
            if (!mRing.Write(size, [](Ring::Slot&) {}) || !mRing.Peek())
                return Fail("the ring's start could not be placed");
            mRing.Release();
            Place(start.byteOffset, size);
        }
        start.ring = Access::Save(mRing);
        for (uint8_t& last : start.reader.lastTaken)
            last = 0xFF;
        start.count.left = mConfig.counts;
        mSeen.Insert(KeyOf(start));
        Visit(start);
        return !mFailed;
    }
    size_t States() const { return mSeen.Size(); }

private:
    enum class Phase : uint8_t { Reserving, Filling, Publishing, Done };
    struct Writer {
        uint8_t write = 0; // the write under way
        Phase phase = Phase::Reserving;
        bool started = false; // the write took its first step
        bool sawFull = false; // the ring was full for it at a moment since
        uint8_t start = 0;    // where its run goes in the area, by the test's count
        uint8_t accepted = 0; // written records, one bit per write
        uint8_t refused = 0;
        Access::Reservation reservation{0};
    };
    struct Reader {
        bool releasing = false;
        uint8_t taken = 0; // peeked in this batch
        uint8_t freed = 0; // records of the batch freed so far
        uint8_t runsBuffered = 0; // runs it freed whose store is still in its buffer
        Access::Releasing release{};
        std::array<uint8_t, kMaxWriters> lastTaken{};
    };
    // What a step's stores free in the test's count once they reach the ring.
    struct Freed {
        uint8_t slots = 0;
        uint8_t bytes = 0; // a run with the end left unused before it
        bool run = false;
    };
    // One step's plain stores, waiting in its actor's store buffer.
    struct Stores {
        uint8_t count = 0;
        std::array<uint8_t, kMaxStored> places{};
        std::array<uint32_t, kMaxStored> values{};
        Freed freed;
    };
    struct StoreBuffer {
        uint8_t count = 0;
        std::array<Stores, kMaxBuffered> entries{};
    };
    struct Count {
        uint8_t left = 0;
        bool running = false;
        Access::Counting counting;
        uint32_t mostUsed = 0; // the most bytes in use at a moment of the count
        uint32_t freed = 0;    // bytes the reader freed during it (with ends left unused)
    };
    struct World {
        Access::Image ring;
        std::array<Writer, kMaxWriters> writers{};
        Reader reader;
        Count count;
        uint8_t slotsInUse = 0; // records reserved and not released
        // The test's count of the byte area: where the writers' next run
        // starts (unless it leaves the end unused), the bytes in use from the
        // reader's position to there, and each record's run not yet freed
        // (with the end left unused before it), oldest first.
        uint8_t byteOffset = 0;
        uint16_t bytesInUse = 0;
        std::array<uint8_t, kMaxSlots> runs{};
        uint8_t runCount = 0;
        std::array<StoreBuffer, kMaxWriters + 2> buffers{};
    };
    // The moves: each actor's next step, then each actor's oldest store
    // leaving its buffer.
    enum Actor : size_t { kReader = kMaxWriters, kCount, kActors, kMoves = 2 * kActors };

    uint64_t KeyOf(const World& w) const
    {
        Key key;
        key.Add(w.ring.writeState);
        key.Add(w.ring.read);
        key.Add(w.ring.bytesRead);
        for (uint32_t i = 0; i < mConfig.slots; ++i) {
            const auto& slot = w.ring.slots[i];
            key.Add(slot.record.writer);
            key.Add(slot.record.write);
            key.Add(slot.offset);
            key.Add(slot.size);
            key.Add(slot.published);
        }
        key.Add(w.ring.bytes);
        for (size_t k = 0; k < mConfig.writers.size(); ++k) {
            const Writer& writer = w.writers[k];
            key.Add(writer.write);
            key.Add(writer.phase);
            key.Add(writer.started);
            key.Add(writer.sawFull);
            key.Add(writer.start);
            key.Add(writer.accepted);
            key.Add(writer.refused);
            key.Add(writer.reservation.state);
            key.Add(writer.reservation.start);
            key.Add(writer.reservation.bytesAfter);
            key.Add(writer.reservation.next);
        }
        key.Add(w.reader.releasing);
        key.Add(w.reader.taken);
        key.Add(w.reader.freed);
        key.Add(w.reader.release.read);
        key.Add(w.reader.release.count);
        key.Add(w.reader.release.next);
        key.Add(w.reader.lastTaken);
        key.Add(w.count.left);
        key.Add(w.count.running);
        key.Add(w.count.counting.read);
        key.Add(w.count.counting.readLoaded);
        key.Add(w.count.mostUsed);
        key.Add(w.count.freed);
        key.Add(w.slotsInUse);
        key.Add(w.byteOffset);
        key.Add(w.bytesInUse);
        key.Add(w.runs);
        key.Add(w.runCount);
        key.Add(w.reader.runsBuffered);
        for (const StoreBuffer& buffer : w.buffers) {
            key.Add(buffer.count);
            for (uint8_t n = 0; n < buffer.count; ++n) {
                const Stores& stores = buffer.entries[n];
                key.Add(stores.count);
                for (uint8_t k = 0; k < stores.count; ++k) {
                    key.Add(stores.places[k]);
                    key.Add(stores.values[k]);
                }
                key.Add(stores.freed);
            }
        }
        return key.Hash();
    }

    bool Fail(const std::string& what)
    {
        if (!mFailed) {
            std::string path;
            for (size_t move : mPath) {
                const size_t actor = move % kActors;
                path += actor < kMaxWriters ? char('A' + actor) : actor == kReader ? 'r' : 'c';
                if (move >= kActors)
                    path += '>';
            }
            ADD_FAILURE() << mConfig.name << ": " << what
                          << "\n  steps (writers A.., reader r, count c; > a store leaving the buffer): " << path;
        }
        mFailed = true;
        return false;
    }

    bool WritersDone(const World& w) const
    {
        for (size_t k = 0; k < mConfig.writers.size(); ++k)
            if (w.writers[k].phase != Phase::Done)
                return false;
        return true;
    }
    // The end a run of `size` bytes leaves unused at `offset`: all of it
    // when the run does not fit before it.
    uint32_t Skip(uint32_t offset, uint32_t size) const { return size <= mArea - offset ? 0 : mArea - offset; }
    // Places a run at `offset`, moving it on; answers the end left unused.
    uint32_t Place(uint8_t& offset, uint32_t size) const
    {
        if (size == 0)
            return 0;
        const uint32_t skip = Skip(offset, size);
        const uint32_t start = skip ? 0 : offset;
        offset = uint8_t((start + size) % mArea);
        return skip;
    }
    bool Full(const World& w, uint32_t size) const
    {
        if (w.slotsInUse >= mConfig.slots - 1)
            return true;
        return size > 0 && w.bytesInUse + Skip(w.byteOffset, size) + size > mArea;
    }

    void Visit(const World& world)
    {
        for (size_t move = 0; move < kMoves && !mFailed; ++move) {
            World next = world;
            if (move < kActors) {
                if (!HasStep(move, world) || !Move(move, next, mConfig.storeBuffers))
                    continue;
            } else if (next.buffers[move - kActors].count > 0) {
                Drain(next, move - kActors);
            } else {
                continue;
            }
            // Every write under way sees this moment.
            for (size_t k = 0; k < mConfig.writers.size(); ++k) {
                Writer& writer = next.writers[k];
                if (writer.phase == Phase::Reserving && writer.started &&
                    Full(next, mConfig.writers[k][writer.write]))
                    writer.sawFull = true;
            }
            if (next.count.running) {
                const uint32_t used = Access::Used(mRing, next.ring);
                if (used > next.count.mostUsed)
                    next.count.mostUsed = used;
            }
            if (!mSeen.Insert(KeyOf(next)))
                continue;
            mPath.push_back(move);
            if (WritersDone(next) && !next.count.running && next.count.left == 0 && Buffered(next) == 0)
                Finish(next);
            else
                Visit(next);
            mPath.pop_back();
        }
    }

    size_t Buffered(const World& w) const
    {
        size_t stores = 0;
        for (const StoreBuffer& buffer : w.buffers)
            stores += buffer.count;
        return stores;
    }
    // The writer's next step is its compare-and-swap.
    bool Locked(size_t actor, const World& w) const
    {
        return actor < mConfig.writers.size() && w.writers[actor].phase == Phase::Reserving &&
               w.writers[actor].started && w.writers[actor].reservation.next == Access::Step::Take;
    }
    bool HasStep(size_t actor, const World& w) const
    {
        const StoreBuffer& buffer = w.buffers[actor];
        if (buffer.count == kMaxBuffered || (buffer.count > 0 && Locked(actor, w)))
            return false; // the buffer must empty first
        if (actor < mConfig.writers.size())
            return w.writers[actor].phase != Phase::Done;
        if (actor == kReader)
            return !WritersDone(w);
        return actor == kCount && (w.count.running || w.count.left > 0);
    }
    // The actor's next step on the ring as the actor sees it (the ring's
    // memory, with the stores in its own buffer). Its plain stores go to its
    // buffer when `buffered`, else to the ring at once with what they free;
    // a compare-and-swap (with an empty buffer) reaches the ring at once.
    // False after a violation.
    bool Move(size_t actor, World& w, bool buffered)
    {
        const bool locked = Locked(actor, w);
        Access::Image seen = w.ring;
        const StoreBuffer& buffer = w.buffers[actor];
        for (uint8_t n = 0; n < buffer.count; ++n)
            Put(seen, buffer.entries[n]);
        Access::Load(mRing, seen);
        mFreed = Freed();
        if (!StepActor(actor, w))
            return false;
        const Access::Image after = Access::Save(mRing);
        if (after.writeState != seen.writeState && !locked)
            return Fail("a step that is no compare-and-swap moved the writers' position");
        w.ring.writeState = after.writeState;
        Stores stores;
        stores.freed = mFreed;
        for (uint8_t place = 0; place < Access::kPlaces; ++place) {
            const uint32_t value = Access::Get(after, place);
            if (value == Access::Get(seen, place))
                continue;
            if (stores.count == kMaxStored)
                return Fail("a step stored to more places than the test keeps");
            stores.places[stores.count] = place;
            stores.values[stores.count++] = value;
        }
        if (stores.count == 0 && !stores.freed.run && stores.freed.slots == 0)
            return true;
        if (buffered) {
            StoreBuffer& mine = w.buffers[actor];
            mine.entries[mine.count++] = stores;
        } else {
            Commit(w, stores);
        }
        return true;
    }
    // The actor's oldest stores leave its buffer for the ring.
    void Drain(World& w, size_t actor)
    {
        StoreBuffer& buffer = w.buffers[actor];
        const Stores oldest = buffer.entries[0];
        for (uint8_t n = 1; n < buffer.count; ++n)
            buffer.entries[n - 1] = buffer.entries[n];
        buffer.entries[--buffer.count] = Stores();
        Commit(w, oldest);
    }
    static void Put(Access::Image& image, const Stores& stores)
    {
        for (uint8_t k = 0; k < stores.count; ++k)
            Access::Set(image, stores.places[k], stores.values[k]);
    }
    // Stores reaching the ring, and what they free in the test's count.
    void Commit(World& w, const Stores& stores)
    {
        Put(w.ring, stores);
        if (stores.freed.run) {
            w.bytesInUse = uint16_t(w.bytesInUse - stores.freed.bytes);
            for (uint8_t n = 1; n < w.runCount; ++n)
                w.runs[n - 1] = w.runs[n];
            w.runs[--w.runCount] = 0;
            w.count.freed += stores.freed.bytes;
            --w.reader.runsBuffered;
        }
        w.slotsInUse = uint8_t(w.slotsInUse - stores.freed.slots);
    }

    // Runs the actor's next step on the ring (loaded with what the actor
    // sees); false after a violation.
    bool StepActor(size_t actor, World& w)
    {
        if (actor < mConfig.writers.size())
            return StepWriter(actor, w);
        return actor == kReader ? StepReader(w) : StepCount(w);
    }

    bool StepWriter(size_t k, World& w)
    {
        Writer& writer = w.writers[k];
        const uint8_t size = mConfig.writers[k][writer.write];
        switch (writer.phase) {
        case Phase::Reserving: {
            if (!writer.started) {
                writer.started = true;
                writer.sawFull = false;
                writer.reservation = Access::Reservation(size);
            }
            const Access::Step step = Access::Advance(mRing, writer.reservation);
            if (step == Access::Step::Reserved) {
                ++w.slotsInUse;
                const uint32_t skip = Place(w.byteOffset, size);
                writer.start = uint8_t(size == 0 ? 0 : (w.byteOffset + mArea - size) % mArea);
                w.bytesInUse = uint16_t(w.bytesInUse + skip + size);
                w.runs[w.runCount++] = uint8_t(skip + size);
                writer.phase = Phase::Filling;
            } else if (step == Access::Step::Refused) {
                if (!writer.sawFull && !Full(w, size))
                    return Fail("writer " + std::string(1, char('A' + k)) + "'s record " +
                                std::to_string(writer.write) + " (" + std::to_string(size) +
                                " bytes) was refused while the ring had room");
                writer.refused = uint8_t(writer.refused | 1u << writer.write);
                NextWrite(writer, k);
            }
            return true;
        }
        case Phase::Filling: {
            // The fill: stores nobody else reads before the mark says so (a
            // reader that did would find the slot's previous record).
            Ring::Slot& slot = Access::Reserved(mRing, writer.reservation);
            if (slot.size != size || (size > 0) != (slot.bytes != nullptr))
                return Fail("a reserved slot without the record's bytes");
            if (size > 0 && Access::Offset(mRing, slot) != writer.start)
                return Fail("writer " + std::string(1, char('A' + k)) + "'s record " + std::to_string(writer.write) +
                            " lies at " + std::to_string(Access::Offset(mRing, slot)) + ", not at " +
                            std::to_string(writer.start));
            slot.record = Tag{uint8_t(k), writer.write};
            for (uint32_t i = 0; i < size; ++i)
                slot.bytes[i] = Pattern(k, writer.write, i);
            writer.phase = Phase::Publishing;
            return true;
        }
        case Phase::Publishing:
            Access::Publish(Access::SlotOf(mRing, writer.reservation));
            writer.accepted = uint8_t(writer.accepted | 1u << writer.write);
            NextWrite(writer, k);
            return true;
        case Phase::Done:
            break;
        }
        return false;
    }
    void NextWrite(Writer& writer, size_t k) const
    {
        writer.started = false;
        writer.phase = ++writer.write < mConfig.writers[k].size() ? Phase::Reserving : Phase::Done;
    }

    bool StepReader(World& w)
    {
        Reader& reader = w.reader;
        if (reader.releasing) {
            const uint32_t bytesRead = Access::BytesRead(mRing);
            const Access::Stage stage = Access::Advance(mRing, reader.release);
            if (stage == Access::Stage::FreeSlot) { // the next record's bytes are free
                const uint32_t freed = Access::Distance(mRing, bytesRead, Access::BytesRead(mRing));
                const uint8_t run = reader.runsBuffered; // the runs before it are freed in its buffer
                if (run >= w.runCount || freed != w.runs[run])
                    return Fail("the release freed " + std::to_string(freed) + " bytes for a run of " +
                                std::to_string(run < w.runCount ? w.runs[run] : 0));
                mFreed.run = true;
                mFreed.bytes = uint8_t(freed);
                ++reader.runsBuffered;
                ++reader.freed;
            } else if (stage == Access::Stage::Done) {
                if (reader.freed != reader.taken)
                    return Fail("the release freed " + std::to_string(reader.freed) + " of " +
                                std::to_string(reader.taken) + " records taken");
                mFreed.slots = reader.taken;
                reader.releasing = false;
                reader.taken = reader.freed = 0;
            }
            return true;
        }
        const Ring::Slot* slot = mRing.Peek(reader.taken);
        if (!slot) {
            if (reader.taken == 0)
                return true; // nothing new: the same state
            reader.releasing = true;
            reader.release = Access::Releaser(mRing, reader.taken);
            return true;
        }
        if (!Take(w, *slot))
            return false;
        if (++reader.taken == mConfig.batch) {
            reader.releasing = true;
            reader.release = Access::Releaser(mRing, reader.taken);
        }
        return true;
    }

    // The reader's checks of a record it takes.
    bool Take(World& w, const Ring::Slot& slot)
    {
        const Tag tag = slot.record;
        if (tag.writer >= mConfig.writers.size() || tag.write >= mConfig.writers[tag.writer].size())
            return Fail("the reader took a slot no writer filled");
        const Writer& writer = w.writers[tag.writer];
        const std::string which =
            "writer " + std::string(1, char('A' + tag.writer)) + "'s record " + std::to_string(tag.write);
        if (!(writer.accepted & 1u << tag.write))
            return Fail("the reader took " + which + " before it was published");
        uint8_t& last = w.reader.lastTaken[tag.writer];
        const int first = last == 0xFF ? 0 : last + 1;
        if (tag.write < first)
            return Fail("the reader took " + which + " again, or after a later one");
        for (int skipped = first; skipped < tag.write; ++skipped)
            if (writer.accepted & 1u << skipped)
                return Fail("the reader took " + which + " before record " + std::to_string(skipped));
        const uint8_t size = mConfig.writers[tag.writer][tag.write];
        if (slot.size != size)
            return Fail(which + " came with " + std::to_string(slot.size) + " bytes");
        for (uint32_t i = 0; i < size; ++i)
            if (slot.bytes[i] != Pattern(tag.writer, tag.write, i))
                return Fail(which + " came torn");
        last = tag.write;
        return true;
    }

    bool StepCount(World& w)
    {
        Count& count = w.count;
        if (!count.running) {
            count.running = true;
            --count.left;
            count.counting = Access::Counting();
            count.mostUsed = Access::Used(mRing, w.ring);
            count.freed = 0;
        }
        if (!Access::Advance(mRing, count.counting))
            return true;
        count.running = false;
        const uint32_t waiting = count.counting.waiting;
        const uint32_t usedNow = Access::Used(mRing, w.ring);
        if (waiting < usedNow || waiting > count.mostUsed + count.freed)
            return Fail("BytesWaiting answered " + std::to_string(waiting) + " with " + std::to_string(usedNow) +
                        " bytes in use at its end, at most " + std::to_string(count.mostUsed) +
                        " during it and " + std::to_string(count.freed) + " freed meanwhile");
        return true;
    }

    // The writers are done: the reader takes everything; then the ring is
    // empty and holds its capacity.
    void Finish(World w)
    {
        for (int steps = 0; !mFailed; ++steps) {
            Access::Load(mRing, w.ring);
            if (!w.reader.releasing && w.reader.taken == 0 && !mRing.Peek())
                break;
            if (steps > 1000 || !Move(kReader, w, false)) {
                Fail("the reader did not finish");
                return;
            }
        }
        if (mFailed)
            return;
        Access::Load(mRing, w.ring);
        for (size_t k = 0; k < mConfig.writers.size(); ++k) {
            const Writer& writer = w.writers[k];
            const uint8_t last = w.reader.lastTaken[k];
            for (size_t n = 0; n < mConfig.writers[k].size(); ++n)
                if ((writer.accepted & 1u << n) && (last == 0xFF || n > last)) {
                    Fail("writer " + std::string(1, char('A' + k)) + "'s record " + std::to_string(n) + " was lost");
                    return;
                }
        }
        if (mRing.Pending() || mRing.BytesWaiting() != 0 || w.slotsInUse != 0 || w.bytesInUse != 0) {
            Fail("the ring is not empty once the reader took everything");
            return;
        }
        // Its capacity: records of the largest size up to the capacity, the
        // rest of the slots empty.
        uint32_t left = mConfig.capacity;
        for (uint32_t n = 0; n + 1 < mConfig.slots; ++n) {
            const uint32_t size = left < mConfig.largest ? left : mConfig.largest;
            left -= size;
            if (!mRing.Write(size, [&](Ring::Slot& slot) {
                    slot.record = Tag{7, uint8_t(n)};
                    if (size)
                        std::memset(slot.bytes, 0x7F, size);
                })) {
                Fail("the ring refused record " + std::to_string(n) + " of " + std::to_string(size) +
                     " bytes within its capacity");
                return;
            }
        }
        for (uint32_t n = 0; n + 1 < mConfig.slots; ++n) {
            const Ring::Slot* slot = mRing.Peek();
            if (!slot || slot->record.write != n) {
                Fail("the capacity's records came back out of order");
                return;
            }
            mRing.Release();
        }
    }

    const Config& mConfig;
    const uint32_t mArea; // the byte area's size
    Ring mRing;
    Freed mFreed; // what the step under way frees
    SeenStates mSeen;
    std::vector<size_t> mPath;
    bool mFailed = false;
};

} // namespace ringsteps

// Writer A reads the shared position; writer B reserves the record there
// and writes it, and the reader takes it (one record, or two so that A's
// byte check is the one that finds the reader past it); A's room check then
// finds the reader one past the position it read. A reads the position
// again and writes its record: the ring has room.
TEST(MultiWriterRingSteps, AWriterThatTheReaderPassedReadsThePositionAgainInsteadOfRefusing)
{
    using ringsteps::Access;
    using ringsteps::Ring;
    for (const uint32_t others : {1u, 2u}) {
        SCOPED_TRACE(others);
        Ring ring(4, 8);
        Access::Reservation a(4);
        ASSERT_EQ(Access::Advance(ring, a), Access::Step::CheckSlot);
        for (uint32_t n = 0; n < others; ++n) {
            ASSERT_TRUE(ring.Write(2, [](Ring::Slot&) {}));
            ASSERT_TRUE(ring.Peek());
            ring.Release();
        }
        while (Access::Advance(ring, a) < Access::Step::Reserved) {
        }
        EXPECT_TRUE(a.next == Access::Step::Reserved) << "refused while the ring had room";
    }
}

namespace ringsteps {

// Write, Release and BytesWaiting run their machines straight through (a
// goto where a step would return); the searches drive the same machines one
// step at a time. The two ways must do the same from every state, or the
// searches check steps the product does not run: each operation runs on two
// rings loaded with one state, straight on one and stepped on the other, and
// the answers and the rings' whole contents must agree. A write may be met
// by the others: another write between its room check and its
// compare-and-swap (the exchange fails and it checks again on the position
// the exchange read), or, after it found no room, a release and another
// write before it reads the position again (changed: it checks again). The
// straight path is met at its seams, the stepped one between its steps.
class StraightAndStepped {
public:
    StraightAndStepped(uint32_t slots, uint32_t area) : mStraight(slots, area), mStepped(slots, area) {}

    // What meets a write: at its exchange, or before its second read of the
    // position, the reader releases `releases` records and another write of
    // `size` bytes runs.
    struct Meeting {
        Access::Step at = Access::Step::Reserved; // Take, Confirm, or none
        uint32_t releases = 0;
        uint32_t size = 0;
    };

    // One write of `size` bytes, met as `meeting` says. Empty, or what
    // differed.
    std::string Write(uint32_t size, Tag tag, const Meeting& meeting)
    {
        const Access::Image from = Access::Save(mStraight);
        Access::Load(mStepped, from);

        Meet straightMeet{this, &mStraight, meeting, true};
        if (meeting.at == Access::Step::Take)
            mStraight.SetReserveSeam(&Meet::Run, &straightMeet);
        if (meeting.at == Access::Step::Confirm)
            mStraight.SetConfirmSeam(&Meet::Run, &straightMeet);
        const bool straight = mStraight.Write(size, [&](Ring::Slot& slot) { Fill(slot, tag); });
        mStraight.SetReserveSeam(nullptr, nullptr);
        mStraight.SetConfirmSeam(nullptr, nullptr);

        Meet steppedMeet{this, &mStepped, meeting, false};
        Access::Reservation r(size);
        while (r.next < Access::Step::Reserved) {
            if (r.next == meeting.at)
                Meet::Run(&steppedMeet);
            (void)Access::Advance(mStepped, r);
        }
        const bool stepped = r.next == Access::Step::Reserved;
        if (stepped) {
            Ring::Slot& slot = Access::Reserved(mStepped, r);
            Fill(slot, tag);
            Access::Publish(slot);
        }
        if (straight != stepped)
            return "the write's answers differ";
        if (straightMeet.met != steppedMeet.met || straightMeet.written != steppedMeet.written)
            return "what met the write differs";
        return SameRings();
    }

    std::string Release(uint32_t count)
    {
        Access::Load(mStepped, Access::Save(mStraight));
        mStraight.Release(count);
        SteppedRelease(count);
        return SameRings();
    }

    std::string Count()
    {
        Access::Load(mStepped, Access::Save(mStraight));
        const uint32_t straight = mStraight.BytesWaiting();
        Access::Counting c;
        while (!Access::Advance(mStepped, c)) {
        }
        if (straight != c.waiting)
            return "the counts of the bytes waiting differ";
        return SameRings();
    }

    static constexpr Tag kOther{9, 0};

private:
    // The others, once per write (their own writes pass the seams too).
    struct Meet {
        StraightAndStepped* rings;
        Ring* ring;
        Meeting meeting;
        bool straight;
        bool met = false;
        bool written = false;
        static void Run(void* context)
        {
            auto* m = static_cast<Meet*>(context);
            if (m->met)
                return;
            m->met = true;
            if (m->straight) {
                m->ring->Release(m->meeting.releases);
                m->written = m->ring->Write(m->meeting.size, [](Ring::Slot& slot) { Fill(slot, kOther); });
            } else {
                m->rings->SteppedRelease(m->meeting.releases);
                m->written = m->rings->SteppedWrite(m->meeting.size, kOther);
            }
        }
    };

    void SteppedRelease(uint32_t count)
    {
        Access::Releasing r = Access::Releaser(mStepped, count);
        while (Access::Advance(mStepped, r) != Access::Stage::Done) {
        }
    }

    static void Fill(Ring::Slot& slot, Tag tag)
    {
        slot.record = tag;
        for (uint32_t i = 0; i < slot.size; ++i)
            slot.bytes[i] = Pattern(tag.writer, tag.write, i);
    }

    bool SteppedWrite(uint32_t size, Tag tag)
    {
        Access::Reservation r(size);
        while (Access::Advance(mStepped, r) < Access::Step::Reserved) {
        }
        if (r.next != Access::Step::Reserved)
            return false;
        Ring::Slot& slot = Access::Reserved(mStepped, r);
        Fill(slot, tag);
        Access::Publish(slot);
        return true;
    }

    std::string SameRings() const
    {
        return Access::Same(Access::Save(mStraight), Access::Save(mStepped)) ? std::string()
                                                                              : "the rings' contents differ";
    }

    Ring mStraight, mStepped;
};

} // namespace ringsteps

// Every kind of ring (slots alone, byte areas of several sizes) and every
// size class of record (none, small, the largest, too large for the area),
// on generated walks of writes (some met by another), releases of one and
// two and counts: the straight paths and the stepped machines agree.
TEST(MultiWriterRingSteps, TheStraightPathsTakeTheMachinesSteps)
{
    using ringsteps::StraightAndStepped;
    using ringsteps::Tag;
    struct Kind {
        uint32_t slots, area;
        std::vector<uint32_t> sizes;
    };
    const Kind kinds[] = {
        {2, 0, {0, 1}},
        {3, 0, {0}},
        {6, 0, {0, 1}},
        {3, ringsteps::Ring::AreaFor(4, 3), {0, 1, 3, 7}},
        {5, 8, {0, 2, 5, 8, 9}},
        {6, 16, {0, 1, 7, 16}},
    };
    std::mt19937 random(134);
    for (const Kind& kind : kinds) {
        for (int walk = 0; walk < 60; ++walk) {
            StraightAndStepped rings(kind.slots, kind.area);
            uint8_t written = 0;
            for (int step = 0; step < 40; ++step) {
                std::string differs;
                std::string what;
                const uint32_t choice = random() % 8;
                if (choice < 4) {
                    const uint32_t size = kind.sizes[random() % kind.sizes.size()];
                    StraightAndStepped::Meeting meeting;
                    meeting.size = kind.sizes[random() % kind.sizes.size()];
                    if (choice == 2) {
                        meeting.at = ringsteps::Access::Step::Take;
                    } else if (choice == 3) {
                        meeting.at = ringsteps::Access::Step::Confirm;
                        meeting.releases = 1 + random() % 2;
                    }
                    what = "a write of " + std::to_string(size);
                    if (choice >= 2)
                        what += std::string(choice == 2 ? ", met at its exchange" : ", met before its second read") +
                                " by " + std::to_string(meeting.releases) + " releases and a write of " +
                                std::to_string(meeting.size);
                    differs = rings.Write(size, Tag{1, written++}, meeting);
                } else if (choice < 7) {
                    const uint32_t count = 1 + choice % 2;
                    what = "a release of " + std::to_string(count);
                    differs = rings.Release(count);
                } else {
                    what = "a count";
                    differs = rings.Count();
                }
                if (!differs.empty()) {
                    ADD_FAILURE() << kind.slots << " slots, " << kind.area << " bytes, walk " << walk << ", step "
                                  << step << ": " << what << ": " << differs;
                    return;
                }
            }
        }
    }
}

// Each configuration: slots, the capacity and largest record the area is
// made for, each writer's record sizes, the reader's batch, counts of the
// bytes waiting, and where the slots and the byte area start. The last but
// two lets a writer stop while another goes round all the slots.
TEST(MultiWriterRingSteps, TheRuleHoldsOverEveryInterleaving)
{
    using ringsteps::Config;
    const Config configs[] = {
        {"two writers", 3, 4, 3, {{2, 0, 3}, {3, 1}}, 1, 0, 0, 0},
        {"two writers, the area starting near its end", 3, 4, 3, {{2, 0, 3}, {3, 1}}, 1, 0, 1, 5},
        {"two writers, the reader taking two at once", 4, 5, 3, {{3, 1, 2}, {2, 3}}, 2, 0, 2, 3},
        {"three writers", 3, 4, 2, {{2}, {0}, {1}}, 1, 0, 0, 0},
        {"three writers, the area starting at its end", 3, 3, 2, {{2, 1}, {1}, {2}}, 1, 0, 2, 3},
        {"three writers, the reader taking two at once", 4, 4, 3, {{3}, {1, 2}, {2}}, 2, 0, 1, 2},
        {"a writer stopped while another goes round the slots", 2, 2, 2, {{2}, {0, 0, 1}}, 1, 0, 0, 0},
        {"two writers and two counts", 3, 6, 2, {{2, 1}, {2}}, 1, 2, 0, 0},
        {"two writers and a count, the area starting at its end", 3, 6, 2, {{1, 2}, {2}}, 1, 1, 1, 6},
        {"no byte area: two writers", 3, 0, 0, {{0, 0, 0}, {0, 0}}, 1, 0, 0, 0},
        {"no byte area: three writers", 3, 0, 0, {{0, 0}, {0}, {0}}, 1, 0, 1, 0},
        {"no byte area: two writers, the reader taking two", 4, 0, 0, {{0, 0, 0}, {0, 0}}, 2, 0, 2, 0},
        {"no byte area: a writer stopped while another goes round", 2, 0, 0, {{0}, {0, 0, 0}}, 1, 0, 0, 0},
    };
    for (const Config& config : configs) {
        ringsteps::Explorer explorer(config);
        EXPECT_TRUE(explorer.Run());
        EXPECT_GT(explorer.States(), 1000u) << config.name << ": the search went nowhere";
    }
}

// The same rule over the orders x86 allows: each actor's plain stores wait
// in its store buffer and reach the ring later (a writer's publication after
// its next reservation's loads, the reader's release after its next takes),
// the compare-and-swap only with an empty buffer. A refusal must still find
// the ring's memory full at a moment of its write.
TEST(MultiWriterRingSteps, TheRuleHoldsOverTheOrdersX86Allows)
{
    using ringsteps::Config;
    const Config configs[] = {
        {"two writers", 3, 4, 3, {{2, 0, 3}, {3, 1}}, 1, 0, 1, 5, true},
        {"two writers, the reader taking two at once", 4, 5, 3, {{3, 1}, {2, 3}}, 2, 0, 2, 3, true},
        {"three writers", 3, 4, 2, {{2}, {0}, {1}}, 1, 0, 0, 0, true},
        {"three writers, the area starting at its end", 3, 3, 2, {{2}, {1}, {2}}, 1, 0, 2, 3, true},
        {"a writer stopped while another goes round the slots", 2, 2, 2, {{2}, {0, 0, 1}}, 1, 0, 0, 0, true},
        {"two writers and two counts", 3, 6, 2, {{2, 1}, {2}}, 1, 2, 0, 0, true},
        {"no byte area: two writers", 3, 0, 0, {{0, 0, 0}, {0, 0}}, 1, 0, 1, 0, true},
        {"no byte area: three writers", 3, 0, 0, {{0, 0}, {0}, {0}}, 1, 0, 0, 0, true},
        {"no byte area: a writer stopped while another goes round", 2, 0, 0, {{0}, {0, 0, 0}}, 1, 0, 0, 0, true},
    };
    for (const Config& config : configs) {
        ringsteps::Explorer explorer(config);
        EXPECT_TRUE(explorer.Run());
        EXPECT_GT(explorer.States(), 1000u) << config.name << ": the search went nowhere";
    }
}
