#pragma once
// The kernel build of the scope tracer. A named scope writes an entry line
// on construction and an exit line on destruction, and its trace lines in
// between, each to the kernel log as "%06d: " (a running line number), two
// blanks per nesting level, then the text. A scope with a null name is
// silent and leaves the nesting depth alone.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

// The low 32 bits of an address, as the driver's log lines print a block or
// a request.
inline uint32_t low32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Running line number of the driver's trace output, 0 at load.
extern uint32_t traceCounterTotal;
// Adds 1 to the line number and writes it as "%06d: ".
void traceCounterInc();

class QvIOTrace {
public:
    QvIOTrace(const char* name, const void* pointer);
    QvIOTrace(const char* name, int value);
    ~QvIOTrace();
    QvIOTrace(const QvIOTrace&) = delete;
    QvIOTrace& operator=(const QvIOTrace&) = delete;

    void trace(const char* text) const;
    void trace(const char* text, int a) const;
    void trace(const char* text, int a, int b) const;
    void trace(const char* text, int a, int b, int c) const;
    void trace(const char* text, int a, int b, int c, int d) const;
    void traceptr1(const char* text, const void* p) const;
    void traceptr2(const char* text, const void* p, const void* q) const;
    void traceptr_i(const char* text, const void* p, int a) const;
    void tracex(const char* text, int a) const;
    void tracex2(const char* text, int a, int b) const;
    void tracex3(const char* text, int a, int b, int c) const;
    void traces(const char* text, const char* string) const;
    void tracelog(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Nesting depth shared by every thread of the driver, 0 at load.
    static int32_t iCountNestedTraces;

    const char* mName;
};

TALVO_KERNEL_END
