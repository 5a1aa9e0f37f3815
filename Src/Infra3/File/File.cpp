// CFile and CLfsFile: one body, written once over the width of positions and lengths.
// The body calls the object's own operations through its virtual table where one
// operation is made of others (getLength and load from seek and read).
#include "infra/infra3/File.h"

#include <climits>
#include <cstring>
#include <string>

#include "Platform/Platform.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

namespace {

// What CFile and CLfsFile differ in.
struct NarrowWidth {
    typedef uint32_t Size;
    typedef int32_t Offset;
    typedef int Count;
    static constexpr const char* name = "CFile";
    static constexpr bool large = false;
    static constexpr bool passesDirect = true;  // 0x10000 adds "d" to the mode
    static int seek(IFileSystem* fs, std::FILE* file, int64_t offset, int origin) {
        // The cast loses nothing: CFile::seek takes a 32-bit offset, so the 64-bit parameter only
        // gives both widths the same signature.
        return fs->fseek(file, static_cast<int32_t>(offset), origin);
    }
    // Widened to 64 bits with its sign, so a failing tell stays negative and refreshPosition can
    // recognise it.
    static int64_t tell(IFileSystem* fs, std::FILE* file) { return fs->ftell(file); }
};

// With large set, reads and writes loop until the count is met or a call makes no progress, and
// the 32-bit checks on counts, positions and file sizes drop out.
struct LargeWidth {
    typedef uint64_t Size;
    typedef int64_t Offset;
    typedef int64_t Count;
    static constexpr const char* name = "CLfsFile";
    static constexpr bool large = true;
    static constexpr bool passesDirect = false;
    static int seek(IFileSystem* fs, std::FILE* file, int64_t offset, int origin) {
        return fs->fseek64(file, offset, origin);
    }
    static int64_t tell(IFileSystem* fs, std::FILE* file) { return fs->ftell64(file); }
};

// The state of one file object. A non-null file is the only mark of being open; length and
// position are kept copies, so every operation that moves the stream has to bring them up to date.
template <class Width>
struct FileRecord {
    std::FILE* file = nullptr;
    // Owned array of the file's bytes plus a terminating zero. It is freed by closeFile, unload or
    // the destructor, whichever comes first, and set to null where the object lives on.
    unsigned char* loaded = nullptr;
    typename Width::Size length = 0;  // 0: not measured yet
    typename Width::Size position = 0;
    // The file system that opened the file. The handle has to go back to the same one, so this
    // changes only in open and when a file is closed.
    IFileSystem* m_opt = FileDefaultOpt::instance();
    bool append = false;  // every write goes to the end
};

// The largest count a 32-bit form reports: its int result and its signed 32-bit tell.
constexpr uint64_t kNarrowLimit = INT32_MAX;

// Functions taking Object& use it for calls that a derived class may override and for the pointer
// in log lines. Those taking only the Record work on the fields directly, which makes closeFile
// usable from the destructor.
template <class Width, class Object>
struct FileBody {
    typedef typename Width::Size Size;
    typedef typename Width::Count Count;
    typedef FileRecord<Width> Record;

    // The position as the runtime tells it, or fallback where it cannot: the object's
    // position follows the file, so the seek shortcut never skips a needed seek.
    static void refreshPosition(Record& r, uint64_t fallback) {
        int64_t told = Width::tell(r.m_opt, r.file);
        uint64_t position = told >= 0 ? static_cast<uint64_t>(told) : fallback;
        // Capped rather than wrapped: a position of 5,000,000,000 is kept as 4,294,967,295, where
        // a plain cast would give 705,032,704.
        if (!Width::large && position > UINT32_MAX) position = UINT32_MAX;
        r.position = static_cast<Size>(position);
    }
    // After a write: where the runtime tells an appending file's position only once
    // the buffer is out (Win32 counts from where it last wrote), the buffer goes out
    // first; glibc tells it right as it stands.
    static void refreshAfterWrite(Record& r, uint64_t fallback) {
        if (r.append && Platform::appendTellNeedsFlush()) r.m_opt->fflush(r.file);
        refreshPosition(r, fallback);
    }
    // The length only ever grows here: overwriting the middle of a file leaves it alone, while
    // writing past the old end raises it to the new position.
    static void growLength(Record& r) {
        if (r.length < r.position) r.length = r.position;
    }

    // The low four bits choose the access: 0 reads, 1 writes, 2 does both, and other values give
    // null, which open refuses. Access 1 truncates unless modeNoTruncate is set, with or without
    // modeCreate. Access 2 without modeCreate gives "rb+", which needs an existing file and
    // ignores modeNoTruncate.
    static const char* modeOf(unsigned int flags) {
        switch (flags & 0xF) {
            case 0:
                return "rb";
            case 1:
                return (flags & CFile::modeNoTruncate) ? "ab" : "wb";
            case 2:
                if (!(flags & CFile::modeCreate)) return "rb+";
                return (flags & CFile::modeNoTruncate) ? "ab+" : "wb+";
            default:
                return nullptr;
        }
    }

    static bool open(Object& self, Record& r, const char* name, unsigned int flags) {
        // The old file is closed before anything is checked, so a failing open, even one with a
        // null name, leaves the object closed and never still on the previous file.
        if (self.isOpen()) self.close();
        // Closing an open file has already freed its loaded text; this catches text left behind
        // while no file is open.
        if (r.loaded != nullptr) self.unload();
        if (name == nullptr) return false;
        r.m_opt = getFileSystem(name);
        const char* base = modeOf(flags);
        if (base == nullptr) {
            INFRA_ERROR("this:%p %s::open() dwFlags:%d is invalid\n", static_cast<void*>(&self), Width::name,
                        static_cast<int>(flags));
            return false;
        }
        // The suffixes are added after the base mode, so "rb+" with both flags becomes "rb+ed" for
        // CFile and "rb+e" for CLfsFile. In glibc, 'e' closes the descriptor on exec.
        std::string mode = base;
        if (flags & CFile::modeNoInherit) mode += 'e';
        if (Width::passesDirect && (flags & CFile::modeDirect)) mode += 'd';
        std::FILE* file = r.m_opt->fopen(name, mode.c_str());
        if (file == nullptr) return false;
        uint64_t length = 0;
        FileInfo info;
        // A file created afresh needs no stat and keeps length 0. As 0 means "not measured",
        // getLength still finds the true size by seeking if it is asked.
        bool fresh = (flags & CFile::modeCreate) && !(flags & CFile::modeNoTruncate);
        // Runs after fopen, so a mode that truncated the file is measured at its new size. A
        // failing stat does not fail the open: length stays 0 and is measured on demand.
        if (!fresh && r.m_opt->stat(name, &info) == 0) length = info.size;
        if (!Width::large && length > UINT32_MAX) {
            INFRA_ERROR("this:%p %s::open() %s has %llu bytes, more than the 32-bit length holds\n",
                        static_cast<void*>(&self), Width::name, name,
                        static_cast<unsigned long long>(length));
            // The handle is not yet in the record, so closeFile would not see it; it is closed
            // here through the file system that opened it before m_opt goes back to the default.
            r.m_opt->fclose(file);
            r.m_opt = FileDefaultOpt::instance();
            return false;
        }
        // From here the object counts as open. Every failing path above returns with file still
        // null.
        r.file = file;
        r.append = base[0] == 'a';
        r.position = 0;
        // The runtime is asked instead of assuming 0, because a stream opened for appending may
        // report another starting position.
        refreshPosition(r, 0);
        r.length = static_cast<Size>(length);
        return true;
    }

    // The destructor's close: no virtual calls.
    static void closeFile(Record& r) {
        // Makes a second close harmless. It also skips the delete below when no file is open,
        // which is why unload and the destructors free loaded themselves.
        if (r.file == nullptr) return;
        r.m_opt->fclose(r.file);
        r.file = nullptr;
        r.length = 0;
        r.position = 0;
        // A pointer returned by load is therefore valid only until the file is closed, unloaded or
        // reopened, or the object is destroyed.
        delete[] r.loaded;
        r.loaded = nullptr;
        r.m_opt = FileDefaultOpt::instance();
    }

    // Dropping the text also closes the file. The delete after close matters when no file was
    // open, and otherwise meets a null pointer.
    static void unload(Object& self, Record& r) {
        self.close();
        delete[] r.loaded;
        r.loaded = nullptr;
    }

    // True means refused, and the caller returns -1 before touching the file. For CFile
    // 2,147,483,647 bytes pass and 2,147,483,648 do not; CLfsFile never refuses.
    static bool refuseNarrowCount(Object& self, uint64_t length, const char* what) {
        if (Width::large || length <= kNarrowLimit) return false;
        INFRA_WARN("this:%p %s::%s() length:%llu is more than an int result holds\n",
                   static_cast<void*>(&self), Width::name, what, static_cast<unsigned long long>(length));
        return true;
    }

    // Returns the bytes read, which may be fewer than asked, or -1 when no file is open or the
    // count is refused. A length of 0 skips the loop and returns 0.
    static Count read(Object& self, Record& r, void* buffer, Size length) {
        if (r.file == nullptr) return -1;
        if (refuseNarrowCount(self, length, "read")) return -1;
        unsigned char* bytes = static_cast<unsigned char*>(buffer);
        uint64_t total = 0;
        while (total < length) {
            uint64_t ask = length - total;
            if (ask > static_cast<uint64_t>(INT64_MAX)) ask = INT64_MAX;
            size_t got = r.m_opt->fread(bytes + total, 1, static_cast<size_t>(ask), r.file);
            total += got;
            if (!Width::large) break;  // CFile reads once
            // End of file and a read error both arrive here. With 60 bytes left and 100 asked, the
            // first pass reads 60, the second gets 0, and 60 is returned after a warning.
            if (got == 0) {
                INFRA_WARN(
                    "this:%p fread get error, total:%lld has read:%lld, expected:%lu return actuallen:%lu\n",
                    static_cast<void*>(&self), static_cast<long long>(length), static_cast<long long>(total),
                    static_cast<unsigned long>(static_cast<uint32_t>(ask)), 0ul);
                break;
            }
        }
        // Counting is enough here: modeOf yields binary modes only, so no newline translation
        // makes the position differ from the bytes delivered.
        r.position = static_cast<Size>(r.position + total);
        return static_cast<Count>(total);
    }

    static Count write(Object& self, Record& r, const void* buffer, Size length) {
        if (r.file == nullptr) return -1;
        if (refuseNarrowCount(self, length, "write")) return -1;
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
        uint64_t total = 0;
        while (total < length) {
            uint64_t ask = length - total;
            if (ask > static_cast<uint64_t>(INT64_MAX)) ask = INT64_MAX;
            size_t got = r.m_opt->fwrite(bytes + total, 1, static_cast<size_t>(ask), r.file);
            total += got;
            if (!Width::large) {
                // A short write by CFile is logged but not retried; the caller sees it in the
                // returned count.
                if (total < length)
                    INFRA_WARN("fwrite failed, expected:%lu, actual:%lu\n",
                               static_cast<unsigned long>(length), static_cast<unsigned long>(total));
                break;
            }
            if (got == 0) {
                INFRA_WARN(
                    "this:%p fwrite get error, total:%lld has write:%lld, expected:%lu return actuallen:%lu, "
                    "\n",
                    static_cast<void*>(&self), static_cast<long long>(length), static_cast<long long>(total),
                    static_cast<unsigned long>(static_cast<uint32_t>(ask)), 0ul);
                break;
            }
        }
        // The sum is only the fallback, because an appending write lands at the end. With the
        // position at 0 in a 100-byte file, appending 10 bytes gives 110 from the runtime, not 10.
        refreshAfterWrite(r, r.position + total);
        // Has to follow the refresh, since it compares the length with the new position: in that
        // example the length goes from 100 to 110.
        growLength(r);
        return static_cast<Count>(total);
    }

    static void flush(Record& r) {
        if (r.file == nullptr) return;
        r.m_opt->fflush(r.file);
        refreshPosition(r, r.position);
        growLength(r);
    }

    // Returns the new position, or 0 when no file is open or the seek is refused or fails. A
    // successful seek to the start also returns 0, so the result alone does not tell the two
    // apart.
    static Size seek(Object& self, Record& r, int64_t offset, unsigned int origin) {
        if (r.file == nullptr || origin > 2) return 0;
        // For origin 2 the base is the remembered length, which may be 0 for "not measured". It
        // serves the range checks and the fallback, while the runtime gets the original offset and
        // origin and finds the real end itself.
        uint64_t base = origin == 0 ? 0 : origin == 1 ? r.position : r.length;
        int64_t target = 0;
        if (base > static_cast<uint64_t>(INT64_MAX) ||
            __builtin_add_overflow(static_cast<int64_t>(base), offset, &target)) {
            // No file position lies there: refused as a failed seek, the file not moved.
            INFRA_WARN("this:%p %s::seek() offset:%lld origin:%u is out of range\n", static_cast<void*>(&self),
                       Width::name, static_cast<long long>(offset), origin);
            return 0;
        }
        // No call is made when the file already stands there. Origin 2 is left out because its
        // target rests on the remembered length, which may differ from the file's real end.
        if (origin != 2 && target >= 0 && static_cast<uint64_t>(target) == r.position) return r.position;
        // From position 2,000,000,000 an offset of 200,000,000 is refused, as 2,200,000,000 passes
        // the limit. A negative target is refused here only for origin 1: with an unmeasured
        // length, seek(-10, 2) computes -10 yet is valid in a 100-byte file, so fseek decides.
        if (!Width::large && (target > static_cast<int64_t>(kNarrowLimit) || (origin == 1 && target < 0))) {
            INFRA_WARN("this:%p %s::seek() offset:%lld origin:%u is out of the 32-bit range\n",
                       static_cast<void*>(&self), Width::name, static_cast<long long>(offset), origin);
            return 0;
        }
        // A failed seek leaves the remembered position as it was.
        if (Width::seek(r.m_opt, r.file, offset, static_cast<int>(origin)) < 0) return 0;
        refreshPosition(r, target > 0 ? static_cast<uint64_t>(target) : 0);
        return r.position;
    }

    // Measures once by seeking to the end and back, then answers from the record. Growth made
    // through another handle is not noticed after that, and an empty file is measured again on
    // each call.
    static Size getLength(Object& self, Record& r) {
        if (r.file == nullptr) return 0;
        if (r.length == 0) {
            // Has to be saved before the seek to the end, which overwrites r.position.
            Size remembered = r.position;
            r.length = self.seek(0, 2);
            self.seek(static_cast<typename Width::Offset>(remembered), 0);
        }
        return r.length;
    }

    static char* gets(Object& self, Record& r, char* buffer, uint64_t size) {
        if (r.file == nullptr) return nullptr;
        // fgets takes an int size, so a larger one would change value in the cast below.
        if (size > static_cast<uint64_t>(INT_MAX)) {
            INFRA_WARN("this:%p Bytes need to be seeked has been over the _MAX_INT_VALUE.\n",
                       static_cast<void*>(&self));
            return nullptr;
        }
        char* line = r.m_opt->fgets(buffer, static_cast<int>(size), r.file);
        // The string length is only the fallback: a line holding a zero byte is longer in the file
        // than strlen shows. At end of file or on an error fgets returns null and the position is
        // kept.
        if (line != nullptr) refreshPosition(r, r.position + std::strlen(line));
        return line;
    }

    // The fputs result; the position and length follow the text written.
    static int puts(Record& r, const char* text) {
        // The caller has already checked that a file is open; only the text is checked here.
        if (text == nullptr) return -1;
        int result = r.m_opt->fputs(text, r.file);
        if (result >= 0) refreshAfterWrite(r, r.position + std::strlen(text));
        growLength(r);
        return result;
    }

    static int writeFd(Record& r, const void* buffer, unsigned int length) {
        if (r.file == nullptr) return -1;
        // Writes by descriptor number, beside the stream's own functions, so the position is
        // advanced by hand from the count. A result of 0 or less changes neither position nor
        // length.
        int64_t count = r.m_opt->writeFd(Platform::fileNumber(r.file), buffer, length);
        if (count > 0) {
            r.position = static_cast<Size>(r.position + static_cast<uint64_t>(count));
            growLength(r);
        }
        return static_cast<int>(count);
    }

    // A buffer passed in belongs to the caller and has to outlive the open stream, which keeps
    // using it until it is closed.
    static bool setvbuf(Record& r, char* buffer, int mode, size_t size) {
        if (r.file == nullptr) {
            INFRA_WARN("CFile::setvbuf failed, file has not been opened!\n");
            return false;
        }
        if (std::setvbuf(r.file, buffer, mode, size) != 0) {
            INFRA_WARN("CFile::setvbuf failed\n");
            return false;
        }
        return true;
    }

    // Returns false so that the unsupported operations can log and return in one statement.
    static bool notOffered(const char* what) {
        INFRA_ERROR("this platform %s::%s not support.\n", Width::name, what);
        return false;
    }

    static unsigned char* load(Object& self, Record& r, const char* name) {
        // Text already loaded is returned whatever name is passed; another file is read only after
        // close or unload.
        if (r.loaded != nullptr) return r.loaded;
        // modeNoTruncate makes open take the length from stat, so the seek below is needed only
        // when stat failed or reported 0.
        if (!self.open(name, CFile::modeNoTruncate)) return nullptr;
        if (r.length == 0) {
            r.length = self.seek(0, 2);
            self.seek(0, 0);
        }
        // An empty file gives null, as a failure does, but the file stays open.
        if (r.length == 0) return nullptr;
        Size length = r.length;
        // One byte more than the file for the terminator: a 4-byte file gets 5 bytes, with the
        // zero at index 4.
        r.loaded = new unsigned char[static_cast<size_t>(length) + 1];
        r.loaded[length] = 0;  // a text file reads as a string
        self.seek(0, 0);
        Count count = self.read(r.loaded, length);
        // Anything but the full length is a failure, so a caller never receives a partly filled
        // buffer.
        if (count < 0 || static_cast<uint64_t>(count) != length) {
            // The descriptor is described before unload, which closes the file and clears r.file.
            std::string target = Platform::describeFileNumber(Platform::fileNumber(r.file));
            INFRA_WARN("this:%p %s::load() fd:%d refers to %s\n", static_cast<void*>(&self), Width::name,
                       Platform::fileNumber(r.file), target.empty() ? "(unknown)" : target.c_str());
            if (Width::large) {
                INFRA_WARN("this:%p CLfsFile::load() length:%llu, ret:%lld\n", static_cast<void*>(&self),
                           static_cast<unsigned long long>(length), static_cast<long long>(count));
            } else {
                INFRA_WARN("this:%p CFile::load() length:%d, ret:%d\n", static_cast<void*>(&self),
                           static_cast<int>(length), static_cast<int>(count));
            }
            // Frees the buffer and closes the file, so nothing of the failed load remains in the
            // object.
            self.unload();
            return nullptr;
        }
        return r.loaded;
    }
};

// The path operations of a file system report success as 0, which the public functions turn into
// true.
bool succeeded(int result) {
    return result == 0;
}

}  // namespace

// Named types outside the unnamed namespace, one for each class, so that each class can hold its
// record through a pointer.
struct FileInternal : FileRecord<NarrowWidth> {};
struct LfsFileInternal : FileRecord<LargeWidth> {};

typedef FileBody<NarrowWidth, CFile> NarrowBody;
typedef FileBody<LargeWidth, CLfsFile> LargeBody;

// ---- CFile ----------------------------------------------------------------------

CFile::CFile() : m_internal(new FileInternal) {}

// closeFile does nothing when no file is open, so loaded is freed again here; after a real close
// it is null and the delete has no effect.
CFile::~CFile() {
    NarrowBody::closeFile(*m_internal);
    delete[] m_internal->loaded;
    delete m_internal;
}

bool CFile::open(const char* name, unsigned int dwFlags) {
    return NarrowBody::open(*this, *m_internal, name, dwFlags);
}
void CFile::close() {
    NarrowBody::closeFile(*m_internal);
}
unsigned char* CFile::load(const char* name) {
    return NarrowBody::load(*this, *m_internal, name);
}
void CFile::unload() {
    NarrowBody::unload(*this, *m_internal);
}
int CFile::read(void* buffer, uint32_t length) {
    return NarrowBody::read(*this, *m_internal, buffer, length);
}
int CFile::write(const void* buffer, uint32_t length) {
    return NarrowBody::write(*this, *m_internal, buffer, length);
}
void CFile::flush() {
    NarrowBody::flush(*m_internal);
}
uint32_t CFile::seek(int32_t offset, unsigned int origin) {
    return NarrowBody::seek(*this, *m_internal, offset, origin);
}
// Answers from the record without asking the runtime, and so relies on each operation having
// refreshed the position.
uint32_t CFile::getPosition() {
    return m_internal->file != nullptr ? m_internal->position : 0;
}
uint32_t CFile::getLength() {
    return NarrowBody::getLength(*this, *m_internal);
}
char* CFile::gets(char* buffer, uint32_t size) {
    return NarrowBody::gets(*this, *m_internal, buffer, size);
}
int CFile::puts(const char* text) {
    if (m_internal->file == nullptr) return 0;
    // Returns the text's length instead of the fputs result. A null text has already given -1 from
    // the body, so strlen is not reached with it.
    return NarrowBody::puts(*m_internal, text) < 0 ? -1 : static_cast<int>(std::strlen(text));
}
bool CFile::isOpen() {
    return m_internal->file != nullptr;
}
int CFile::writeFd(const void* buffer, unsigned int length) {
    return NarrowBody::writeFd(*m_internal, buffer, length);
}
bool CFile::setvbuf(char* buffer, int mode, size_t size) {
    return NarrowBody::setvbuf(*m_internal, buffer, mode, size);
}
bool CFile::fallocate(int64_t, int64_t) {
    return NarrowBody::notOffered("fallocate");
}
bool CFile::fstat(FileInfo*) {
    return NarrowBody::notOffered("fstat");
}
// Unlike fallocate and fstat, this returns false without a log line.
bool CFile::slot18() {
    return false;
}
bool CFile::slot19() {
    return false;
}

bool CFile::rename(const char* oldPath, const char* newPath) {
    if (oldPath == nullptr || newPath == nullptr) return false;
    // The old path alone chooses the file system, which then receives both paths.
    return succeeded(getFileSystem(oldPath)->rename(oldPath, newPath));
}
bool CFile::remove(const char* path) {
    return path != nullptr && succeeded(getFileSystem(path)->remove(path));
}
bool CFile::makeDirectory(const char* path) {
    return path != nullptr && succeeded(getFileSystem(path)->mkdir(path));
}
bool CFile::removeDirectory(const char* path) {
    return path != nullptr && succeeded(getFileSystem(path)->rmdir(path));
}
bool CFile::statFS(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    // Only the path is checked; the three result pointers go to the file system as given.
    return path != nullptr && succeeded(getFileSystem(path)->statfs(path, freeToCaller, total, totalFree));
}
bool CFile::access(const char* path, int mode) {
    return path != nullptr && succeeded(getFileSystem(path)->access(path, mode));
}
bool CFile::stat(const char* path, FileInfo* info) {
    return path != nullptr && info != nullptr && succeeded(getFileSystem(path)->stat(path, info));
}

// ---- CLfsFile -------------------------------------------------------------------

CLfsFile::CLfsFile() : m_internal(new LfsFileInternal) {}

// Same order as in CFile: close the file, free text that the close did not reach, then delete the
// record.
CLfsFile::~CLfsFile() {
    LargeBody::closeFile(*m_internal);
    delete[] m_internal->loaded;
    delete m_internal;
}

bool CLfsFile::open(const char* name, unsigned int dwFlags) {
    return LargeBody::open(*this, *m_internal, name, dwFlags);
}
void CLfsFile::close() {
    LargeBody::closeFile(*m_internal);
}
unsigned char* CLfsFile::load(const char* name) {
    return LargeBody::load(*this, *m_internal, name);
}
void CLfsFile::unload() {
    LargeBody::unload(*this, *m_internal);
}
// Keeps reading until the whole length has arrived or a pass brings nothing, so a short result
// means end of file or an error.
int64_t CLfsFile::read(void* buffer, uint64_t length) {
    return LargeBody::read(*this, *m_internal, buffer, length);
}
int64_t CLfsFile::write(const void* buffer, uint64_t length) {
    return LargeBody::write(*this, *m_internal, buffer, length);
}
void CLfsFile::flush() {
    LargeBody::flush(*m_internal);
}
uint64_t CLfsFile::seek(int64_t offset, unsigned int origin) {
    return LargeBody::seek(*this, *m_internal, offset, origin);
}
uint64_t CLfsFile::getPosition() {
    return m_internal->file != nullptr ? m_internal->position : 0;
}
uint64_t CLfsFile::getLength() {
    return LargeBody::getLength(*this, *m_internal);
}
char* CLfsFile::gets(char* buffer, uint64_t size) {
    return LargeBody::gets(*this, *m_internal, buffer, size);
}
int CLfsFile::puts(const char* text) {
    if (m_internal->file == nullptr) return 0;
    // Passes on the fputs result as it is: success is some non-negative value, not the text's
    // length as in CFile::puts.
    return LargeBody::puts(*m_internal, text);
}
bool CLfsFile::isOpen() {
    return m_internal->file != nullptr;
}
int CLfsFile::writeFd(const void* buffer, unsigned int length) {
    return LargeBody::writeFd(*m_internal, buffer, length);
}
bool CLfsFile::setvbuf(char* buffer, int mode, size_t size) {
    return LargeBody::setvbuf(*m_internal, buffer, mode, size);
}
bool CLfsFile::fallocate(int64_t, int64_t) {
    return LargeBody::notOffered("fallocate");
}
bool CLfsFile::fstat(FileInfo*) {
    return LargeBody::notOffered("fstat");
}
bool CLfsFile::slot18() {
    return false;
}
bool CLfsFile::slot19() {
    return false;
}

// The path operations involve no file position or count, so both classes share CFile's versions,
// including their null checks and choice of file system.
bool CLfsFile::rename(const char* oldPath, const char* newPath) {
    return CFile::rename(oldPath, newPath);
}
bool CLfsFile::remove(const char* path) {
    return CFile::remove(path);
}
bool CLfsFile::makeDirectory(const char* path) {
    return CFile::makeDirectory(path);
}
bool CLfsFile::removeDirectory(const char* path) {
    return CFile::removeDirectory(path);
}
bool CLfsFile::statFS(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    return CFile::statFS(path, freeToCaller, total, totalFree);
}
bool CLfsFile::access(const char* path, int mode) {
    return CFile::access(path, mode);
}
bool CLfsFile::stat(const char* path, FileInfo* info) {
    return CFile::stat(path, info);
}

}  // namespace Infra
}  // namespace General
