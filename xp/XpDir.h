#pragma once

#include <dirent.h>

#include "xp/XpAbstractFile.h"

// A directory of the local file system. Enumeration hands out each entry as a new XpDir or
// XpFile; a symbolic link is handed out as a file, so walking a tree never follows one.
class XpDir : public XpAbstractDir {
  public:
    XpDir();
    explicit XpDir(XpStringT<char> const& path);
    XpDir(XpDir const&) = delete;
    XpDir& operator=(XpDir const&) = delete;
    ~XpDir() override;

    XpStringT<char> GetVisibleName() const override;
    xperr GetDateTime(XpDateTime* creation, XpDateTime* lastModified,
                      XpDateTime* lastAccess) const override;
    bool IsReadOnly() const override;
    bool IsHidden() const override;

    xperr StartEnum(int type, XpStringT<char> const& name) const override;
    XpSharedPtr<XpAbstractFSObj> EnumNext() const override;
    xperr FinishEnum() const override;

    static bool isValidFSObj(dirent const* entry);

  private:
    struct EnumHandle {
        DIR* stream;
        dirent* last;
    };
    mutable EnumHandle* m_enum;
};
