/*
 * Plays the device end of the simulated bus for tests. The bus calls the DeviceModel overrides,
 * while tests set public fields to choose what the device sends and read others to see what it
 * received. Control requests are recorded and then answered from fixed descriptors and a few
 * vendor requests; bulk IN data comes from a queue, and OUT packets are stored as they arrive. The
 * link to the bus is held between Attached and Detached. The fields have no locking.
 */
#pragma once
// A small device for the bus's own tests: one configuration with a streaming
// interface (alternate 1: isochronous IN 0x81 and OUT 0x02) and a data
// interface (bulk IN 0x83, bulk OUT 0x04, interrupt IN 0x85).
#include "platform/usb/DeviceModel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace platform::usb::test {

class FakeDevice : public DeviceModel {
public:
    uint16_t productId = 0x0001;
    Speed speed = Speed::Full;
    // One entry is one packet on the wire. PacketIn takes them from the front, and an empty queue
    // means the device has nothing to send.
    std::deque<std::vector<uint8_t>> bulkIn;      // packets the device has to send
    std::vector<std::vector<uint8_t>> bulkOut;    // packets it received
    std::vector<std::vector<uint8_t>> isochOut;   // isochronous packets it received
    uint8_t isochInBytes = 10;                    // bytes per isochronous IN packet
    uint8_t nextByte = 0;                         // running content of IN packets
    // Stalled requests are recorded too, since Control stores the packet before it looks at it.
    std::vector<SetupPacket> requests;            // every setup packet seen
    // At 0 the switch is off, and request 0x55 is stalled like other unknown vendor requests.
    int reenumerateOnVendorRequest = 0;           // vendor request 0x55 switches to this product id
    // Null while the device is not attached.
    DeviceLink* link = nullptr;
    uint8_t configuration = 0;

    Speed MaxSpeed() const override { return speed; }
    void Attached(DeviceLink& l, Speed) override { link = &l; }
    void Detached() override { link = nullptr; }
    void BusReset() override {}
    void StartOfFrame(uint64_t, uint32_t) override {}

    // Vendor requests are tried first, whatever is left of the non-standard ones is stalled, and
    // then the standard requests are answered. Replies are cut to the space the host offers.
    ControlReply Control(const SetupPacket& s, std::span<uint8_t> data) override
    {
        requests.push_back(s);
        if (s.Type() == request::kVendor && s.bRequest == 0x42 && s.IsIn()) {
            const uint8_t answer[4] = {0xDE, 0xAD, 0xBE, 0xEF};
            // A host asking for 2 bytes gets 0xDE 0xAD and a count of 2.
            size_t n = std::min(data.size(), sizeof answer);
            std::memcpy(data.data(), answer, n);
            return ControlReply::Ok(uint32_t(n));
        }
        if (s.Type() == request::kVendor && s.bRequest == 0x55 && reenumerateOnVendorRequest) {
            // The new id is set before reenumeration is requested, so the descriptor read when the
            // device comes back already carries it.
            productId = uint16_t(reenumerateOnVendorRequest);
            link->RequestReenumeration();
            return ControlReply::Ok();
        }
        if (s.Type() != request::kStandard)
            return ControlReply::Stall();
        switch (s.bRequest) {
        case request::kGetDescriptor: {
            std::vector<uint8_t> d;
            // The high byte of wValue is the descriptor type and the low byte the index: 0x0200
            // asks for configuration 0, while 0x0201 is stalled. String descriptors are stalled as
            // well.
            if ((s.wValue >> 8) == descriptor::kDevice)
                d = DeviceDescriptor();
            else if ((s.wValue >> 8) == descriptor::kConfiguration && (s.wValue & 0xFF) == 0)
                d = ConfigDescriptor();
            else
                return ControlReply::Stall();
            // A host may ask for the first bytes alone to learn the full length, so a short
            // request gets the beginning of the descriptor and not an error.
            size_t n = std::min(d.size(), data.size());
            std::memcpy(data.data(), d.data(), n);
            return ControlReply::Ok(uint32_t(n));
        }
        case request::kGetConfiguration:
            data[0] = configuration;
            return ControlReply::Ok(1);
        case request::kSetConfiguration:
            configuration = uint8_t(s.wValue);
            return ControlReply::Ok();
        // Accepted without keeping anything. The chosen alternate setting is not tracked here, so
        // the isochronous methods answer whichever one is selected.
        case request::kSetAddress:
        case request::kSetInterface:
        case request::kClearFeature:
            return ControlReply::Ok();
        default:
            return ControlReply::Stall();
        }
    }

    size_t IsochronousIn(uint8_t, std::span<uint8_t> packet) override
    {
        size_t n = std::min<size_t>(isochInBytes, packet.size());
        // The counter runs on across packets: with 10 bytes each, the first holds 0 to 9 and the
        // next 10 to 19, wrapping after 255. A lost or repeated packet shows up as a jump.
        for (size_t i = 0; i < n; ++i)
            packet[i] = nextByte++;
        return n;
    }
    void IsochronousOut(uint8_t, std::span<const uint8_t> packet) override
    {
        isochOut.emplace_back(packet.begin(), packet.end());
    }
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override
    {
        // -1 means nothing to send, which differs from 0, an empty packet. The interrupt endpoint
        // 0x85 ends here too and never has data.
        if (address != 0x83 || bulkIn.empty())
            return -1;
        std::vector<uint8_t> p = bulkIn.front();
        bulkIn.pop_front();
        // The whole packet has already left the queue, so bytes beyond the host's buffer are
        // dropped and not kept for the next call.
        size_t n = std::min(p.size(), packet.size());
        std::memcpy(packet.data(), p.data(), n);
        return int(n);
    }
    bool PacketOut(uint8_t, std::span<const uint8_t> packet) override
    {
        bulkOut.emplace_back(packet.begin(), packet.end());
        return true;
    }

    // Built afresh on each call, so a changed productId appears in the next read. Ids are stored
    // low byte first.
    std::vector<uint8_t> DeviceDescriptor() const
    {
        return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, uint8_t(productId), uint8_t(productId >> 8),
                0x00, 0x01, 0, 0, 0, 1};
    }
    static std::vector<uint8_t> ConfigDescriptor()
    {
        std::vector<uint8_t> c = {9, 2, 0, 0, 2, 1, 0, 0x80, 50,
                                  // interface 0, alternate 0 and 1
                                  9, 4, 0, 0, 0, 0xFF, 0, 0, 0,
                                  9, 4, 0, 1, 2, 0xFF, 0, 0, 0,
                                  7, 5, 0x81, 0x05, 200, 0, 1,
                                  7, 5, 0x02, 0x09, 200, 0, 1,
                                  // interface 1
                                  9, 4, 1, 0, 3, 0xFF, 0, 0, 0,
                                  7, 5, 0x83, 0x02, 64, 0, 0,
                                  7, 5, 0x04, 0x02, 64, 0, 0,
                                  7, 5, 0x85, 0x03, 8, 0, 4};
        // The total length is filled in from the table: 71 bytes as it stands. The high byte stays
        // 0, so the table has to remain below 256 bytes.
        c[2] = uint8_t(c.size());
        return c;
    }
};

} // namespace platform::usb::test
