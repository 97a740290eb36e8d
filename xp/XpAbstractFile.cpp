/*
 * Gives the abstract file-system classes the behaviour that needs no platform access. The three
 * date getters ask the pure GetDateTime for one output at a time. Directory size and count run a
 * full StartEnum, EnumNext, FinishEnum pass. isMatchEnumCondition filters entries using the
 * mutable m_enumType, m_enumName and m_enumNameLength. File integer I/O goes through readWide and
 * writeWide, which reverse the bytes whenever m_fileEndian and m_cpuEndian differ.
 */
#include "xp/XpAbstractFile.h"

#include <algorithm>
#include <cstring>

// ---- XpAbstractFSObj ----

XpAbstractFSObj::XpAbstractFSObj() : m_identifier("") {}

XpAbstractFSObj::~XpAbstractFSObj() = default;

xperr XpAbstractFSObj::SetIdentifier(XpStringT<char> const& identifier) {
    m_identifier = identifier;
    return XPERR_OK;
}

XpStringT<char> XpAbstractFSObj::GetIdentifier() const {
    return m_identifier;
}

XpDateTime XpAbstractFSObj::GetCreationDateTime() const {
    XpDateTime value;
    // Only the creation slot is non-null. On failure the default XpDateTime is returned, which its
    // constructor marks invalid.
    if (GetDateTime(&value, nullptr, nullptr) != XPERR_OK) {
        return XpDateTime();
    }
    return value;
}

XpDateTime XpAbstractFSObj::GetLastModifiedDateTime() const {
    XpDateTime value;
    if (GetDateTime(nullptr, &value, nullptr) != XPERR_OK) {
        return XpDateTime();
    }
    return value;
}

XpDateTime XpAbstractFSObj::GetLastAccessDateTime() const {
    XpDateTime value;
    if (GetDateTime(nullptr, nullptr, &value) != XPERR_OK) {
        return XpDateTime();
    }
    return value;
}

xperr XpAbstractFSObj::SetDateTime(XpDateTime const*, XpDateTime const*, XpDateTime const*) {
    return XPERR_FS_DATETIME_NOT_SETTABLE;
}

// ---- XpAbstractDir ----

XpAbstractDir::XpAbstractDir()
    : m_enumType(EnumFiles | EnumDirs), m_enumName(""), m_enumNameLength(0) {}

XpAbstractDir::~XpAbstractDir() = default;

int64_t XpAbstractDir::GetSize() const {
    // A directory that cannot be enumerated reports -1, unlike GetCountOfObjects, which reports 0.
    if (StartEnum(EnumFiles | EnumDirs, XpStringT<char>("")) != XPERR_OK) {
        return -1;
    }
    int64_t sum = 0;
    for (XpSharedPtr<XpAbstractFSObj> entry = EnumNext(); entry; entry = EnumNext()) {
        // A subdirectory entry contributes its own virtual GetSize. A negative result, such as -1
        // from an unreadable subdirectory, is skipped rather than lowering the sum.
        const int64_t size = entry->GetSize();
        if (size >= 0) {
            sum += size;
        }
    }
    FinishEnum();
    return sum;
}

int64_t XpAbstractDir::GetCountOfObjects(bool recursive) {
    if (StartEnum(EnumFiles | EnumDirs, XpStringT<char>("")) != XPERR_OK) {
        return 0;
    }
    int64_t count = 0;
    for (XpSharedPtr<XpAbstractFSObj> entry = EnumNext(); entry; entry = EnumNext()) {
        ++count;
        // Example: file a plus directory b holding two files gives 1 + 1 + 2 = 4 when recursive,
        // and 2 when not.
        if (recursive && entry->IsDir()) {
            count += static_cast<XpAbstractDir*>(entry.get())->GetCountOfObjects(true);
        }
    }
    FinishEnum();
    return count;
}

bool XpAbstractDir::isMatchEnumCondition(bool isFile, char const* name) const {
    const bool wantFiles = (m_enumType & EnumFiles) != 0;
    const bool wantDirs = (m_enumType & EnumDirs) != 0;
    // The kind test runs first, so a name filter never admits an entry whose kind was not
    // requested.
    const bool kindPasses = isFile ? wantFiles : wantDirs;
    if (!kindPasses) {
        return false;
    }
    const XpStringT<char> entry(name);
    // Only one name rule applies, in the order equals, begins-with, ends-with. With no name flag
    // set, every entry of an accepted kind matches.
    if (m_enumType & EnumNameEquals) {
        return entry == m_enumName;
    }
    if (m_enumType & EnumNameBeginsWith) {
        return entry.Left(m_enumNameLength) == m_enumName;
    }
    if (m_enumType & EnumNameEndsWith) {
        return entry.Right(m_enumNameLength) == m_enumName;
    }
    return true;
}

// ---- XpAbstractFile ----

XpAbstractFile::XpAbstractFile() : m_fileEndian(EndianNotSet), m_cpuEndian(EndianNotSet) {}

XpAbstractFile::~XpAbstractFile() = default;

xperr XpAbstractFile::WriteFlush(void const* data, int64_t size, int64_t* count) {
    // Flush runs only after a successful Write, and *count is whatever Write reported.
    const xperr result = Write(data, size, count);
    if (result != XPERR_OK) {
        return result;
    }
    return Flush();
}

xperr XpAbstractFile::SetFileEndian(int endian) {
    switch (endian) {
        case EndianLittle:
        case EndianBig:
            m_fileEndian = endian;
            return XPERR_OK;
        // EndianKeep leaves the current setting alone. Any unknown value is rejected and also
        // leaves it unchanged.
        case EndianKeep:
            return XPERR_OK;
        default:
            return XPERR_INVALID_ARGUMENT;
    }
}

void XpAbstractFile::CheckMyCPUEndian() {
    m_cpuEndian = EndianLittle;
}

namespace {

template <typename T>
T reversed(T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

}  // namespace

template <typename T>
xperr XpAbstractFile::readWide(T& value, int endian) {
    // The SetFileEndian result is ignored here, so an unknown endian argument reads with whatever
    // m_fileEndian was before.
    SetFileEndian(endian);
    const xperr result = Read(&value, sizeof(T), nullptr);
    if (m_fileEndian != m_cpuEndian) {
        value = reversed(value);
    }
    return result;
}

template <typename T>
xperr XpAbstractFile::writeWide(T value, int endian) {
    // Swapping happens on a local copy before Write, so the caller's value is never altered.
    SetFileEndian(endian);
    if (m_fileEndian != m_cpuEndian) {
        value = reversed(value);
    }
    return Write(&value, sizeof(T), nullptr);
}

xperr XpAbstractFile::ReadInt(char& value, int) {
    // Single bytes have no order, so the endian argument is ignored.
    return Read(&value, 1, nullptr);
}
xperr XpAbstractFile::ReadInt(unsigned char& value, int) {
    return Read(&value, 1, nullptr);
}
xperr XpAbstractFile::ReadInt(short& value, int endian) {
    return readWide(value, endian);
}
xperr XpAbstractFile::ReadInt(unsigned short& value, int endian) {
    return readWide(value, endian);
}
xperr XpAbstractFile::ReadInt(int& value, int endian) {
    return readWide(value, endian);
}
xperr XpAbstractFile::ReadInt(unsigned int& value, int endian) {
    return readWide(value, endian);
}
xperr XpAbstractFile::ReadInt(long long& value, int endian) {
    return readWide(value, endian);
}
xperr XpAbstractFile::ReadInt(unsigned long long& value, int endian) {
    return readWide(value, endian);
}

xperr XpAbstractFile::WriteInt(char value, int) {
    return Write(&value, 1, nullptr);
}
xperr XpAbstractFile::WriteInt(unsigned char value, int) {
    return Write(&value, 1, nullptr);
}
xperr XpAbstractFile::WriteInt(short value, int endian) {
    return writeWide(value, endian);
}
xperr XpAbstractFile::WriteInt(unsigned short value, int endian) {
    return writeWide(value, endian);
}
xperr XpAbstractFile::WriteInt(int value, int endian) {
    return writeWide(value, endian);
}
xperr XpAbstractFile::WriteInt(unsigned int value, int endian) {
    return writeWide(value, endian);
}
xperr XpAbstractFile::WriteInt(long long value, int endian) {
    return writeWide(value, endian);
}
xperr XpAbstractFile::WriteInt(unsigned long long value, int endian) {
    return writeWide(value, endian);
}
