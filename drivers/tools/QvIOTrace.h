#pragma once
// The drivers' logging: DbgPrint writes one line to the system log, and
// QvIOTrace logs entry ("+") and exit ("-") of a scope, indented two blanks
// per nesting level behind the build's prefix ("XRLIB: " in the device
// client library, "ASD " in the Core Audio server driver, which also numbers
// every scope). A scope without a name writes nothing at all.
#include "drivers/tools/DriverBuild.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

class QvIOTrace {
public:
    // Inline for the unnamed scopes (every IO entry builds one each cycle):
    // they only take their number.
    QvIOTrace(const char* name, int value) : mName(name)
    {
        if (name)
            enterWith(value);
        else
            takeNumber();
    }
    QvIOTrace(const char* name, void* value) : mName(name)
    {
        if (name)
            enterWith(value);
        else
            takeNumber();
    }
    ~QvIOTrace()
    {
        if (mName)
            leave();
    }
    QvIOTrace(const QvIOTrace&) = delete;
    QvIOTrace& operator=(const QvIOTrace&) = delete;

    void trace(const char* label);
    void trace(const char* label, int a);
    void tracef(const char* label, double a);
    void trace(const char* label, int a, int b);
    void trace(const char* label, int a, int b, int c);
    void traceptr1(const char* label, const void* p);
    void traceptr2(const char* label, const void* p, const void* q);
    void traceptr1_i(const char* label, const void* p, int a);
    void tracex(const char* label, int a);
    void tracex2(const char* label, int a, int b);
    void tracex3(const char* label, int a, int b, int c);
    void trace4c(const char* label, unsigned code);

    // Process-wide nesting depth, shared by every thread.
    static int iCountNestedTraces;
#if defined(TALVO_BUILD_SERVER)
    // Process-wide running scope number, raised by every tracer built.
    static int iTracefnCounter;
    static constexpr const char* kPrefix = "ASD ";
#else
    static constexpr const char* kPrefix = "XRLIB: ";
#endif
    // Deeper nesting is indented as this many levels, so a line never
    // outgrows its work area.
    static constexpr int kMaxIndentLevels = 32;

private:
#if defined(TALVO_BUILD_SERVER)
    int mNumber;
#else
    void* mValue = nullptr;
#endif
    const char* mName;

    void enterWith(int value);
    void enterWith(void* value);
    void enter(const char* valueText);
    void leave();
    // Named or not, a server scope takes the next running number. A plain
    // load and store, as the log's readers know it: no locked instruction
    // every cycle, so two threads may now and then take the same number.
    void takeNumber()
    {
#if defined(TALVO_BUILD_SERVER)
        mNumber = __atomic_load_n(&iTracefnCounter, __ATOMIC_RELAXED) + 1;
        __atomic_store_n(&iTracefnCounter, mNumber, __ATOMIC_RELAXED);
#endif
    }
    void line(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

TALVO_DRIVER_END
