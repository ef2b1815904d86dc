#include "zip/zip_archive.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <unzip.h>

#include "win/full_path.h"
#include "win/handles.h"

namespace {

constexpr std::size_t kCopyChunk = 2048;
constexpr std::size_t kWriteBuffer = 64 * 1024;
constexpr std::size_t kSplitPartLimit = 255;  // bytes per part, as _splitpath keeps them

unzFile Handle(void* archive) {
    return static_cast<unzFile>(archive);
}

// minizip's stdio table with an open function that takes the UTF-16 path.
voidpf ZCALLBACK OpenWidePath(voidpf, const void* filename, int mode) {
    if (filename == nullptr) return nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    return _wfopen(static_cast<const wchar_t*>(filename), L"rb");
}

// Appends bytes converted from codePage to out, within capacity - 1 characters.
// Returns false when the text did not fit, or for UTF-8 when the bytes are no
// UTF-8: each broken sequence would become U+FFFD, and two different names
// the same one.
bool AppendConverted(UINT codePage, std::string_view bytes, wchar_t* out, std::size_t capacity) {
    if (bytes.empty()) return true;
    const std::size_t used = std::wcslen(out);
    const std::size_t room = capacity - 1 - used;
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int needed = MultiByteToWideChar(codePage, flags, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
    if (needed <= 0) return false;
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        needed);
    const std::size_t kept = text.size() < room ? text.size() : room;
    std::wmemcpy(out + used, text.data(), kept);
    out[used + kept] = L'\0';
    return kept == text.size();
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool StartsWithUtf8Marker(std::string_view bytes) {
    return bytes.size() >= 2 && bytes[0] == '\x7F' && bytes[1] == '\x7F';
}

// Bit 11 of an entry's flags: its name is UTF-8, as 7-Zip, bsdtar, Python's
// zipfile and .NET write names beyond ASCII.
constexpr unsigned long kUtf8NameFlag = 0x800;

// A name flagged as UTF-8: decoded as UTF-8 piece by piece (no separator byte
// occurs inside a UTF-8 sequence), a drive prefix dropped and a piece's marker
// taken as in other names. Bytes that are no UTF-8 fail, like a name that does
// not fit.
bool DecodeUtf8StoredName(std::string_view stored, wchar_t* out, std::size_t capacity) {
    std::wmemset(out, L'\0', capacity);
    if (stored.size() >= 2 && stored[1] == ':') stored.remove_prefix(2);
    std::wstring decoded;
    for (std::size_t start = 0;;) {
        const std::size_t end = stored.find_first_of("/\\", start);
        std::string_view piece = stored.substr(start, end - start);  // to the end at npos
        if (StartsWithUtf8Marker(piece)) piece.remove_prefix(2);
        if (!piece.empty()) {
            const int size = static_cast<int>(piece.size());
            const int needed =
                MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, piece.data(), size, nullptr, 0);
            if (needed <= 0) return false;
            const std::size_t at = decoded.size();
            decoded.resize(at + static_cast<std::size_t>(needed));
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, piece.data(), size,
                                decoded.data() + at, needed);
        }
        if (end == std::string_view::npos) break;
        decoded.push_back(L'\\');
        start = end + 1;
    }
    if (decoded.size() >= capacity) return false;
    std::wmemcpy(out, decoded.data(), decoded.size());
    return true;
}

// The offset of the last separator of stored, or npos. The bytes are walked
// by characters of the ANSI code page, as _splitpath walks them: in the
// double-byte code pages (932, 936, 949, 950) the trail byte of a character
// may be 0x5C and is then no separator. A piece behind the UTF-8 marker is
// walked byte by byte: no UTF-8 sequence holds a separator byte, while its
// bytes read as ANSI could pair a last byte with the separator after it.
std::size_t LastSeparator(std::string_view stored) {
    std::size_t last = std::string_view::npos;
    bool utf8Piece = StartsWithUtf8Marker(stored);
    for (std::size_t i = 0; i < stored.size();) {
        if (IsSeparator(stored[i])) {
            last = i++;
            utf8Piece = StartsWithUtf8Marker(stored.substr(i));
            continue;
        }
        const bool pair = !utf8Piece && i + 1 < stored.size() &&
                          IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(stored[i]));
        i += pair ? 2 : 1;
    }
    return last;
}

// The decoded name may only name something inside the destination: no leading
// separator, no drive or stream colon, no ".." piece.
bool StaysInsideDestination(const std::wstring& name) {
    if (name.empty() || name.front() == L'\\') return false;
    if (name.find(L':') != std::wstring::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos) end = name.size();
        if (name.compare(start, end - start, L"..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// True when every piece of the decoded name is a file name the system keeps
// as it is given. Created through "\\?\", a piece ending in a dot or a blank,
// or named like a device, would be a file that every later plain call (the
// copy into the install folder, the deletion at uninstall) misses or takes
// for another; the characters no file name may hold fail at creation.
bool HasOnlyPlainFileNames(const std::wstring& name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos) end = name.size();
        const std::wstring_view piece(name.data() + start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (piece.back() == L'.' || piece.back() == L' ' || IsDeviceFileName(piece)) return false;
        for (const wchar_t c : piece) {
            if (c < L' ' || std::wcschr(L"<>\"|?*", c) != nullptr) return false;
        }
    }
    return true;
}

std::wstring CollapseDoubledBackslashes(const std::wstring& path) {
    std::wstring collapsed;
    collapsed.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        collapsed.push_back(path[i]);
        if (path[i] == L'\\' && i + 1 < path.size() && path[i + 1] == L'\\') ++i;
    }
    return collapsed;
}

// Writes the current entry's data to file; true when the entry was read to
// its end and gave exactly its declared size. minizip ends the read early,
// without an error, when the compressed data stops short, and checks the CRC
// only after every declared byte, so the count is what catches a cut entry.
bool CopyCurrentEntry(unzFile archive, std::FILE* file, std::uint64_t declaredSize) {
    char buffer[kCopyChunk];
    std::uint64_t written = 0;
    for (;;) {
        const int count = unzReadCurrentFile(archive, buffer, sizeof buffer);
        if (count == 0) return written == declaredSize;
        if (count < 0) return false;
        if (file != nullptr && std::fwrite(buffer, 1, static_cast<std::size_t>(count), file) !=
                                   static_cast<std::size_t>(count)) {
            return false;
        }
        written += static_cast<std::uint64_t>(count);
    }
}

// True when the entry under the cursor has its data before the central
// directory (which starts at directoryStart, 0 when unknown): a local header
// whose lengths point elsewhere is damage, which reading alone would miss for
// an entry without data.
bool DataLiesBeforeDirectory(unzFile archive, const ZipEntryInfo& info,
                             std::uint64_t directoryStart) {
    return directoryStart == 0 ||
           unzGetCurrentFileZStreamPos64(archive) + info.compressedSize <= directoryStart;
}

// Drops the "." pieces and the empty pieces of doubled separators from a
// decoded name, which the system's own path clean-up would have dropped if
// the "\\?\" form did not turn it off. A leading backslash stays, so that an
// absolute name is still refused; a trailing one stays as the folder mark.
std::wstring DropDotPieces(const std::wstring& name) {
    std::wstring kept;
    if (!name.empty() && name.front() == L'\\') kept.push_back(L'\\');
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos) end = name.size();
        const std::wstring_view piece(name.data() + start, end - start);
        if (!piece.empty() && piece != L".") {
            if (!kept.empty() && kept.back() != L'\\') kept.push_back(L'\\');
            kept.append(piece);
        }
        start = end + 1;
    }
    if (!name.empty() && name.back() == L'\\' && !kept.empty() && kept.back() != L'\\') {
        kept.push_back(L'\\');
    }
    return kept;
}

std::uint64_t ReadLittleEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Info-ZIP's Unicode path extra field (tag 0x7075: version 1, the CRC-32 of
// the stored name, the name in UTF-8), which Info-ZIP on Windows writes beside
// a name in the local code page. The UTF-8 name, or nothing when the entry has
// no such field or its CRC is not that of the stored name: a tool that renamed
// the entry without the field left one that belongs to another name.
std::optional<std::string_view> UnicodePath(std::string_view extra, std::string_view stored) {
    constexpr std::uint64_t kUnicodePathTag = 0x7075;
    const auto bytes = [](std::string_view text) {
        return reinterpret_cast<const unsigned char*>(text.data());
    };
    while (extra.size() >= 4) {
        const std::uint64_t tag = ReadLittleEndian(bytes(extra), 2);
        const std::size_t size = static_cast<std::size_t>(ReadLittleEndian(bytes(extra) + 2, 2));
        if (size > extra.size() - 4) return std::nullopt;
        const std::string_view data = extra.substr(4, size);
        if (tag == kUnicodePathTag && data.size() >= 5 && data[0] == 1) {
            const uLong nameCrc = crc32(0L, bytes(stored), static_cast<uInt>(stored.size()));
            if (ReadLittleEndian(bytes(data) + 1, 4) != nameCrc) return std::nullopt;
            return data.substr(5);
        }
        extra.remove_prefix(4 + size);
    }
    return std::nullopt;
}

// Reads count bytes at offset of file; false when they are not all there.
bool ReadAt(std::FILE* file, std::uint64_t offset, unsigned char* bytes, std::size_t count) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

// Where the archive's central directory ends by its end record: its offset
// plus its size, both as recorded, read from the records minizip reads: the
// last signature within the file's last 0xFFFF + 42 bytes, the zip64 end record
// when a zip64 locator of disk 0 of 1 points at one, else the end record.
// The central directory as the end record (or the zip64 end record) gives it:
// where it ends by the record's own offsets (end), and where it starts in the
// file (fileStart: the record's position less the directory's size, so that
// bytes before the archive, as in a self-extractor, are counted).
// problem, when given, tells an end that is not whole: other bytes than zeros
// (the padding of an archive written to a pipe) after the end record and its
// comment, which is what a cut archive holding a stored archive looks like
// when the inner one's record is found; no end record right after the zip64
// locator; or a zip64 end record that disagrees with the end record.
bool ReadCentralDirectory(const std::wstring& archivePath, std::uint64_t& end,
                          std::uint64_t& fileStart, std::wstring* problem = nullptr) {
    // The end record (22 bytes) with the longest comment it can carry, and a
    // zip64 locator (20 bytes) before it; minizip is built to look as far.
    constexpr std::uint64_t kSearchBytes = 0xFFFF + 42;
    constexpr std::size_t kEndRecordSize = 22;
    constexpr std::uint64_t kLocatorSize = 20;
    std::FILE* file = _wfopen(archivePath.c_str(), L"rb");
    if (file == nullptr) return false;
    std::vector<unsigned char> tail;
    std::uint64_t tailStart = 0;
    if (_fseeki64(file, 0, SEEK_END) == 0) {
        const long long size = _ftelli64(file);
        if (size > 0) {
            const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
            tailStart = fileSize > kSearchBytes ? fileSize - kSearchBytes : 0;
            tail.resize(static_cast<std::size_t>(fileSize - tailStart));
            if (!ReadAt(file, tailStart, tail.data(), tail.size())) tail.clear();
        }
    }
    std::fclose(file);
    // The file offset of the last signature in the tail, or 0 for none (the
    // tail never starts a record at the file's first byte, as minizip reads it).
    const auto lastSignature = [&](const char* signature) -> std::uint64_t {
        for (std::size_t at = tail.size() >= 4 ? tail.size() - 3 : 0; at-- > 0;) {
            if (std::memcmp(tail.data() + at, signature, 4) == 0) return tailStart + at;
        }
        return 0;
    };
    // The bytes at a file offset within the tail, or null when fewer are there.
    const auto bytesAt = [&](std::uint64_t offset, std::size_t count) -> const unsigned char* {
        if (offset < tailStart || offset - tailStart + count > tail.size()) return nullptr;
        return tail.data() + (offset - tailStart);
    };
    const auto tell = [&](const wchar_t* what) {
        if (problem != nullptr) *problem = what;
    };

    // A zip64 locator of disk 0 of 1 that points at a zip64 end record (one
    // that does not may lie in a stored entry, an archive of its own).
    const std::uint64_t locatorAt = lastSignature("PK\x06\x07");
    const unsigned char* locator = locatorAt != 0 ? bytesAt(locatorAt, kLocatorSize) : nullptr;
    unsigned char zip64[56];
    const std::uint64_t zip64At = locator != nullptr ? ReadLittleEndian(locator + 8, 8) : 0;
    bool zip64Located = locator != nullptr && ReadLittleEndian(locator + 4, 4) == 0 &&
                        ReadLittleEndian(locator + 16, 4) == 1;
    if (zip64Located) {
        std::FILE* again = _wfopen(archivePath.c_str(), L"rb");
        zip64Located = again != nullptr && ReadAt(again, zip64At, zip64, sizeof zip64) &&
                       std::memcmp(zip64, "PK\x06\x06", 4) == 0;
        if (again != nullptr) std::fclose(again);
    }
    // Behind a zip64 locator the end record follows it: a signature further
    // on lies in the comment.
    const std::uint64_t endAt =
        zip64Located ? locatorAt + kLocatorSize : lastSignature("PK\x05\x06");
    const unsigned char* record = endAt != 0 ? bytesAt(endAt, kEndRecordSize) : nullptr;
    if (record != nullptr && std::memcmp(record, "PK\x05\x06", 4) != 0) record = nullptr;
    if (record != nullptr) {
        const std::uint64_t commentEnd = endAt + kEndRecordSize + ReadLittleEndian(record + 20, 2);
        const std::uint64_t fileEnd = tailStart + tail.size();
        for (std::uint64_t at = commentEnd; at < fileEnd; ++at) {
            if (tail[static_cast<std::size_t>(at - tailStart)] != 0) {
                tell(L"its end record is followed by other bytes (the file is cut, or something "
                     L"was appended to it)");
                break;
            }
        }
    }

    if (zip64Located) {
        const std::uint64_t size = ReadLittleEndian(zip64 + 40, 8);
        end = ReadLittleEndian(zip64 + 48, 8) + size;
        fileStart = zip64At > size ? zip64At - size : 0;
        // Each field of the end record is the zip64 one's or its marker.
        const auto agrees = [&](int at, int count, int zip64Field) {
            const std::uint64_t value = ReadLittleEndian(record + at, count);
            return value == (count == 2 ? 0xFFFFu : 0xFFFFFFFFu) ||
                   value == ReadLittleEndian(zip64 + zip64Field, 8);
        };
        if (record == nullptr) {
            tell(L"its end record does not follow its zip64 locator");
        } else if (!agrees(8, 2, 24) || !agrees(10, 2, 32) || !agrees(12, 4, 40) ||
                   !agrees(16, 4, 48)) {
            tell(L"its zip64 end record disagrees with its end record");
        }
        return true;
    }
    if (record == nullptr) return false;
    const std::uint64_t size = ReadLittleEndian(record + 12, 4);
    end = ReadLittleEndian(record + 16, 4) + size;
    fileStart = endAt > size ? endAt - size : 0;
    return true;
}

// After the walk has reached the entry count of the end record: true when the
// current (last) record ends where the central directory ends, so that no
// record beyond the count and no other bytes in the directory were passed over.
bool LastRecordEndsTheDirectory(unzFile archive, const std::wstring& archivePath) {
    constexpr std::uint64_t kCentralRecordSize = 46;
    unz_file_info64 last{};
    if (unzGetCurrentFileInfo64(archive, &last, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return false;
    }
    std::uint64_t directoryEnd = 0;
    std::uint64_t directoryStart = 0;
    if (!ReadCentralDirectory(archivePath, directoryEnd, directoryStart)) return false;
    const std::uint64_t recordEnd = unzGetOffset64(archive) + kCentralRecordSize +
                                    last.size_filename + last.size_file_extra +
                                    last.size_file_comment;
    return recordEnd == directoryEnd;
}

}  // namespace

CZipArchive::~CZipArchive() {
    CloseArchive();
}

bool CZipArchive::Fail(std::wstring problem) {
    m_problem = std::move(problem);
    return false;
}

namespace {

// Why an archive did not open: a file missing, a folder, a file another
// program holds or the user may not read (told apart, so that no one looks
// for damage in a sound archive), or bytes that hold no end record.
std::wstring WhyNotOpened(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return L"the file cannot be found";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return L"it names a folder, not a file";
    // Shared as the archive's own open (_wfopen) shares it.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return L"the file is in use by another program and cannot be read";
        }
        return L"the file cannot be opened for reading (error " + std::to_wstring(error) + L")";
    }
    return L"the file cannot be read as a zip archive (no end record found)";
}

}  // namespace

bool CZipArchive::OpenArchive(const std::wstring& archivePath) {
    CloseArchive();
    m_problem.clear();
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = OpenWidePath;
    // An archive deep in a folder tree is reached behind "\\?\", where the
    // plain file calls stop at MAX_PATH.
    const std::wstring reachable = ExtendedLengthPath(archivePath);
    m_archive = unzOpen2_64(reachable.c_str(), &functions);
    if (m_archive == nullptr) return Fail(WhyNotOpened(reachable));
    m_path = reachable;
    std::uint64_t directoryEnd = 0;
    std::wstring problem;
    if (!ReadCentralDirectory(reachable, directoryEnd, m_directoryStart, &problem)) {
        m_directoryStart = 0;
    }
    if (!problem.empty()) {
        CloseArchive();
        return Fail(L"the file cannot be read as a zip archive: " + problem);
    }
    return true;
}

void CZipArchive::CloseArchive() {
    if (m_archive == nullptr) return;
    unzCloseCurrentFile(Handle(m_archive));
    unzClose(Handle(m_archive));
    m_archive = nullptr;
    if (m_raw != nullptr) std::fclose(m_raw);
    m_raw = nullptr;
    m_path.clear();
    m_directoryStart = 0;
    m_dataRanges.clear();
    m_fileNames.clear();
}

bool CZipArchive::ExtractAll(const std::wstring& destination, bool junkPaths) {
    // An archive that did not open keeps the reason it gave.
    if (m_archive == nullptr) return m_problem.empty() ? Fail(L"no archive is open") : false;
    m_problem.clear();
    if (destination.empty()) return Fail(L"no destination folder is given");
    const std::wstring folder = CollapseDoubledBackslashes(destination);
    if (!EnsureFolderPath(folder)) return Fail(L"the destination folder cannot be made");

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(Handle(m_archive), &global) != UNZ_OK) {
        return Fail(L"its end record cannot be read");
    }
    if (global.number_entry == 0) return Fail(L"it holds no entries");
    if (unzGoToFirstFile(Handle(m_archive)) != UNZ_OK) {
        return Fail(L"its first central record is damaged");
    }
    m_dataRanges.clear();
    m_fileNames.clear();
    for (std::uint64_t read = 1;; ++read) {
        if (!ExtractCurrentEntry(folder, junkPaths)) return false;
        const int next = unzGoToNextFile(Handle(m_archive));
        if (next == UNZ_END_OF_LIST_OF_FILE) break;
        // Any other failure is a damaged record, or fewer records than counted.
        if (next != UNZ_OK) {
            return Fail(L"central record " + std::to_wstring(read + 1) + L" of " +
                        std::to_wstring(global.number_entry) + L" is damaged or missing");
        }
    }
    // More records than counted would be left out without a word.
    if (!LastRecordEndsTheDirectory(Handle(m_archive), m_path)) {
        return Fail(L"its central directory does not end where its end record says "
                    L"(more records than counted, or other bytes)");
    }
    return true;
}

bool CZipArchive::ExtractCurrentEntry(const std::wstring& destination, bool junkPaths) {
    if (m_archive == nullptr) return Fail(L"no archive is open");
    m_problem.clear();
    if (!EnsureFolderPath(destination)) return Fail(L"the destination folder cannot be made");

    ZipEntryInfo info{};
    if (!ReadCurrentEntryInfo(info)) {
        return Fail(L"an entry's record cannot be read, or its name is too long or not in its "
                    L"encoding");
    }
    const std::wstring entry = L"entry \"" + info.name + L"\"";
    unzFile archive = Handle(m_archive);
    // minizip reads an encrypted entry as it is stored when no password is
    // given, and an entry of a method it is built without (bzip2) as stored
    // too, without its CRC check: whatever that yields is not the entry's
    // content. A folder entry so marked is as broken as a file.
    if (info.isEncrypted) return Fail(entry + L" is encrypted");
    if (info.method != 0 && info.method != Z_DEFLATED) {
        return Fail(entry + L" is compressed by method " + std::to_wstring(info.method) +
                    L", neither stored (0) nor deflated (8)");
    }
    // "./" names the destination itself.
    if (info.isFolder && info.name.empty()) {
        return FolderEntryIsWhole(info) || Fail(L"entry \"./\" is damaged");
    }
    if (!StaysInsideDestination(info.name)) return Fail(entry + L" would land outside the folder");
    if (!HasOnlyPlainFileNames(info.name)) {
        return Fail(entry + L" has a name Windows would change or read as a device");
    }
    if (info.isFolder) return FolderEntryIsWhole(info) || Fail(entry + L" is damaged");
    // Stored data is the content itself: sizes that differ mean bytes lost or
    // added, which reading up to the size alone would pass over.
    if (info.method == 0 && info.compressedSize != info.uncompressedSize) {
        return Fail(entry + L" is damaged: it is stored, yet its two sizes differ");
    }

    std::wstring target = LongPathForm(destination);
    if (target.back() != L'\\') target.push_back(L'\\');
    if (junkPaths) {
        target.append(info.name.substr(info.name.rfind(L'\\') + 1));
    } else {
        target.append(info.name);
    }
    if (!EnsureParentFolder(target)) return Fail(L"the folder of " + entry + L" cannot be made");
    // Two entries for one file (in any letter case, as Windows names files):
    // which one a tool shows is a matter of the tool, so neither is trusted.
    if (!ClaimFileName(junkPaths ? info.name.substr(info.name.rfind(L'\\') + 1) : info.name)) {
        return Fail(entry + L" names the same file as an entry before it");
    }

    std::FILE* file = _wfopen(target.c_str(), L"wb");
    if (file == nullptr) return Fail(L"the file of " + entry + L" cannot be written");
    // The entry is read in small chunks; a larger stream buffer turns them
    // into few large writes instead of one system call per 4 KiB.
    std::setvbuf(file, nullptr, _IOFBF, kWriteBuffer);
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        std::fclose(file);
        DeleteFileW(target.c_str());
        return Fail(L"the local header of " + entry + L" is damaged");
    }
    if (!LocalNameMatches(info) || !DataLiesBeforeDirectory(archive, info, m_directoryStart) ||
        !ClaimDataRange(unzGetCurrentFileZStreamPos64(archive), info.compressedSize)) {
        unzCloseCurrentFile(archive);
        std::fclose(file);
        DeleteFileW(target.c_str());
        return Fail(L"the local header of " + entry +
                    L" disagrees with its central record, or its data overlaps another entry's");
    }
    const bool copied = CopyCurrentEntry(archive, file, info.uncompressedSize);
    const bool flushed = std::fflush(file) == 0;
    // The CRC is checked when the entry is closed after being read to its end.
    const bool checked = unzCloseCurrentFile(archive) == UNZ_OK;
    // The times go through the handle that wrote the data, after its last
    // write: no second open per entry.
    if (copied && flushed && checked) {
        SetFileTimesFromDos(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))),
                            info.dosDateTime);
    }
    const bool closedFile = std::fclose(file) == 0;
    if (!(copied && flushed && checked && closedFile)) {
        DeleteFileW(target.c_str());
        return Fail(copied && checked ? L"the file of " + entry + L" cannot be written"
                                      : L"the data of " + entry +
                                            L" is damaged (it fails to inflate, falls short of its "
                                            L"size or fails its CRC check)");
    }
    return true;
}

std::optional<std::uint64_t> CZipArchive::DeclaredBytes() {
    if (m_archive == nullptr) return std::nullopt;
    unzFile archive = Handle(m_archive);
    std::uint64_t total = 0;
    for (int status = unzGoToFirstFile(archive); status != UNZ_END_OF_LIST_OF_FILE;
         status = unzGoToNextFile(archive)) {
        unz_file_info64 header{};
        if (status != UNZ_OK || unzGetCurrentFileInfo64(archive, &header, nullptr, 0, nullptr, 0,
                                                        nullptr, 0) != UNZ_OK) {
            return std::nullopt;
        }
        total = header.uncompressed_size > UINT64_MAX - total ? UINT64_MAX
                                                              : total + header.uncompressed_size;
    }
    return total;
}

bool CZipArchive::ClaimDataRange(std::uint64_t start, std::uint64_t size) {
    if (size == 0) return true;
    if (start > UINT64_MAX - size) return false;
    const std::uint64_t end = start + size;
    const auto after = m_dataRanges.lower_bound(start);
    if (after != m_dataRanges.end() && after->first < end) return false;
    if (after != m_dataRanges.begin() && std::prev(after)->second > start) return false;
    m_dataRanges.emplace(start, end);
    return true;
}

bool CZipArchive::ReadCurrentEntryInfo(ZipEntryInfo& info) {
    info = ZipEntryInfo{};
    if (m_archive == nullptr) return false;

    char stored[kStoredNameCapacity + 1] = {};
    unz_file_info64 header{};
    if (unzGetCurrentFileInfo64(Handle(m_archive), &header, stored, kStoredNameCapacity, nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
        return false;
    }
    if (header.size_filename > kStoredNameCapacity) return false;

    wchar_t decoded[kDecodedNameCapacity];
    const std::string_view storedName(stored, header.size_filename);
    std::optional<std::string_view> utf8Name;
    std::vector<char> extra(header.size_file_extra);
    if ((header.flag & kUtf8NameFlag) != 0) {
        utf8Name = storedName;
    } else if (!extra.empty() &&
               unzGetCurrentFileInfo64(Handle(m_archive), nullptr, nullptr, 0, extra.data(),
                                       static_cast<uLong>(extra.size()), nullptr, 0) == UNZ_OK) {
        utf8Name = UnicodePath(std::string_view(extra.data(), extra.size()), storedName);
    }
    if (!(utf8Name ? DecodeUtf8StoredName(*utf8Name, decoded, kDecodedNameCapacity)
                   : DecodeStoredName(storedName, decoded, kDecodedNameCapacity))) {
        return false;
    }
    // A name of "." pieces only ("./", as tools write the folder they were
    // given as ".") is a folder entry with an empty name.
    info.name = DropDotPieces(decoded);
    const bool onlyDots = decoded[0] != L'\0' && info.name.empty();
    info.dosDateTime = static_cast<std::uint32_t>(header.dosDate);
    info.uncompressedSize = header.uncompressed_size;
    info.compressedSize = header.compressed_size;
    info.isEncrypted = (header.flag & 1) != 0;
    info.method = static_cast<std::uint16_t>(header.compression_method);
    info.isFolder = onlyDots || (!info.name.empty() && info.name.back() == L'\\');
    info.storedName.assign(storedName);
    return true;
}

bool CZipArchive::ClaimFileName(const std::wstring& name) {
    std::wstring key(name.size(), L'\0');
    if (!key.empty() &&
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                      static_cast<int>(name.size()), key.data(), static_cast<int>(key.size()),
                      nullptr, nullptr, 0) != static_cast<int>(key.size())) {
        return false;
    }
    return m_fileNames.insert(std::move(key)).second;
}

bool CZipArchive::FolderEntryIsWhole(const ZipEntryInfo& info) {
    unzFile archive = Handle(m_archive);
    if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
    const bool read = LocalNameMatches(info) &&
                      DataLiesBeforeDirectory(archive, info, m_directoryStart) &&
                      CopyCurrentEntry(archive, nullptr, info.uncompressedSize);
    const bool checked = unzCloseCurrentFile(archive) == UNZ_OK;
    return read && checked;
}

bool CZipArchive::LocalNameMatches(const ZipEntryInfo& info) {
    unzFile archive = Handle(m_archive);
    // minizip has checked the local name's length and placed the data right
    // behind the local name and extra field.
    const int localExtra = unzGetLocalExtrafield(archive, nullptr, 0);
    const std::uint64_t dataStart = unzGetCurrentFileZStreamPos64(archive);
    const std::uint64_t nameLength = info.storedName.size();
    if (localExtra < 0 || dataStart < nameLength + static_cast<std::uint64_t>(localExtra)) {
        return false;
    }
    if (m_raw == nullptr) m_raw = _wfopen(m_path.c_str(), L"rb");
    if (m_raw == nullptr) return false;
    std::string local(nameLength, '\0');
    return ReadAt(m_raw, dataStart - localExtra - nameLength,
                  reinterpret_cast<unsigned char*>(local.data()), local.size()) &&
           local == info.storedName;
}

bool DecodeStoredName(std::string_view stored, wchar_t* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    std::wmemset(out, L'\0', capacity);

    // Split as _splitpath does: drive, directory up to the last separator,
    // file name up to the last dot of the last piece, extension.
    if (stored.size() >= 2 && stored[1] == ':' &&
        !IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(stored[0]))) {
        stored.remove_prefix(2);
    }
    const std::size_t lastSeparator = LastSeparator(stored);
    const std::size_t nameStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
    std::string_view directory = stored.substr(0, nameStart);
    std::string_view lastPiece = stored.substr(nameStart);
    const std::size_t dot = lastPiece.rfind('.');
    std::string_view fileName = lastPiece.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : lastPiece.substr(dot);
    // A part cut to its limit would name another file: report it as a cut.
    bool complete = directory.size() <= kSplitPartLimit && fileName.size() <= kSplitPartLimit &&
                    extension.size() <= kSplitPartLimit;
    directory = directory.substr(0, kSplitPartLimit);
    fileName = fileName.substr(0, kSplitPartLimit);
    extension = extension.substr(0, kSplitPartLimit);

    if (!directory.empty()) {
        complete =
            DecodeStoredName(directory.substr(0, directory.size() - 1), out, capacity) && complete;
        complete = AppendConverted(CP_ACP, "\\", out, capacity) && complete;
    }
    if (StartsWithUtf8Marker(fileName)) {
        complete = AppendConverted(CP_UTF8, fileName.substr(2), out, capacity) && complete;
    } else {
        complete = AppendConverted(CP_ACP, fileName, out, capacity) && complete;
    }
    return AppendConverted(CP_ACP, extension, out, capacity) && complete;
}

bool EnsureFolderPath(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    const std::size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) return true;
    if (!EnsureFolderPath(path.substr(0, cut))) return false;
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool EnsureParentFolder(const std::wstring& path) {
    const std::size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) return false;
    return EnsureFolderPath(path.substr(0, cut));
}

bool SetFileTimesFromDos(HANDLE file, std::uint32_t dosDateTime) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;

    FILETIME local{};
    FILETIME stamp{};
    if (!DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16),
                               static_cast<WORD>(dosDateTime & 0xFFFF), &local) ||
        !LocalFileTimeToFileTime(&local, &stamp)) {
        return false;
    }
    // No last-access time: it stays as the system keeps it.
    return SetFileTime(file, &stamp, nullptr, &stamp) != FALSE;
}
