#pragma once
// PCM coders: byte-packed wire samples of isochronous streams <-> the
// driver's internal samples (32-bit signed, value left-aligned, frames
// interleaved with channel 1 first).
//
// A decoder converts the nBytes wire bytes of one received USB (micro)frame;
// an encoder fills numBytes wire bytes of one outgoing frame. Both return the
// number of internal samples those bytes carry, and write nothing when a
// pointer is null (the way a caller asks for the count). A byte count that is
// not a whole number of units logs one line and converts the whole units.
#include <cstdint>

struct _USB_DEC_DATA {
    int32_t* pDst;        // room for every sample of nBytes
    const uint8_t* pSrc;  // wire bytes of the frame
    uint32_t nBytes;
};

using PcmDecoder = uint32_t (*)(const _USB_DEC_DATA* data);
using PcmEncoder = uint32_t (*)(char* dst, const int* src, uint32_t numBytes);

// Decoders.
uint32_t pcmFrom16LSB(const _USB_DEC_DATA* data);
uint32_t pcmFrom16MSB(const _USB_DEC_DATA* data);
uint32_t pcmFrom24LSB(const _USB_DEC_DATA* data);
uint32_t pcmFrom20LSB(const _USB_DEC_DATA* data);
uint32_t pcmFrom24Morvex(const _USB_DEC_DATA* data);
uint32_t pcmFrom24TUSB(const _USB_DEC_DATA* data);
uint32_t pcmFrom24TUSB2ch(const _USB_DEC_DATA* data);
uint32_t pcmFrom32LSB(const _USB_DEC_DATA* data);
uint32_t pcmFrom16LSBChannelSwap(const _USB_DEC_DATA* data);
uint32_t pcmFrom24LSBChannelSwap(const _USB_DEC_DATA* data);
uint32_t pcmFrom16LSBChannelSwap4CH(const _USB_DEC_DATA* data);
uint32_t pcmFrom24LSBChannelSwap4CH(const _USB_DEC_DATA* data);
uint32_t pcmFrom24TUSBMSB(const _USB_DEC_DATA* data); // placeholder: converts nothing

// Encoders.
uint32_t pcmTo16LSB(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo16MSB(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24LSB(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo20LSB(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24Morvex(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24TUSB(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24TUSB2ch(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo32LSB(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo16LSBChannelSwap(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24LSBChannelSwap(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24Karn4CH(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24Karn6CH(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24LSBPairRoute4CH_00(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24LSBPairRoute4CH_10(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24LSBPairRoute4CH_11(char* dst, const int* src, uint32_t numBytes);
uint32_t pcmTo24TUSBMSB(char* dst, const int* src, uint32_t numBytes); // placeholder
