/*
 * Writes indented trace lines to the system log so that nested scopes can be followed. Entering a
 * scope prints a "+" line and deepens a static counter, leaving prints a "-" line and undoes it,
 * and the trace functions print at the current depth. The counter is shared by all traces in the
 * process, so scopes open on other threads add to the indentation. Server builds log directly and
 * print a scope number; other builds format the text first and pass it through DbgPrint.
 */
#include "drivers/tools/QvIOTrace.h"

#include "platform/system/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::log::Channel;

void DbgPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::log::Writev(Channel::System, LOG_WARNING, format, args);
    va_end(args);
}

int QvIOTrace::iCountNestedTraces = 0;
#if defined(TALVO_BUILD_SERVER)
int QvIOTrace::iTracefnCounter = 0;
#endif

namespace {

// The prefix and two blanks per level of the given depth.
struct Indent {
    char text[16 + 2 * QvIOTrace::kMaxIndentLevels + 1];
    explicit Indent(int depth)
    {
        // Clamping keeps the blanks inside text, whose size allows 16 bytes of prefix, two per
        // level and the terminator.
        if (depth < 0)
            depth = 0;
        if (depth > QvIOTrace::kMaxIndentLevels)
            depth = QvIOTrace::kMaxIndentLevels;
        size_t n = std::strlen(QvIOTrace::kPrefix);
        std::memcpy(text, QvIOTrace::kPrefix, n);
        std::memset(text + n, ' ', size_t(depth) * 2);
        text[n + size_t(depth) * 2] = 0;
    }
};
static_assert(sizeof("XRLIB: ") <= 16 && sizeof("ASD ") <= 16);

// The atomics keep the count exact across threads; relaxed order is enough because no other data
// depends on it.
int Depth() { return __atomic_load_n(&QvIOTrace::iCountNestedTraces, __ATOMIC_RELAXED); }
// Returns the depth before the increment, while Undo returns it after the decrement, so both lines
// of a scope align: entering at depth 2 prints at 2 and leaves 3, and leaving goes back to 2 and
// prints there.
int Deepen() { return __atomic_fetch_add(&QvIOTrace::iCountNestedTraces, 1, __ATOMIC_RELAXED); }
int Undo() { return __atomic_sub_fetch(&QvIOTrace::iCountNestedTraces, 1, __ATOMIC_RELAXED); }

void Emit(const char* format, va_list args)
{
#if defined(TALVO_BUILD_SERVER)
    platform::log::Writev(Channel::System, LOG_WARNING, format, args);
#else
    char area[1024];
    // Longer text is cut to 1023 characters plus the terminator.
    vsnprintf(area, sizeof area, format, args);
    // The finished text goes through "%s" so that percent signs in it are not taken as formats
    // again.
    DbgPrint("%s", area);
#endif
}

} // namespace

void QvIOTrace::line(const char* format, ...) const
{
    // A trace without a name prints nothing, and every scope and trace line passes through here.
    if (!mName)
        return;
    va_list args;
    va_start(args, format);
    Emit(format, args);
    va_end(args);
}

void QvIOTrace::enterWith(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%i", value);
    enter(text);
}

void QvIOTrace::enterWith(void* value)
{
#if !defined(TALVO_BUILD_SERVER)
    // Kept so that leave can print the same pointer again.
    mValue = value;
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%p", value);
    enter(text);
}

// A named scope: its number, its depth and its line.
void QvIOTrace::enter(const char* valueText)
{
    takeNumber();
    Indent indent(Deepen());
#if defined(TALVO_BUILD_SERVER)
    line("+%s %s %s %d\n", indent.text, mName, valueText, mNumber);
#else
    line("+%s %s %s\n", indent.text, mName, valueText);
#endif
}

void QvIOTrace::leave()
{
    Indent indent(Undo());
#if defined(TALVO_BUILD_SERVER)
    line("-%s %s %d\n", indent.text, mName, mNumber);
#else
    line("-%s %s %p\n", indent.text, mName, mValue);
#endif
}

// The temporary Indent lives until the end of the full expression, so its text stays valid
// throughout the call to line. The other trace functions rely on this too.
void QvIOTrace::trace(const char* label) { line("%s %s\n", Indent(Depth()).text, label); }

void QvIOTrace::trace(const char* label, int a) { line("%s %s %d\n", Indent(Depth()).text, label, a); }

void QvIOTrace::tracef(const char* label, double a) { line("%s %s %.2f\n", Indent(Depth()).text, label, a); }

void QvIOTrace::trace(const char* label, int a, int b)
{
    line("%s %s %d %d\n", Indent(Depth()).text, label, a, b);
}

void QvIOTrace::trace(const char* label, int a, int b, int c)
{
    line("%s %s %d %d %d\n", Indent(Depth()).text, label, a, b, c);
}

void QvIOTrace::traceptr1(const char* label, const void* p) { line("%s %s  %p\n", Indent(Depth()).text, label, p); }

void QvIOTrace::traceptr2(const char* label, const void* p, const void* q)
{
    line("%s %s  %p  %p\n", Indent(Depth()).text, label, p, q);
}

void QvIOTrace::traceptr1_i(const char* label, const void* p, int a)
{
    line("%s %s  %p %d\n", Indent(Depth()).text, label, p, a);
}

// The cast prints the bit pattern: -1 appears as 0xFFFFFFFF.
void QvIOTrace::tracex(const char* label, int a) { line("%s %s 0x%08X\n", Indent(Depth()).text, label, unsigned(a)); }

void QvIOTrace::tracex2(const char* label, int a, int b)
{
    line("%s %s 0x%08X 0x%08X\n", Indent(Depth()).text, label, unsigned(a), unsigned(b));
}

void QvIOTrace::tracex3(const char* label, int a, int b, int c)
{
    line("%s %s 0x%08X 0x%08X 0x%08X\n", Indent(Depth()).text, label, unsigned(a), unsigned(b), unsigned(c));
}

void QvIOTrace::trace4c(const char* label, unsigned code)
{
    // The highest byte comes first, so 0x41424344 prints as "ABCD"; a zero byte ends the text
    // early.
    char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    line("%s %s %s\n", Indent(Depth()).text, label, text);
}

TALVO_DRIVER_END
