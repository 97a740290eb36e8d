#pragma once

#include <cstdio>

#include "xp/XpAbstractFile.h"

// A file of the local file system on a buffered stream with a 64 KiB buffer of its own.
class XpFile : public XpAbstractFile {
  public:
    enum OpenMode { ModeRead = 1, ModeWrite = 2, ModeReadWrite = 3, ModeText = 0x10 };
    // Share argument: ShareExclusive takes an exclusive advisory lock, waiting until granted.
    enum Share { ShareExclusive = 0, ShareNone = 2 };

    XpFile();
    explicit XpFile(int endian);
    explicit XpFile(XpStringT<char> const& path);
    XpFile(XpStringT<char> const& path, int endian);
    XpFile(XpFile const&) = delete;
    XpFile& operator=(XpFile const&) = delete;
    ~XpFile() override;

    XpStringT<char> GetVisibleName() const override;
    int64_t GetSize() const override;
    xperr GetDateTime(XpDateTime* creation, XpDateTime* lastModified,
                      XpDateTime* lastAccess) const override;
    bool IsReadOnly() const override;
    bool IsHidden() const override;

    xperr Open(int mode, int share) override;
    xperr Close() override;
    xperr Read(void* buffer, int64_t size, int64_t* count) override;
    xperr Write(void const* data, int64_t size, int64_t* count) override;
    xperr Flush() override;
    xperr Seek(int64_t offset, int seekmode) override;
    int64_t GetCurrentPosition() const override;
    xperr SetSize(int64_t size) override;

    virtual xperr Open(XpStringT<char> const& path, int mode, int share);
    virtual xperr SetPath(XpStringT<char> const& path);
    virtual XpStringT<char> GetPath() const;

    // Creates a missing file and leaves an existing one unchanged.
    static xperr Touch(XpStringT<char> const& path);
    // Translates errno after a failed call on a file opened with the given mode.
    static xperr getXpErr(int mode);

  private:
    FILE* m_stream;
    char* m_buffer;
    int32_t m_mode;
};
