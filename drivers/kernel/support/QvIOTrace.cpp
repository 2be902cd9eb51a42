/*
 * Turns trace calls into numbered, indented kernel log lines. The trace methods and both
 * constructors go through tracelog, which drops the call when the scope has no name and otherwise
 * hands format and arguments to WriteLine. Line number and nesting depth are shared between
 * threads, so scopes open on one thread also indent the lines of another.
 */
#include "drivers/kernel/support/QvIOTrace.h"

#include "platform/iokit/kernel/IOLib.h"

#include <cstdarg>
#include <cstdio>
#include <string>

TALVO_KERNEL_BEGIN

uint32_t traceCounterTotal = 0;
int32_t QvIOTrace::iCountNestedTraces = 0;

namespace {

int32_t Depth()
{
    return __atomic_load_n(&QvIOTrace::iCountNestedTraces, __ATOMIC_RELAXED);
}

// One trace line: number, indentation and text, written as one log record
// so that lines of different threads never mix within a line.
void WriteLine(const char* format, va_list args)
{
    // The new value is returned, so the first line after load is 1 and two threads cannot draw the
    // same number.
    uint32_t number = __atomic_add_fetch(&traceCounterTotal, 1, __ATOMIC_RELAXED);
    char head[16];
    std::snprintf(head, sizeof head, "%06d: ", int(number));
    std::string text = head;
    for (int32_t i = Depth(); i > 0; --i)
        text += "  ";
    // The measuring vsnprintf uses up the list it is given, so it gets a copy and `args` stays
    // usable for the second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        // The extra byte takes the terminator and the resize drops it again: "ab" needs 3 bytes
        // and ends as 2.
        std::string body(size_t(n) + 1, '\0');
        std::vsnprintf(body.data(), body.size(), format, args);
        body.resize(size_t(n));
        text += body;
    }
    // Passed through "%s" so that a percent sign in the finished text is not read as a format.
    IOLog("%s", text.c_str());
}

} // namespace

void traceCounterInc()
{
    IOLog("%06d: ", int(__atomic_add_fetch(&traceCounterTotal, 1, __ATOMIC_RELAXED)));
}

QvIOTrace::QvIOTrace(const char* name, const void* pointer) : mName(name)
{
    // Written before the depth rises, so the entry line stands at the level of the enclosing
    // scope.
    tracelog("+%s 0x%p\n", mName, pointer);
    if (mName)
        __atomic_add_fetch(&iCountNestedTraces, 1, __ATOMIC_RELAXED);
}

QvIOTrace::QvIOTrace(const char* name, int value) : mName(name)
{
    tracelog("+%s %d\n", mName, value);
    if (mName)
        __atomic_add_fetch(&iCountNestedTraces, 1, __ATOMIC_RELAXED);
}

QvIOTrace::~QvIOTrace()
{
    if (!mName)
        return;
    // Lowered before the exit line is written, so that it lines up with the entry line.
    __atomic_sub_fetch(&iCountNestedTraces, 1, __ATOMIC_RELAXED);
    tracelog("-%s\n", mName);
}

void QvIOTrace::trace(const char* text) const { tracelog("%s\n", text); }
void QvIOTrace::trace(const char* text, int a) const { tracelog("%s %d\n", text, a); }
void QvIOTrace::trace(const char* text, int a, int b) const { tracelog("%s %d %d\n", text, a, b); }
void QvIOTrace::trace(const char* text, int a, int b, int c) const { tracelog("%s %d %d %d\n", text, a, b, c); }
void QvIOTrace::trace(const char* text, int a, int b, int c, int d) const
{
    tracelog("%s %d %d %d %d\n", text, a, b, c, d);
}
void QvIOTrace::traceptr1(const char* text, const void* p) const { tracelog("%s 0x%p\n", text, p); }
void QvIOTrace::traceptr2(const char* text, const void* p, const void* q) const
{
    tracelog("%s 0x%p 0x%p\n", text, p, q);
}
void QvIOTrace::traceptr_i(const char* text, const void* p, int a) const { tracelog("%s 0x%p %d\n", text, p, a); }
void QvIOTrace::tracex(const char* text, int a) const { tracelog("%s 0x%08X\n", text, unsigned(a)); }
void QvIOTrace::tracex2(const char* text, int a, int b) const
{
    tracelog("%s 0x%08X 0x%08X\n", text, unsigned(a), unsigned(b));
}
void QvIOTrace::tracex3(const char* text, int a, int b, int c) const
{
    tracelog("%s 0x%08X 0x%08X 0x%08X\n", text, unsigned(a), unsigned(b), unsigned(c));
}
void QvIOTrace::traces(const char* text, const char* string) const { tracelog("%s %s\n", text, string); }

void QvIOTrace::tracelog(const char* format, ...) const
{
    // Also keeps the null name passed by the constructors from reaching "%s".
    if (!mName)
        return;
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

TALVO_KERNEL_END
