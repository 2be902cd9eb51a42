// One frame of the bus: control transfers, then every endpoint of every
// device, (micro)frame by (micro)frame. Runs with the bus lock held; the
// completions it produces are delivered afterwards.
#include "platform/system/HostClock.h"
#include "platform/usb/BusState.h"

#include <algorithm>

namespace platform::usb {

namespace {

// Bulk payload a (micro)frame carries at most.
constexpr uint32_t kFullSpeedBulkBytesPerFrame = 1216;
// With 512-byte packets this gives ProcessStream 6656 / 512 = 13 packets per microframe; the
// full-speed figure gives 1216 / 64 = 19 packets per frame.
constexpr uint32_t kHighSpeedBulkBytesPerMicroframe = 6656;

bool IsFault(const std::optional<Fault>& f, Fault::Kind kind) { return f && f->kind == kind; }

uint32_t LateFrames(const std::optional<Fault>& f) { return IsFault(f, Fault::Kind::Late) ? f->param : 0; }

} // namespace

// Within a device the order is control, then endpoints, then time-outs. `frame` is set first
// because FinishIsoch stamps unhandled entries with its time. Time-outs run last, so a transfer
// that completes in this frame has already left its queue and cannot also expire.
void Bus::Impl::ProcessFrame(uint64_t f)
{
    frame = f;
    uint64_t now = TimeOf(f);
    for (auto& [id, d] : devices) {
        uint32_t microframes = d.speed >= Speed::High ? kMicroframesPerFrame : 1;
        for (uint32_t m = 0; m < microframes; ++m) {
            d.model->StartOfFrame(f, m);
            if (m == 0)
                ProcessControl(d, f);
            for (auto& [address, ep] : d.endpoints) {
                if (ep.layout.Type() == TransferType::Isochronous)
                    ProcessIsoch(d, ep, f, m);
                else
                    ProcessStream(d, ep, f, m);
            }
        }
        CheckTimeouts(d, now);
    }
    // Delayed completions are keyed by the frame that releases them. upper_bound takes in those
    // keyed exactly `f` as well as older ones, and they go behind what this frame has queued.
    auto end = late.upper_bound(f);
    for (auto it = late.begin(); it != end; ++it)
        completions.push_back(std::move(it->second));
    late.erase(late.begin(), end);
}

// Handles at most one request per device and frame, from the head of the queue. A head that is not
// yet due, or that has a Timeout fault, holds back the requests behind it; CheckTimeouts can still
// expire those on their own deadlines.
void Bus::Impl::ProcessControl(BusDevice& d, uint64_t f)
{
    if (d.control.empty())
        return;
    std::shared_ptr<ControlTransfer> t = d.control.front();
    if (f < t->notBefore || IsFault(t->fault, Fault::Kind::Timeout))
        return;
    d.control.pop_front();

    ControlReply reply;
    if (IsFault(t->fault, Fault::Kind::Stall)) {
        reply = ControlReply::Stall();
    } else if (IsFault(t->fault, Fault::Kind::Fail)) {
        reply = {t->fault->failStatus, 0};
    } else {
        // Clears the whole IN buffer first, so bytes the model leaves unwritten read as zero
        // instead of the caller's old contents.
        if (t->setup.IsIn() && t->data)
            std::fill_n(t->data, t->setup.wLength, 0);
        reply = d.model->Control(t->setup, std::span<uint8_t>(t->data, t->data ? t->setup.wLength : 0));
        reply.length = std::min<uint32_t>(reply.length, t->setup.wLength);
        // Trims only the reported count. The model has already run, so whatever it wrote beyond
        // that count stays in the buffer.
        if (IsFault(t->fault, Fault::Kind::Short))
            reply.length = std::min(reply.length, t->fault->param);
        if (reply.status == status::kSuccess)
            Snoop(d, t->setup);
    }
    Record(d, 0, TransferType::Control, &t->setup, t->data, t->setup.IsIn() ? reply.length : t->setup.wLength,
           reply.status, 0);
    // The lambda's shared pointer keeps the transfer alive after it has left the queue, until its
    // callback has run.
    Queue([t, reply] { t->done(reply.status, reply.length); });
}

// Works on the head transfer alone, and every path that finishes it returns, so at most one
// transfer per endpoint completes in a (micro)frame. A NAK or a Timeout fault leaves it at the
// head with its progress kept, and later transfers wait behind it.
void Bus::Impl::ProcessStream(BusDevice& d, EndpointState& ep, uint64_t f, uint32_t m)
{
    if (ep.streams.empty())
        return;
    uint64_t when = TimeOf(f, m);
    std::shared_ptr<StreamTransfer> t = ep.streams.front();
    const EndpointLayout& layout = ep.layout;
    bool highSpeed = d.speed >= Speed::High;

    // The halt outlasts the transfer that caused it: while it is set, queued transfers fail one
    // per call, without reaching the model.
    if (ep.halted) {
        FinishStream(ep, status::kPipeStalled, when, 0);
        return;
    }
    if (IsFault(t->fault, Fault::Kind::Stall)) {
        ep.halted = true;
        FinishStream(ep, status::kPipeStalled, when, 0);
        return;
    }
    if (IsFault(t->fault, Fault::Kind::Fail)) {
        FinishStream(ep, t->fault->failStatus, when, 0);
        return;
    }
    if (IsFault(t->fault, Fault::Kind::Timeout))
        return; // the device never answers

    uint32_t packet = std::max<uint32_t>(1, layout.PacketSize());
    uint32_t budget;
    if (layout.Type() == TransferType::Interrupt) {
        uint32_t interval = std::max<uint32_t>(1, layout.interval);
        // At high speed the interval is an exponent: 4 gives 1 << 3 = 8 microframes, so one poll
        // per frame, at m = 0. At full speed it counts frames: 10 polls in frames 1000, 1010 and
        // so on. Both count from frame 0, not from the submission.
        if (highSpeed) {
            uint32_t period = 1u << std::min<uint32_t>(interval - 1, 15);
            if (((f * kMicroframesPerFrame) + m) % period)
                return;
        } else if (m != 0 || f % interval) {
            return;
        }
        budget = layout.Transactions();
    } else {
        budget = std::max<uint32_t>(1, (highSpeed ? kHighSpeedBulkBytesPerMicroframe : kFullSpeedBulkBytesPerFrame) /
                                           packet);
    }

    for (uint32_t k = 0; k < budget; ++k) {
        uint32_t want = std::min(packet, t->limit - t->moved);
        uint8_t* at = t->buffer ? t->buffer + t->moved : nullptr;
        if (layout.IsIn()) {
            // A negative result is a NAK, while 0 is a real empty packet that ends the transfer as
            // a short one.
            int got = d.model->PacketIn(layout.address, std::span<uint8_t>(at, at ? want : 0));
            if (got < 0)
                return; // NAK
            got = std::min<int>(got, int(want));
            t->moved += uint32_t(got);
            t->lastData = when;
            Record(d, layout.address, layout.Type(), nullptr, at, size_t(got), status::kSuccess, m);
            // With 512-byte packets and a 1024-byte request, packets of 512 and 100 bytes finish
            // here with success and 412 bytes remaining.
            if (uint32_t(got) < packet || t->moved >= t->limit) {
                FinishStream(ep, status::kSuccess, when, LateFrames(t->fault));
                return;
            }
        } else {
            if (!d.model->PacketOut(layout.address, std::span<const uint8_t>(at, at ? want : 0)))
                return; // NAK
            t->moved += want;
            t->lastData = when;
            Record(d, layout.address, layout.Type(), nullptr, at, want, status::kSuccess, m);
            // Reaching the limit ends an OUT transfer with no extra empty packet. A limit of 0
            // still sends one empty packet, since the check follows the send.
            if (t->moved >= t->limit) {
                FinishStream(ep, status::kSuccess, when, LateFrames(t->fault));
                return;
            }
        }
    }
}

// Needs a non-empty queue. The local pointer is taken before the pop so the transfer outlives its
// place in the queue.
void Bus::Impl::FinishStream(EndpointState& ep, Status s, uint64_t when, uint64_t lateFrames)
{
    std::shared_ptr<StreamTransfer> t = ep.streams.front();
    ep.streams.pop_front();
    uint32_t remaining = t->length - t->moved;
    Queue([t, s, remaining, when] { t->done(s, remaining, when); }, lateFrames);
}

void Bus::Impl::ProcessIsoch(BusDevice& d, EndpointState& ep, uint64_t f, uint32_t m)
{
    if (ep.isochs.empty())
        return;
    const EndpointLayout& layout = ep.layout;
    uint32_t perFrame = 1;
    // Intervals 1, 2, 3 and 4 give 8, 4, 2 and 1 entries per frame, spaced 1, 2, 4 and 8
    // microframes apart. Full speed has one entry per frame.
    if (d.speed >= Speed::High) {
        uint32_t interval = std::clamp<uint32_t>(layout.interval, 1, 4);
        perFrame = kMicroframesPerFrame >> (interval - 1);
    }
    uint32_t step = kMicroframesPerFrame / perFrame;
    if (d.speed >= Speed::High ? (m % step) != 0 : m != 0)
        return;

    for (size_t i = 0; i < ep.isochs.size();) {
        std::shared_ptr<IsochTransfer> t = ep.isochs[i];
        if (f < t->startFrame) {
            ++i;
            continue;
        }
        // With interval 2 (4 entries per frame, step 2) and start frame 1000, frame 1002
        // microframe 6 is entry 2 * 4 + 3 = 11.
        uint64_t slot = (f - t->startFrame) * perFrame + m / step;
        if (slot >= t->numFrames) {
            ++i;
            continue;
        }
        // Results collect in the transfer's own list; the caller's frame list changes only in
        // PublishIsoch or at completion.
        IOUSBLowLatencyIsocFrame& r = t->results[slot];
        uint8_t* at = t->buffer + t->offsets[slot];
        uint16_t req = t->requests[slot];
        r.frTimeStamp = TimeOf(f, m);
        if (IsFault(t->fault, Fault::Kind::Fail) || IsFault(t->fault, Fault::Kind::Timeout) ||
            IsFault(t->fault, Fault::Kind::Stall)) {
            r.frStatus = t->fault->failStatus;
            r.frActCount = 0;
        } else if (layout.IsIn()) {
            // For a 192-byte request, a Short fault with param 100 yields a count of 100 and
            // kUnderrun.
            uint32_t cap = IsFault(t->fault, Fault::Kind::Short) ? std::min<uint32_t>(req, t->fault->param) : req;
            size_t n = std::min<size_t>(d.model->IsochronousIn(layout.address, std::span<uint8_t>(at, cap)), cap);
            r.frActCount = uint16_t(n);
            r.frStatus = n < req ? status::kUnderrun : status::kSuccess;
        } else {
            d.model->IsochronousOut(layout.address, std::span<const uint8_t>(at, req));
            r.frActCount = req;
            r.frStatus = status::kSuccess;
        }
        Record(d, layout.address, TransferType::Isochronous, nullptr, at, r.frActCount, r.frStatus, m);
        t->handled[slot] = true;
        ++t->handledCount;

        // Updates wait for the frame's last entry, so a frame is published whole. With start frame
        // 1000 and frequency 4, the first comes at the end of frame 1003.
        bool lastOfFrame = (m / step) == perFrame - 1;
        if (lastOfFrame && t->updateFrequency && ((f - t->startFrame + 1) % t->updateFrequency) == 0)
            PublishIsoch(*t, uint32_t(slot + 1));
        // FinishIsoch erases this element, so index `i` already names the next transfer and must
        // not advance.
        if (t->handledCount == t->numFrames) {
            FinishIsoch(d, ep, t, status::kSuccess);
            continue; // the transfer left the list
        }
        ++i;
    }
}

// `published` marks how far the caller's list is current and only grows, so an update copies just
// the new entries.
void Bus::Impl::PublishIsoch(IsochTransfer& t, uint32_t upTo)
{
    for (uint32_t i = t.published; i < upTo && i < t.numFrames; ++i) {
        t.frames[i].frStatus = t.results[i].frStatus;
        t.frames[i].frActCount = t.results[i].frActCount;
        t.frames[i].frTimeStamp = t.results[i].frTimeStamp;
    }
    t.published = std::max(t.published, upTo);
}

// A forced failure fills only entries not yet handled; those already moved keep their own results.
void Bus::Impl::FinishIsoch(BusDevice&, EndpointState& ep, std::shared_ptr<IsochTransfer> t, Status forced)
{
    std::erase(ep.isochs, t);
    uint64_t when = TimeOf(frame);
    if (forced != status::kSuccess) {
        for (uint32_t i = 0; i < t->numFrames; ++i) {
            if (!t->handled[i]) {
                t->results[i].frStatus = forced;
                t->results[i].frActCount = 0;
                t->results[i].frTimeStamp = when;
            }
        }
    }
    // The first failing entry decides the overall status, so a single underrun is reported for the
    // whole transfer.
    Status overall = forced;
    if (overall == status::kSuccess)
        for (const auto& r : t->results)
            if (r.frStatus != status::kSuccess) {
                overall = r.frStatus;
                break;
            }
    uint64_t lateFrames = forced == status::kSuccess ? LateFrames(t->fault) : 0;
    // The caller's frame list is brought up to date when the completion runs,
    // so a late completion also shows its entries late.
    Queue(
        [t, overall] {
            // Copies all entries whatever was published before, which is what makes an update
            // frequency of 0 work.
            for (uint32_t i = 0; i < t->numFrames; ++i) {
                t->frames[i].frStatus = t->results[i].frStatus;
                t->frames[i].frActCount = t->results[i].frActCount;
                t->frames[i].frTimeStamp = t->results[i].frTimeStamp;
            }
            t->done(overall);
        },
        lateFrames);
}

// Checks all queued control requests, but only the head of each stream queue; a stream behind an
// expired one is looked at in the next frame.
void Bus::Impl::CheckTimeouts(BusDevice& d, uint64_t now)
{
    for (auto it = d.control.begin(); it != d.control.end();) {
        std::shared_ptr<ControlTransfer> t = *it;
        if (t->deadline && now >= t->deadline) {
            Record(d, 0, TransferType::Control, &t->setup, nullptr, 0, status::kTransactionTimeout, 0);
            Queue([t] { t->done(status::kTransactionTimeout, 0); });
            it = d.control.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [address, ep] : d.endpoints) {
        if (ep.streams.empty())
            continue;
        const StreamTransfer& t = *ep.streams.front();
        // A frame that began before the transfer was submitted (the host
        // clock ran ahead of the frames a test steps) counts no time for it.
        const auto elapsed = [now](uint64_t since) { return now > since ? now - since : 0; };
        // Checked at frame starts, so expiry rounds up: data last moved at frame 1000 microframe 3
        // with a 5 ms limit has waited 4.625 ms at frame 1005 and expires at 1006.
        bool noData = t.noDataTimeoutMs && elapsed(t.lastData) >= t.noDataTimeoutMs * clock::kNsPerMs;
        bool overall = t.completionTimeoutMs && elapsed(t.submitTime) >= t.completionTimeoutMs * clock::kNsPerMs;
        if (noData || overall)
            FinishStream(ep, status::kTransactionTimeout, now, 0);
    }
}

} // namespace platform::usb
