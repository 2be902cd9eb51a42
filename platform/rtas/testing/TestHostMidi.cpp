/*
 * Records what the plug-in does with its client nodes and feeds it packets through the port handed
 * to the base class: SetInput hangs the buffer on the port, ClearInput takes it off again.
 */
#include "platform/rtas/testing/TestHostMidi.h"

#include <algorithm>
#include <utility>

namespace rtastest {

int16_t CTestHostMidi::RegisterClientNode(int32_t node, const char* name, int32_t channelMask, int32_t)
{
    names.emplace_back(name ? name : "");
    if (registerStatus == 0)
        registered.push_back({node, name ? name : "", channelMask});
    // A refused registration leaves its name in names but makes no living node.
    return registerStatus;
}

void CTestHostMidi::UnregisterClientNode(int32_t node)
{
    ++unregistrations;
    auto it = std::find_if(registered.begin(), registered.end(), [&](const Node& n) { return n.node == node; });
    if (it != registered.end())
        registered.erase(it);
}

void CTestHostMidi::SetInput(std::vector<SHostMidiPacket> packets)
{
    mPackets = std::move(packets);
    // Filled after the move, since the buffer borrows mPackets' storage.
    mBuffer = SHostMidiBuffer{int32_t(mPackets.size()), mPackets.data()};
    mPort.input = &mBuffer;
}

void CTestHostMidi::ClearInput()
{
    mPackets.clear();
    mPort.input = nullptr;
}

SHostMidiPacket CTestHostMidi::Packet(int32_t timeStamp, uint8_t status, uint8_t data1, uint8_t data2)
{
    SHostMidiPacket packet{};
    packet.timeStamp = timeStamp;
    packet.bytes[0] = status;
    packet.bytes[1] = data1;
    packet.bytes[2] = data2;
    return packet;
}

} // namespace rtastest
