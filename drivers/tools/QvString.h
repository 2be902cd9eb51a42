#pragma once
// A heap string that always owns a zero-terminated buffer. A fresh buffer is
// zero-filled; a buffer allocated for a text of known length has room for 32
// more characters.
#include "drivers/tools/DriverBuild.h"
#include "drivers/tools/QvObject.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class QvString : public QvObject {
public:
    QvString();
    QvString(const char* s);
    QvString(char c, int n);
    QvString(const QvString& other);
    QvString& operator=(const QvString& other) { return assign(other); }
    QvString& operator=(const char* s) { return assign(s); }
    ~QvString() override;

    int compare(const QvObject& other) const override;
    bool operator==(const QvObject& other) const { return compare(other) == 0; }
    // Two strings: one candidate, not the object's and its reversed form.
    bool operator==(const QvString& other) const { return compare(other) == 0; }

    QvString& clear();
    QvString& assign(const char* s);
    QvString& assign(const QvString& other);
    QvString& setSize(int n);
    QvString& operator+=(char c);
    QvString& operator+=(const char* s);
    QvString& setLength(int n);

    unsigned getLength() const { return mLength; }
    unsigned countLength();
    int getCapacity() const { return mCapacity; }
    char* getCharPointer() const { return mBuffer; }
    operator const char*() const { return mBuffer; }
    bool isEmpty() const { return mLength == 0; }

    int strcmp(const char* s) const;
    int stricmp(const char* s) const;
    int match(const char* s) const;
    // New array of length + 1 bytes; the caller frees it with delete[].
    char* copyString() const;
    char* copyString(char* dst, int max) const;
    void substring(QvString& dst, int start, int count) const;
    void left(QvString& dst, int n) const;
    void right(QvString& dst, int n) const;
    QvString& trimLeft();
    QvString& trimRight();
    [[nodiscard]] bool getToken(const QvString& delimiters, QvString& token);
    QvString& replace(const char* find, const char* with);
    QvString& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    double asNumeric() const;
    QvString& toString(int value);
    QvString& toString(short value);
    int scanInt() const;
    void toHexString(QvString& dst) const;
    void toStr255(unsigned char (&dst)[256]) const;
    QvString& asString(const unsigned char (&src)[256]);
#if defined(TALVO_BUILD_SERVER)
    QvString& uppercase();
    QvString& lowercase();
#endif

    static constexpr int kSpare = 33;       // extra room of a fresh buffer
    static constexpr int kPrintfArea = 2048; // work area of printf
    static constexpr int kNumericArea = 256; // work area of asNumeric

private:
    void replaceBuffer(int capacity);

    char* mBuffer = nullptr;
    int mCapacity = 0;
    unsigned mLength = 0;
};

TALVO_DRIVER_END
