/*
 * Wraps one stdio stream for reading or writing a path, with whole-file helpers on top. Open sets
 * the stream and the open flag that the size, read, write, seek and end checks test first, so on a
 * closed object they return 0, false or, for GetEOF, true. ReadWhole goes through a local CFile
 * that closes itself, while ReplaceWhole hands the bytes to CFileSave.
 */
#include "plugin/storage/File.h"

#include "framework/io/Directory.h"
#include "plugin/storage/FileSave.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cstring>
#include <string>
#include <unistd.h>

int CFile::Open(const char* path, int mode)
{
    // A reused object gives up its earlier stream first, so a refused path leaves it closed.
    Close();
    if (!path || !*path)
        return -1;
    // Writing makes the missing folders, a user's library folder moved or
    // deleted too: no file of the user's is written through here (CFileSave
    // writes them, into folders that exist).
    if (mode != kRead) {
        const size_t length = std::strlen(path);
        // The whole path is measured, file name included: 1023 bytes pass, 1024 are refused before
        // any folder is made.
        if (length > kMaxFolderPath)
            return -1;
        std::string folder(path);
        size_t cut = folder.find_last_of('\\');
        if (cut == std::string::npos)
            cut = folder.find_last_of('/');
        // "/a/b/c.bin" is cut to "/a/b"; "/c.bin" (cut 0) and a bare "c.bin" have no folder to
        // make.
        if (cut != std::string::npos && cut > 0) {
            folder.resize(cut);
            // A failure here is only logged; the fopen below decides the result.
            platform::log::LogIfFailed(Morvex::IO::Directory::Create(folder.c_str()), "creating the folder");
        }
    }
    mStream = platform::fs::fopen(path, mode == kRead ? "rb" : "wb");
    mOpen = mStream != nullptr;
    return mOpen ? 0 : -1;
}

void CFile::Close()
{
    if (mStream)
        std::fclose(mStream);
    mStream = nullptr;
    mOpen = false;
}

// 0 also stands for a failed seek or tell, not just an empty file.
unsigned long CFile::GetSize()
{
    if (!mOpen)
        return 0;
    const long here = std::ftell(mStream);
    if (here < 0 || std::fseek(mStream, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(mStream);
    std::fseek(mStream, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<unsigned long>(end);
}

unsigned long CFile::Read(void* buffer, unsigned long count)
{
    return mOpen && buffer ? std::fread(buffer, 1, count, mStream) : 0;
}

unsigned long CFile::Write(const void* buffer, unsigned long count)
{
    return mOpen && buffer ? std::fwrite(buffer, 1, count, mStream) : 0;
}

bool CFile::Seek(int origin, long offset)
{
    if (!mOpen)
        return false;
    const int whence = origin == kFromCurrent ? SEEK_CUR : origin == kFromEnd ? SEEK_END : SEEK_SET;
    return std::fseek(mStream, offset, whence) == 0;
}

bool CFile::GetEOF()
{
    if (!mOpen)
        return true;
    // stdio notices the end only by reading past it, so one byte is read and pushed back.
    const int c = std::fgetc(mStream);
    if (c == EOF)
        return true;
    std::ungetc(c, mStream);
    return false;
}

bool CFile::exists(const char* path)
{
    CFile file;
    return file.Open(path, kRead) == 0;
}

bool CFile::isWritable(const char* path)
{
    // A file without any write permission counts as read-only even for a
    // process that could override it.
    struct ::stat st {};
    return path && platform::fs::stat(path, &st) == 0 && (st.st_mode & 0222) != 0 &&
           platform::fs::access(path, W_OK) == 0;
}

bool CFile::ReadWhole(const char* path, std::vector<uint8_t>& image, size_t maxSize)
{
    image.clear();
    CFile file;
    if (file.Open(path, kRead) != 0)
        return false;
    const unsigned long size = file.GetSize();
    // Checked before the resize, so an oversized file costs no memory.
    if (size == 0 || size > maxSize)
        return false;
    image.resize(size);
    if (file.Read(image.data(), size) != size) {
        image.clear();
        return false;
    }
    return true;
}

bool CFile::ReplaceWhole(const char* path, const uint8_t* bytes, size_t size)
{
    if (!path)
        return false;
    // The constructor takes the folder's lock and the destructor drops it; if it was not taken,
    // replace returns false.
    CFileSave save(path, CFileSave::Folder::kMake);
    return save.replace(bytes, size);
}
