#pragma once
// A text of fixed capacity N stored inline in exactly N bytes: at most N-1
// characters and a terminator, no length field, no heap. Assigning and
// appending cut the text to fit and zero every byte after the terminator, so
// records that embed a fixed string always hold defined bytes.
#include <cstddef>
#include <cstring>
#include <string>

namespace Morvex::Char {

template <std::size_t N>
class FixedString;

// Decimal text of an int (defined with the other number helpers).
FixedString<32> ToString(int value);

template <std::size_t N>
class FixedString {
    static_assert(N >= 1, "a fixed string needs room for its terminator");

public:
    FixedString() { mData[0] = 0; }
    FixedString(const char* text) { Assign(text); }

    FixedString& operator=(const char* text)
    {
        Assign(text);
        return *this;
    }
    FixedString& operator=(const std::string& text)
    {
        Assign(text.data(), text.size());
        return *this;
    }

    FixedString& operator+=(const char* text)
    {
        AppendBytes(text, text ? std::strlen(text) : 0);
        return *this;
    }
    FixedString& operator+=(char ch)
    {
        if (ch != 0)
            AppendBytes(&ch, 1);
        return *this;
    }
    FixedString& operator+=(int value) { return *this += static_cast<long>(value); }
    FixedString& operator+=(long value)
    {
        // Converted from the end backwards; the magnitude is taken unsigned so
        // that the most negative value keeps its full text.
        char work[100];
        char* p = work + sizeof(work);
        *--p = 0;
        unsigned long magnitude =
            value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            *--p = '-';
        return *this += static_cast<const char*>(p);
    }
    // The same 64 bits read as a signed number.
    FixedString& operator+=(unsigned long value) { return *this += static_cast<long>(value); }

    FixedString& operator<<(const char* text) { return *this += text; }
    FixedString& operator<<(int value) { return *this += static_cast<const char*>(ToString(value)); }
    template <std::size_t M>
    FixedString& operator<<(const FixedString<M>& other)
    {
        return *this += static_cast<const char*>(other);
    }

    void Clear() { mData[0] = 0; }
    bool IsEmpty() const { return mData[0] == 0; }
    // Characters before the terminator, counting at most N.
    std::size_t size() const { return ::strnlen(mData, N); }

    // The storage itself, as a terminated text or for functions that fill it.
    operator char*() { return mData; }
    operator const char*() const { return mData; }

private:
    void Assign(const char* text) { Assign(text, text ? std::strlen(text) : 0); }
    void Assign(const char* text, std::size_t length)
    {
        if (length > N - 1)
            length = N - 1;
        std::memmove(mData, text ? text : "", length);
        std::memset(mData + length, 0, N - length);
    }
    void AppendBytes(const char* text, std::size_t length)
    {
        const std::size_t used = size();
        if (used >= N)
            return; // no terminator within the storage: nothing to append to
        if (length > N - 1 - used)
            length = N - 1 - used;
        std::memmove(mData + used, text, length);
        std::memset(mData + used + length, 0, N - used - length);
    }

    char mData[N];
};

} // namespace Morvex::Char
