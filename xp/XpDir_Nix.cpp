/*
 * Implements XpDir with POSIX calls. Name, date and attribute queries pass m_identifier on to path
 * helpers. Enumeration wraps opendir/readdir in a heap EnumHandle kept in the mutable m_enum, so
 * the const enumeration methods can advance it. StartEnum closes any earlier stream, records the
 * filter and opens a new one. EnumNext skips "." and "..", decides whether each entry is a
 * directory, applies the filter and returns a new XpDir or XpFile. FinishEnum closes the stream,
 * and the destructor calls it so a stream is never left open.
 */
#include <sys/stat.h>

#include <cstring>

#include "xp/XpDir.h"
#include "xp/XpFile.h"
#include "xp/XpFileOperation.h"
#include "xp/XpPathUtil.h"
#include "xp/XpStatTimes.h"

XpDir::XpDir() : m_enum(nullptr) {}

XpDir::XpDir(XpStringT<char> const& path) : m_enum(nullptr) {
    SetIdentifier(path);
}

XpDir::~XpDir() {
    // FinishEnum returns an error status when no enumeration is open; the destructor ignores it.
    FinishEnum();
}

XpStringT<char> XpDir::GetVisibleName() const {
    return XpPathUtil::GetFileName(m_identifier);
}

xperr XpDir::GetDateTime(XpDateTime* creation, XpDateTime* lastModified,
                         XpDateTime* lastAccess) const {
    return xpStatDateTimes(m_identifier, creation, lastModified, lastAccess);
}

bool XpDir::IsReadOnly() const {
    return XpFileOperation::IsReadOnly(m_identifier);
}

bool XpDir::IsHidden() const {
    return XpFileOperation::IsHidden(m_identifier);
}

xperr XpDir::StartEnum(int type, XpStringT<char> const& name) const {
    // A second StartEnum call closes the previous stream first, so only one enumeration per object
    // is ever open.
    FinishEnum();
    m_enumType = type;
    m_enumName = name;
    m_enumNameLength = name.Length();
    DIR* stream = opendir(static_cast<char const*>(m_identifier));
    // FinishEnum has already set m_enum to null, so after a failed open EnumNext returns empty
    // pointers.
    if (stream == nullptr) {
        return XPERR_RESOURCE_UNAVAILABLE;
    }
    m_enum = new EnumHandle{stream, nullptr};
    return XPERR_OK;
}

XpSharedPtr<XpAbstractFSObj> XpDir::EnumNext() const {
    // Called before StartEnum, or after FinishEnum or a failed open, it yields an empty pointer.
    if (m_enum == nullptr) {
        return XpSharedPtr<XpAbstractFSObj>();
    }
    while ((m_enum->last = readdir(m_enum->stream)) != nullptr) {
        dirent const* entry = m_enum->last;
        if (!isValidFSObj(entry)) {
            continue;
        }
        const XpStringT<char> path =
            XpPathUtil::Concatenate(m_identifier, XpStringT<char>(entry->d_name));
        // Only DT_DIR counts as a directory; DT_LNK and any other known type are treated as files.
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // lstat, not stat: a link to a directory stays a file and the tree walk never
            // follows it.
            struct stat st {};
            isDir = lstat(static_cast<char const*>(path), &st) == 0 && S_ISDIR(st.st_mode);
        }
        // The filter receives whether the entry is a file, together with its bare name.
        if (!isMatchEnumCondition(!isDir, entry->d_name)) {
            continue;
        }
        if (isDir) {
            return XpSharedPtr<XpAbstractFSObj>(new XpDir(path));
        }
        return XpSharedPtr<XpAbstractFSObj>(new XpFile(path));
    }
    // Reaching the end leaves the stream open until FinishEnum or the destructor closes it.
    return XpSharedPtr<XpAbstractFSObj>();
}

xperr XpDir::FinishEnum() const {
    if (m_enum == nullptr) {
        return XPERR_FS_NOT_OPEN_OR_WRONG_KIND;
    }
    closedir(m_enum->stream);
    delete m_enum;
    m_enum = nullptr;
    return XPERR_OK;
}

bool XpDir::isValidFSObj(dirent const* entry) {
    if (entry == nullptr) {
        return false;
    }
    return std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
}
