#pragma once
// The client API of libTalvoUSB. A program derives from TalvoClient,
// implements the four callbacks and drives the synthesizer through the tc_
// methods: list the connected synthesizers, open one, send USB control
// requests, set sample rate and block size, start and stop the audio, which
// then arrives in usbIOProc on the device's IO thread.
//
// The declaration is shared by the library and the programs that derive from
// it: keep the field order and the callback slots as they stand.
//
// Rule: every call answers, from any thread and from inside any of the
// client's own callbacks, within a bound: nothing waits for more than the
// kernel's answers to its requests, an IO cycle under way (a close, a rate
// change) and, for tc_start, the device's IO thread's attach request (one
// request to the kernel). No call reports success that the kernel refused.
// Calls from several threads at once are made one after another (those
// inside usbIOProc excepted, see below). What a call does depends on where
// it is made:
//
// | call                      | program's threads  | inside usbIOProc (the | inside talvoAttached, | no record (before|
// |                           |                    | IO cycle: real-time)  | talvoDetached or      | tc_init, after   |
// |                           |                    |                       | usbMessage            | tc_term) or no   |
// |                           |                    |                       |                       | open device      |
// |---------------------------|--------------------|-----------------------|-----------------------|------------------|
// | tc_init                   | runs; false once   | refused: false        | refused: false        | runs             |
// |                           | initialised        |                       |                       |                  |
// | tc_term                   | runs               | refused               | refused               | nothing          |
// | tc_open                   | runs               | refused: false        | runs                  | false            |
// | tc_close                  | runs               | refused               | runs                  | nothing          |
// | tc_start                  | runs; answers once | refused: kRefusedHere | runs                  | 0 (no device)    |
// |                           | the kernel answered|                       |                       |                  |
// |                           | the attach         |                       |                       |                  |
// | tc_stop                   | runs               | deferred: made once   | runs                  | nothing          |
// |                           |                    | the cycle is over     |                       |                  |
// | tc_setSamplerate          | runs               | refused: false        | runs                  | false            |
// | tc_request (both forms)   | runs               | refused: false        | runs                  | false            |
// | tc_getIntParam,           | runs               | refused: -1           | runs                  | -1               |
// |   tc_setIntParam          |                    |                       |                       |                  |
// | tc_getConfigStatus        | runs               | refused: kRefusedHere | runs                  | 0                |
// | tc_getNumDevices,         | runs               | refused: 0, null,     | runs                  | 0, null, false   |
// |   tc_getDeviceID,         |                    | false                 |                       |                  |
// |   tc_getDeviceInfo        |                    |                       |                       |                  |
// | tc_getBandwidthAvailable, | runs               | refused: 0            | runs                  | 0                |
// |   tc_getNumOfHubs         |                    |                       |                       |                  |
// | tc_getClientInfo          | runs               | refused: null         | runs                  | null             |
// | tc_freeClientInfo         | runs               | refused, the list     | runs                  | runs             |
// |                           |                    | kept (null: nothing)  |                       |                  |
// | tc_getAudioDriverVersion, | runs               | the word read at      | runs                  | 0                |
// |   tc_getHostInterfaceVer. |                    | tc_open               |                       |                  |
// | every other call          | runs               | runs                  | runs                  | its empty value  |
// | test (TalvoClient-        | FromTheProgram-    | FromInsideUsbIOProc;  | FromInsideTalvo-      | WithoutRecord-   |
// |   ContextsTest)           | sThreads           | TalvoClientRealTime   | Attached, ...Detached,| OrDevice         |
// |                           |                    | (the probe)           | ...UsbMessage         |                  |
//
// Inside another client's usbIOProc (two clients of one process, each with
// its own device object: the IO thread of the other's device, real-time all
// the same) every call is refused and answers as without a record (the last
// column), but tc_start and tc_getConfigStatus (kRefusedHere) and
// tc_getLibraryVersion (runs); tc_stop is not deferred there, and
// tc_freeClientInfo keeps the list. The cycle's device keeps each refusal,
// and the other client's next stop, close or end writes it. Tests:
// TwoClientsInOneProcessTest.CallsOnOneClientInsideTheOthersUsbIOProcAreRefused,
// TalvoClientRealTime.EveryCallOnAnotherClientInsideUsbIOProcIsRefusedSafely.
//
// - Refused calls change nothing. Outside usbIOProc they say so on stderr
//   ("TalvoClient(%p)::tc_term - not from inside talvoDetached"); inside it
//   the device keeps the refusal and the program's next tc_stop, tc_close
//   or tc_term made off the cycle writes it to the log ("XRLIB: tc_start
//   from inside an IOProc refused (client %p)").
//   Inside a callback tc_term would wait for that very callback (the
//   discovery ends only when nothing runs inside it), and inside usbIOProc
//   the device would be destroyed on its own IO thread; a close, an open, a
//   start or a rate change would change what the running cycle uses. The
//   program makes them from its own thread (inside usbIOProc: tc_stop
//   there, the rest after).
// - Inside usbIOProc a call allocates nothing, takes no lock that can block,
//   prints nothing and logs nothing: the IO cycle is real-time. A call that
//   reads what the library holds (the open device, its state block, the
//   version words read at tc_open) runs, without the client's locks (a
//   close on another thread waits for the cycle, so the device stays put);
//   one that would ask the kernel or the discovery's list, allocate
//   (tc_getClientInfo) or release (tc_freeClientInfo) is refused with its
//   empty value (tc_getConfigStatus: kRefusedHere).
// - tc_stop does not wait for a cycle under way: it may still call usbIOProc
//   once. A tc_stop asked inside usbIOProc is made before any later start
//   or stop.
// - A rate set while the stream runs is held: tc_getSamplerate reports it at
//   once, the stream runs on at the rate it started with, and the next
//   tc_start applies it (stop and start again to have it now).
// - Each client lists the synthesizers through a discovery of its own, with
//   device objects of its own: two clients of one process (two plug-in
//   instances in one host) that open the same synthesizer are two streaming
//   clients of the kernel, each with its own IOProc and its own cycles; each
//   is told of the other (usbMessage 1 and 2), tc_isPluginMaster is false in
//   both while both are attached, and one's close or end leaves the other
//   streaming. Test: TwoClientsInOneProcessTest.EachStreamsWithItsOwnCycles-
//   AndOutlivesTheOthersClose.
// - After the device went (unplugged, or in firmware-update mode) the
//   library has closed it before talvoDetached: every call that needs a
//   device answers its empty value. No usbMessage of a device comes before
//   its talvoAttached has returned, beside its talvoDetached, or after it.
//
// What a call that changes the device answers: what the device runs after
// it, never the wish. The answer rests on the read-back named; when the
// device keeps something else the program is told so by the answer, and
// the read-back shows what is in force. The HAL plug-in's sets and starts
// follow the same rule (its set table, drivers/client/hal/HALPropertyChanges.cpp).
//
// | call              | read-back the answer rests on    | the device keeps something else (the kernel refuses the |
// |                   |                                  | configuration, the synthesizer stalls or is silent, all |
// |                   |                                  | client slots are taken)                                 |
// |-------------------|----------------------------------|---------------------------------------------------------|
// | tc_setSamplerate  | tc_getSamplerate: the kernel's   | false; the rate read back is the one in force (the      |
// |                   | settings after its new config-   | kernel went back to it). While the stream runs the rate |
// |                   | uration (the rate, the output    | is held: true, read back at once, made by the next      |
// |                   | side asked)                      | tc_start; a held rate the device then refuses leaves    |
// |                   |                                  | the start streaming at the rate in force, which reads   |
// |                   |                                  | back                                                    |
// | tc_start          | the kernel's answer to the       | the status (or kStartFailed), nothing left started; 0   |
// |                   | attach (attached, streaming)     | whenever it streams, also after a refused configuration |
// |                   |                                  | whose status the kernel keeps                           |
// | tc_start's frame  | tc_getBuffersize                 | held to the device's limits at the door, never refused  |
// |   size            |                                  | for its value; IO buffers that cannot be made are made  |
// |                   |                                  | again by the attach                                     |
// | tc_stop           | nothing streams for the program  | (always stops)                                          |
// | tc_setIntParam    | tc_getIntParam, read after it    | the setting read back is the answer                     |
// | tc_request        | the kernel's answer              | false                                                   |
// | (kernel events)   | a stream a data-source change or | usbMessage kStreamStopped (TalvoClient.h above)         |
// |                   | configuration stopped for good   |                                                         |
// Tests: SetAnswers (client_contexts_tests): ARateTheDeviceDoesNotTakeIsAnsweredAsRefused,
// TheRuleOverGeneratedSequences; TalvoClientContextsTest.AStartTheKernelRefuses-
// AnswersFailureAndIsAskedAgain.
//
// Arguments are checked at the door:
//
// | argument                                   | refused when                           | answer          |
// |--------------------------------------------|----------------------------------------|-----------------|
// | tc_open deviceID                           | null, or not a listed device           | false           |
// | tc_getDeviceID, tc_getDeviceInfo index     | beyond the list                        | null, false     |
// | tc_request data                            | null with a length above 0             | false           |
// | tc_request direction, level, recipient     | not one of their enumeration's values  | false           |
// | tc_request length                          | above 128                              | false           |
// | tc_setSamplerate rate                      | above 32 bits, or not offered          | false           |
// | tc_start frameSize                         | (held to the device's limits; above 32 | -               |
// |                                            | bits it is the largest)                |                 |
// | tc_setIntParam value                       | (held to 32 bits, not cut)             | -               |
// | tc_getIntParam, tc_setIntParam param       | not 1 or 2                             | -1              |
// | tc_freeClientInfo list                     | (null does nothing)                    | -               |
// Test: TalvoClientContextsTest.ArgumentsAreCheckedAtTheDoor.
#include <cstdint>

#if defined(TALVO_USB_BUILD)
#define TALVO_USB_API __attribute__((visibility("default")))
#else
#define TALVO_USB_API
#endif

// The device as the kernel driver describes it; filled by tc_getDeviceInfo.
struct TC_DeviceInfo {
    uint16_t speed;
    uint8_t maxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
    // The device's USB location: a program finds a device again by it after a rescan.
    uint32_t uniqueLocationID;
    char vendorName[256];
    char productName[256];
};

// One streaming client attached to the open device.
struct TC_ClientInfo {
    int64_t processID;
    uint64_t blockFrames;
    bool isSelf;
};

// Built by tc_getClientInfo with malloc; released with tc_freeClientInfo.
struct TC_ClientInfoList {
    uint64_t count;
    TC_ClientInfo entries[1]; // count entries follow
};

// USB control request fields of tc_request (the values of USB control requests).
enum EReqDirection { REQ_OUT = 0, REQ_IN = 128 };
enum EReqLevel { REQ_STANDARD = 0, REQ_CLASS = 32, REQ_VENDOR = 64 };
enum EReqRecipient { REQ_DEVICE = 0, REQ_INTERFACE = 1, REQ_PIPE = 2, REQ_OTHER = 3 };
enum EReqRequest {
    REQ_SETCUR = 1,
    REQ_SETMIN = 2,
    REQ_SETMAX = 3,
    REQ_SETRES = 4,
    REQ_SETMEM = 5,
    REQ_GETCUR = 129,
    REQ_GETMIN = 130,
    REQ_GETMAX = 131,
    REQ_GETRES = 132,
    REQ_GETMEM = 133,
    REQ_GETSTAT = 255
};

// Integer parameters of tc_getIntParam / tc_setIntParam.
enum E_TC_INT_PARAM { E_TC_INPUTS_EXCLUSIVE = 1, E_TC_OUTPUTS_EXCLUSIVE = 2 };

struct TalvoClientPrivate;

class TALVO_USB_API TalvoClient {
public:
    static constexpr unsigned long kLibraryVersion = 0x3030B00;
    // tc_start's answer when the configuration status is fine but the stream did not start.
    static constexpr long kStartFailed = 765200;
    // The configuration status for "the requested stream does not fit on the bus".
    static constexpr long kNoBandwidth = long(0xE00002ECu);
    // tc_start's answer where it is refused (inside usbIOProc): kIOReturnNotPermitted.
    static constexpr long kRefusedHere = long(0xE00002E2u);

    // usbMessage kinds.
    static constexpr long kOtherClientAttached = 1;
    static constexpr long kOtherClientDetached = 2;
    static constexpr long kStreamResumedAfterWake = 3;
    // The stream stopped and the library could not resume it (after the
    // driver laid the device out again, its rings could not be mapped
    // again): usbIOProc is not called until the program's next tc_start,
    // which asks anew. a and b are 0.
    static constexpr long kStreamStopped = 4;

    TalvoClient();

    // A synthesizer was found; deviceID names it in tc_open and later callbacks.
    virtual void talvoAttached(void* deviceID) = 0;
    // The synthesizer is gone; its ID is no longer valid after the call.
    virtual void talvoDetached(void* deviceID) = 0;
    // An event of the driver: kind 1 another client attached (a = clients,
    // b = extra word), 2 another client detached (a = clients), 3 streaming
    // resumed after a wake-up, 4 the stream stopped and was not resumed
    // (kStreamStopped).
    virtual void usbMessage(void* deviceID, long kind, long a, long b) = 0;
    // One IO cycle: interleaved 32-bit samples, byte size = frames x 4 x channels.
    virtual void usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long inBytes, int* inData,
                           unsigned long outChannels, unsigned long outBytes, int* outData,
                           unsigned long sampleTime) = 0;

    [[nodiscard]] bool tc_init();
    unsigned long tc_getNumDevices();
    void* tc_getDeviceID(unsigned long index);
    [[nodiscard]] bool tc_getDeviceInfo(unsigned long index, TC_DeviceInfo& info);
    [[nodiscard]] bool tc_open(void* deviceID);
    bool tc_isOpen();
    void* tc_getCurrentDeviceID();
    unsigned long tc_getAudioDriverVersion();
    unsigned long tc_getLibraryVersion();
    unsigned long tc_getHostInterfaceVersion();
    [[nodiscard]] bool tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                    unsigned short value, unsigned short index, char* data, unsigned short length);
    // The same, telling how many bytes an IN request moved (a device may
    // answer fewer than asked for).
    [[nodiscard]] bool tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                    unsigned short value, unsigned short index, char* data, unsigned short length,
                    unsigned short& lengthDone);
    unsigned long tc_getSamplerate();
    [[nodiscard]] bool tc_setSamplerate(unsigned long rate);
    bool tc_isPluginMaster();
    unsigned long tc_getBuffersize();
    [[nodiscard]] long tc_start(unsigned long frameSize);
    long tc_getConfigStatus();
    [[nodiscard]] bool tc_getLatencies(unsigned long& inFrames, unsigned long& outFrames);
    long tc_getIntParam(E_TC_INT_PARAM param);
    [[nodiscard]] long tc_setIntParam(E_TC_INT_PARAM param, long value);
    long tc_getBandwidthAvailable();
    long tc_getNumOfHubs();
    TC_ClientInfoList* tc_getClientInfo();
    void tc_freeClientInfo(TC_ClientInfoList* list);
    void tc_stop();
    void tc_close();
    void tc_term();

    TalvoClientPrivate* mpPrivateData;
    const char* mpCallName;
};

// Optional re-entrancy tracer: reports a call made while another is running.
class TALVO_USB_API TalvoClientCallTrace {
public:
    TalvoClientCallTrace(TalvoClient* client, const char** callName, const char* name);
    ~TalvoClientCallTrace();
    TalvoClientCallTrace(const TalvoClientCallTrace&) = delete;
    TalvoClientCallTrace& operator=(const TalvoClientCallTrace&) = delete;

private:
    const char** mpSlot;
    const char* mpPrevious;
};
