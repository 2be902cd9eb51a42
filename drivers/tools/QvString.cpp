/*
 * Keeps text in a heap array together with mCapacity, the bytes allocated, and mLength, the
 * characters before the terminator. The constructors and clear take a new array through
 * replaceBuffer, while assign and setSize enlarge the array when needed and never shrink it, so
 * the capacity stays at 33 or more. substring, getToken and replace build their results in
 * temporary strings and hand them over with assign. A pointer from getCharPointer holds only until
 * a call replaces the array.
 */
#include "drivers/tools/QvString.h"

#include "drivers/tools/QvCharacters.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {
[[nodiscard]] char* Allocate(int capacity) { return new char[size_t(capacity)](); }
} // namespace

// The old text is dropped, not carried over. The new array is all zeros, so callers can copy in
// characters without adding a terminator.
void QvString::replaceBuffer(int capacity)
{
    delete[] mBuffer;
    mBuffer = Allocate(capacity);
    mCapacity = capacity;
    mLength = 0;
}

QvString::QvString() { replaceBuffer(kSpare); }

QvString::QvString(const char* s)
{
    if (!s) {
        replaceBuffer(kSpare);
        return;
    }
    size_t len = std::strlen(s);
    replaceBuffer(int(len) + kSpare);
    std::memcpy(mBuffer, s, len);
    mLength = unsigned(len);
}

QvString::QvString(char c, int n)
{
    if (n <= 0) {
        replaceBuffer(kSpare);
        return;
    }
    replaceBuffer(n + kSpare);
    std::memset(mBuffer, c, size_t(mCapacity));
    // The fill also covered the spare room, so this terminator alone marks where the text ends. A
    // fill character of 0 gives an empty string, whatever n is.
    mBuffer[n] = 0;
    mLength = c == 0 ? 0 : unsigned(n);
}

QvString::QvString(const QvString& other) : QvObject(other)
{
    replaceBuffer(int(other.mLength) + kSpare);
    std::memcpy(mBuffer, other.mBuffer, other.mLength);
    mLength = other.mLength;
}

QvString::~QvString() { delete[] mBuffer; }

int QvString::compare(const QvObject& other) const
{
    // An object that is not a QvString yields 0, the same answer as equal text.
    auto* s = dynamic_cast<const QvString*>(&other);
    if (!s || !mBuffer || !s->mBuffer)
        return 0;
    int r = std::strcmp(mBuffer, s->mBuffer);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

QvString& QvString::clear()
{
    replaceBuffer(kSpare);
    return *this;
}

QvString& QvString::assign(const char* s)
{
    if (!s)
        s = "";
    if (s == mBuffer)
        return *this;
    size_t len = std::strlen(s);
    if (len + 1 <= size_t(mCapacity)) {
        // memmove, because s may point into this very buffer, for example at a later part of the
        // text. The extra byte brings the terminator along.
        std::memmove(mBuffer, s, len + 1);
    } else {
        char* fresh = Allocate(int(len) + kSpare);
        std::memcpy(fresh, s, len);
        delete[] mBuffer;
        mBuffer = fresh;
        mCapacity = int(len) + kSpare;
    }
    mLength = unsigned(len);
    return *this;
}

QvString& QvString::assign(const QvString& other) { return assign(other.mBuffer); }

QvString& QvString::setSize(int n)
{
    if (n < 0)
        n = 0;
    // Requests that fit change nothing, so a smaller n neither cuts the text nor frees room.
    // Growth allocates n + 1 bytes and keeps the text.
    if (n <= mCapacity)
        return *this;
    char* fresh = Allocate(n + 1);
    std::memcpy(fresh, mBuffer, mLength + 1);
    delete[] mBuffer;
    mBuffer = fresh;
    mCapacity = n + 1;
    countLength();
    return *this;
}

QvString& QvString::operator+=(char c)
{
    // Doubling keeps repeated appends cheap: with 32 characters in 33 bytes there is no room for
    // one more and its terminator, so setSize(64) allocates 65 bytes.
    if (mCapacity <= int(mLength) + 1)
        setSize(int(mLength) * 2);
    if (mCapacity < int(mLength) + 2) // an empty string always has room; kept for safety
        setSize(int(mLength) + 2);
    mBuffer[mLength++] = c;
    mBuffer[mLength] = 0;
    // An appended zero character ends the text where it already ended; recounting takes back the
    // increment above.
    if (c == 0)
        countLength();
    return *this;
}

QvString& QvString::operator+=(const char* s)
{
    if (!s)
        return *this;
    if (s >= mBuffer && s < mBuffer + mCapacity) { // own text: growing would free it
        QvString copy(s);
        return *this += copy.mBuffer;
    }
    size_t l = std::strlen(s);
    // Grows to about the needed size rather than doubling. The sum is compared with >= because the
    // terminator needs a byte too.
    if (mLength + l >= size_t(mCapacity))
        setSize(int(mLength + l + 2));
    std::memmove(mBuffer + mLength, s, l + 1);
    countLength();
    return *this;
}

QvString& QvString::setLength(int n)
{
    if (n < 0)
        n = 0;
    if (unsigned(n) > mLength) {
        // Lengthening pads with blanks: "ab" set to 4 becomes "ab" and two blanks. The size is
        // requested first because the terminator goes to index n.
        setSize(n + 1);
        std::memset(mBuffer + mLength, ' ', size_t(n) - mLength);
        mBuffer[n] = 0;
        mLength = unsigned(n);
    } else {
        mBuffer[n] = 0;
        mLength = unsigned(n);
    }
    return *this;
}

unsigned QvString::countLength()
{
    // Brings mLength back in line after characters were written straight into the buffer. The
    // search stops at the capacity, so it stays inside the array even without a terminator.
    mLength = unsigned(strnlen(mBuffer, size_t(mCapacity)));
    return mLength;
}

int QvString::strcmp(const char* s) const { return std::strcmp(mBuffer, s ? s : ""); }

int QvString::stricmp(const char* s) const { return cfStricmp(mBuffer, s); }

int QvString::match(const char* s) const
{
    if (!s)
        return -1;
    // An empty s is found at once and gives 0.
    const char* at = std::strstr(mBuffer, s);
    return at ? int(at - mBuffer) : -1;
}

char* QvString::copyString() const
{
    char* copy = Allocate(int(mLength) + 1);
    std::memcpy(copy, mBuffer, mLength);
    return copy;
}

char* QvString::copyString(char* dst, int max) const
{
    if (!dst)
        return nullptr;
    // A negative max means no limit. A cut copy writes max characters and a terminator, so dst
    // needs max + 1 bytes; an uncut one needs getLength() + 1.
    if (max != -1 && max >= 0 && mLength > unsigned(max)) {
        std::memcpy(dst, mBuffer, size_t(max));
        dst[max] = 0;
    } else {
        std::memcpy(dst, mBuffer, mLength + 1);
    }
    return dst;
}

void QvString::substring(QvString& dst, int start, int count) const
{
    if (start < 0 || unsigned(start) > mLength || count < 1) {
        dst.assign("");
        return;
    }
    // Copying the tail first lets dst be this same string. For "abcdef" with start 2 and count 3,
    // part is "cdef", is cut to "cde" and then assigned.
    QvString part(mBuffer + start);
    if (part.mLength > unsigned(count))
        part.setLength(count);
    dst.assign(part);
}

void QvString::left(QvString& dst, int n) const { substring(dst, 0, n); }

void QvString::right(QvString& dst, int n) const
{
    // For "abcdef" and n = 2 this asks for 2 characters from index 4, "ef". An n of 0 or less ends
    // as an empty dst through the checks in substring.
    if (n < int(mLength))
        substring(dst, int(mLength) - n, n);
    else
        dst.assign(*this);
}

QvString& QvString::trimLeft()
{
    unsigned skip = 0;
    while (skip < mLength && cfIsSpace(mBuffer[skip]))
        ++skip;
    if (skip) {
        // The count includes the terminator, so the shortened text is closed by the same move.
        std::memmove(mBuffer, mBuffer + skip, mLength - skip + 1);
        mLength -= skip;
    }
    return *this;
}

QvString& QvString::trimRight()
{
    while (mLength > 0 && cfIsSpace(mBuffer[mLength - 1]))
        mBuffer[--mLength] = 0;
    return *this;
}

// Takes the token out of this string, leaving what follows it: ",,ab,cd" with "," gives "ab" and
// leaves "cd". When nothing but delimiters is left it returns false and does not consume them.
bool QvString::getToken(const QvString& delimiters, QvString& token)
{
    // The rules of strtok on a copy of the text: skip leading delimiters, the
    // token runs to the next delimiter.
    const char* text = mBuffer;
    const char* delims = delimiters.mBuffer;
    size_t start = std::strspn(text, delims);
    if (text[start] == 0) {
        token.assign("");
        return false;
    }
    size_t len = std::strcspn(text + start, delims);
    QvString found;
    found.setSize(int(len) + 1);
    std::memcpy(found.mBuffer, text + start, len);
    found.mBuffer[len] = 0;
    found.mLength = unsigned(len);
    size_t rest = start + len;
    if (text[rest] != 0)
        ++rest; // behind the delimiter that closed the token
    // The remainder must be copied before the assignments below, since text points into the buffer
    // they may overwrite.
    QvString remainder(text + rest);
    token.assign(found);
    assign(remainder);
    return true;
}

QvString& QvString::replace(const char* find, const char* with)
{
    if (!find || !*find || mLength == 0)
        return *this;
    // Copies, so texts taken from this string stay intact while it changes.
    QvString findCopy(find);
    QvString withCopy(with);
    find = findCopy.mBuffer;
    with = withCopy.mBuffer;
    size_t findLen = std::strlen(find);
    size_t withLen = std::strlen(with);
    size_t from = 0;
    for (;;) {
        const char* at = std::strstr(mBuffer + from, find);
        if (!at)
            break;
        size_t pos = size_t(at - mBuffer);
        QvString result;
        result.setSize(int(mLength - findLen + withLen) + 1);
        std::memcpy(result.mBuffer, mBuffer, pos);
        std::memcpy(result.mBuffer + pos, with, withLen);
        std::memcpy(result.mBuffer + pos + withLen, mBuffer + pos + findLen, mLength - pos - findLen + 1);
        result.countLength();
        assign(result);
        // Searching resumes behind the inserted text, so replacing "a" with "aa" ends: "aba"
        // becomes "aabaa". An offset is kept instead of a pointer because assign may have moved
        // the buffer.
        from = pos + withLen;
    }
    return *this;
}

QvString& QvString::printf(const char* format, ...)
{
    char area[kPrintfArea];
    va_list args;
    va_start(args, format);
    // Formatting into a local area lets an argument point into this string's own text, which stays
    // untouched until the assign.
    int n = format ? std::vsnprintf(area, sizeof area, format, args) : -1; // no format: empty
    va_end(args);
    if (n < 0)
        area[0] = 0;
    return assign(area); // longer results are cut to the work area
}

double QvString::asNumeric() const
{
    char area[kNumericArea];
    size_t used = 0;
    auto put = [&](const char* s, size_t n) {
        if (used + n >= sizeof area) // keep room for the terminator
            return false;
        std::memcpy(area + used, s, n);
        used += n;
        return true;
    };
    size_t scan = mLength < size_t(kNumericArea) ? mLength : size_t(kNumericArea);
    for (size_t i = 0; i < scan; ++i) {
        char c = mBuffer[i];
        bool ok = true;
        // Characters that match no branch are skipped, and T and M become exponents: "1.5M" is
        // read as "1.5E6", 1500000, and "1,234" as 1234. Text without digits gives 0.
        if (c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'E' || c == 'e')
            ok = put(&c, 1);
        else if (c == 'T' || c == 't')
            ok = put("E3", 2);
        else if (c == 'M' || c == 'm')
            ok = put("E6", 2);
        if (!ok)
            break; // the work area is full: the rest is dropped
    }
    area[used] = 0;
    return std::atof(area);
}

QvString& QvString::toString(int value)
{
    setSize(32);
    std::snprintf(mBuffer, size_t(mCapacity), "%d", value);
    countLength();
    return *this;
}

QvString& QvString::toString(short value) { return toString(int(value)); }

int QvString::scanInt() const
{
    int value = 0;
    // Text that does not start with a number gives 0, which the caller cannot tell from a real 0;
    // "12abc" gives 12.
    if (std::sscanf(mBuffer, "%d", &value) != 1)
        return 0;
    return value;
}

void QvString::toHexString(QvString& dst) const
{
    static const char kDigits[] = "0123456789ABCDEF";
    // Blanks give dst its final length and terminator before the digits are written in place. dst
    // must be a different string, as its old text is lost here. The byte 0x4A becomes "4A".
    dst.assign(QvString(' ', int(mLength) * 2));
    for (unsigned i = 0; i < mLength; ++i) {
        auto b = static_cast<unsigned char>(mBuffer[i]);
        dst.mBuffer[2 * i] = kDigits[b >> 4];
        dst.mBuffer[2 * i + 1] = kDigits[b & 15];
    }
}

void QvString::toStr255(unsigned char (&dst)[256]) const
{
    std::memset(dst, 0, 255);
    // The first byte holds the length and the text follows. The limit of 253 leaves at least
    // dst[254] zero behind the text.
    unsigned n = mLength > 253 ? 253 : mLength;
    dst[0] = static_cast<unsigned char>(n);
    std::memcpy(dst + 1, mBuffer, n);
}

QvString& QvString::asString(const unsigned char (&src)[256])
{
    char text[256];
    unsigned n = src[0];
    // A length byte is at most 255, so the text and its terminator fit in 256 bytes. A zero byte
    // inside the text ends the result early, because assign measures it again.
    std::memcpy(text, src + 1, n);
    text[n] = 0;
    return assign(text);
}

#if defined(TALVO_BUILD_SERVER)
QvString& QvString::uppercase()
{
    // toupper is defined only for unsigned char values and EOF, so a byte above 127 must not reach
    // it as a negative char.
    for (unsigned i = 0; i < mLength; ++i)
        mBuffer[i] = char(std::toupper(static_cast<unsigned char>(mBuffer[i])));
    return *this;
}

QvString& QvString::lowercase()
{
    for (unsigned i = 0; i < mLength; ++i)
        mBuffer[i] = char(std::tolower(static_cast<unsigned char>(mBuffer[i])));
    return *this;
}
#endif

TALVO_DRIVER_END
