#pragma once

// The file-system class tree: an object with a path (its identifier), directories that
// enumerate their entries, and files that read and write bytes and integers.

#include <cstdint>

#include "xp/XpDateTime.h"
#include "xp/XpError.h"
#include "xp/XpSharedPtr.h"
#include "xp/XpString.h"

class XpAbstractFSObj {
  public:
    XpAbstractFSObj();
    virtual ~XpAbstractFSObj();

    virtual xperr SetIdentifier(XpStringT<char> const& identifier);
    virtual XpStringT<char> GetIdentifier() const;
    virtual XpStringT<char> GetVisibleName() const = 0;
    virtual int64_t GetSize() const = 0;
    // Fills the outputs that are not null: status change, modification and access times.
    virtual xperr GetDateTime(XpDateTime* creation, XpDateTime* lastModified,
                              XpDateTime* lastAccess) const = 0;
    virtual XpDateTime GetCreationDateTime() const;
    virtual XpDateTime GetLastModifiedDateTime() const;
    virtual XpDateTime GetLastAccessDateTime() const;
    // Not supported on this platform.
    virtual xperr SetDateTime(XpDateTime const* creation, XpDateTime const* lastModified,
                              XpDateTime const* lastAccess);
    virtual bool IsReadOnly() const = 0;
    virtual bool IsHidden() const = 0;
    virtual bool IsFile() const = 0;
    virtual bool IsDir() const = 0;

  protected:
    XpStringT<char> m_identifier;
};

class XpAbstractDir : public XpAbstractFSObj {
  public:
    enum enumType {
        EnumFiles = 1,
        EnumDirs = 2,
        EnumNameEquals = 0x100,
        EnumNameBeginsWith = 0x200,
        EnumNameEndsWith = 0x400,
    };

    XpAbstractDir();
    ~XpAbstractDir() override;

    // Total size of every file below; -1 when this directory cannot be enumerated.
    int64_t GetSize() const override;
    bool IsFile() const override { return false; }
    bool IsDir() const override { return true; }

    virtual xperr StartEnum(int type, XpStringT<char> const& name) const = 0;
    // The next entry, or a pointer to no object at the end.
    virtual XpSharedPtr<XpAbstractFSObj> EnumNext() const = 0;
    virtual xperr FinishEnum() const = 0;
    virtual int64_t GetCountOfObjects(bool recursive);
    virtual bool isMatchEnumCondition(bool isFile, char const* name) const;

  protected:
    mutable int m_enumType;
    mutable XpStringT<char> m_enumName;
    mutable int32_t m_enumNameLength;
};

class XpAbstractFile : public XpAbstractFSObj {
  public:
    enum Endian { EndianNotSet = 0, EndianLittle = 1, EndianBig = 2, EndianKeep = 3 };

    XpAbstractFile();
    ~XpAbstractFile() override;

    bool IsFile() const override { return true; }
    bool IsDir() const override { return false; }

    virtual xperr Open(int mode, int share) = 0;
    virtual xperr Close() = 0;
    virtual xperr Read(void* buffer, int64_t size, int64_t* count) = 0;
    virtual xperr Write(void const* data, int64_t size, int64_t* count) = 0;
    virtual xperr WriteFlush(void const* data, int64_t size, int64_t* count);
    virtual xperr Flush() = 0;
    virtual xperr Seek(int64_t offset, int seekmode) = 0;
    virtual int64_t GetCurrentPosition() const = 0;
    virtual xperr SetSize(int64_t size) = 0;

    // Integers of 2 bytes and more are swapped whenever the file endian differs from the CPU's,
    // so a file whose endian was never set reads and writes them big-endian.
    virtual xperr ReadInt(char& value, int endian);
    virtual xperr ReadInt(unsigned char& value, int endian);
    virtual xperr ReadInt(short& value, int endian);
    virtual xperr ReadInt(unsigned short& value, int endian);
    virtual xperr ReadInt(int& value, int endian);
    virtual xperr ReadInt(unsigned int& value, int endian);
    virtual xperr ReadInt(long long& value, int endian);
    virtual xperr ReadInt(unsigned long long& value, int endian);
    virtual xperr WriteInt(char value, int endian);
    virtual xperr WriteInt(unsigned char value, int endian);
    virtual xperr WriteInt(short value, int endian);
    virtual xperr WriteInt(unsigned short value, int endian);
    virtual xperr WriteInt(int value, int endian);
    virtual xperr WriteInt(unsigned int value, int endian);
    virtual xperr WriteInt(long long value, int endian);
    virtual xperr WriteInt(unsigned long long value, int endian);

    virtual xperr SetFileEndian(int endian);
    virtual void CheckMyCPUEndian();

  protected:
    int32_t m_fileEndian;
    int32_t m_cpuEndian;

  private:
    template <typename T>
    xperr readWide(T& value, int endian);
    template <typename T>
    xperr writeWide(T value, int endian);
};
