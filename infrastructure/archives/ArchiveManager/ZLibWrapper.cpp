/*
 * Reads and writes zip archives through minizip, with file callbacks of its own: a reader that
 * keeps a few blocks in memory and a writer that buffers a new archive. CZLibWrapper is closed,
 * reading or writing; opening or creating closes what was open before, and several calls switch
 * the mode when they need the other one. To read, an entry is made current, its record is read,
 * its data range is compared with those mapped at opening, and its bytes are inflated under size
 * limits and checked by CRC. New data are deflated here and, like entries copied from another
 * archive, go in raw. A written archive is complete only once closing has succeeded, because its
 * central directory is written then. The ranges of the last mapped archive are shared by the whole
 * process under a lock.
 */
#include "ZLibWrapper.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>
#include "ArchiveState.h"
#include "DosTime.h"
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace archives {
namespace {

unzFile R(void* p) { return static_cast<unzFile>(p); }
zipFile W(void* p) { return static_cast<zipFile>(p); }

std::string Native(const std::u16string& p) { return qv::fs::NativePath(p); }

bool FileExists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The archive read through a few blocks of its bytes: the reader seeks
// before each header it reads, which throws a stdio buffer away every time,
// so a walk of the entries cost a read call per header. It walks the central
// directory and the entries' own headers at once: one block for each, and
// two more for the data between.
struct BlockReader {
    // Holds the file's bytes from `start` on. An unused block has no bytes, so no position falls
    // inside it, and its `used` of 0 makes it the first to be filled.
    struct Block {
        uint64_t start = 0;
        std::vector<unsigned char> bytes;
        uint64_t used = 0;  // when last read, for replacing the oldest
    };
    int fd = -1;
    // `pos` is the reader's own position: pread takes an offset and leaves the descriptor's alone,
    // so a seek costs no system call. `clock` goes up with each block lookup and gives `used` its
    // order.
    uint64_t pos = 0, size = 0, clock = 0;
    Block blocks[4];
    Block* last = nullptr;  // the block of the last read: the reader reads headers a few bytes at a time
    bool failed = false;
};
constexpr size_t kReadBlock = 16 * 1024;

voidpf ZCALLBACK BlockOpen(voidpf, const void* filename, int mode) {
    // Accepts plain reading and nothing else; with a null result minizip reports that the file
    // cannot be opened.
    if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    const int fd = open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    // The nothrow form matters because minizip is C code, which an exception must not pass
    // through.
    auto* r = new (std::nothrow) BlockReader;
    if (!r) {
        close(fd);
        return nullptr;
    }
    r->fd = fd;
    // The size is fixed at opening; BlockRead's loop stops there even if the file grows later.
    r->size = static_cast<uint64_t>(st.st_size);
    return r;
}
// The block holding the position, read when none does; null at the end or on failure.
BlockReader::Block* BlockAt(BlockReader* r) {
    // One pass does both jobs: it returns the block that holds the position, or else ends with the
    // one unused for longest, which is then refilled.
    BlockReader::Block* oldest = &r->blocks[0];
    for (auto& b : r->blocks) {
        if (r->pos >= b.start && r->pos < b.start + b.bytes.size()) {
            b.used = ++r->clock;
            return &b;
        }
        if (b.used < oldest->used) oldest = &b;
    }
    oldest->bytes.resize(kReadBlock);
    // A block starts at the wanted position itself, not at a multiple of the block size, so the
    // bytes right after a seek are sure to be in it.
    const ssize_t n = pread(r->fd, oldest->bytes.data(), kReadBlock, static_cast<off_t>(r->pos));
    if (n <= 0) {
        if (n < 0) r->failed = true;
        // An emptied block matches no position, so a failed read cannot leave old bytes under a
        // wrong offset.
        oldest->bytes.clear();
        return nullptr;
    }
    oldest->bytes.resize(static_cast<size_t>(n));
    oldest->start = r->pos;
    oldest->used = ++r->clock;
    return oldest;
}
// Reads in three ways: from the last block if it holds the whole piece, straight from the file for
// large pieces, and otherwise block by block. A count below `size` tells minizip of the end or of
// a failure, which BlockError then tells apart.
uLong ZCALLBACK BlockRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* r = static_cast<BlockReader*>(stream);
    auto* out = static_cast<unsigned char*>(buf);
    // `last` may have been refilled or emptied since it was set, so its range is checked here each
    // time instead of being trusted.
    if (BlockReader::Block* b = r->last; b && r->pos >= b->start && r->pos + size <= b->start + b->bytes.size()) {
        memcpy(out, b->bytes.data() + (r->pos - b->start), size);
        r->pos += size;
        return size;
    }
    uLong done = 0;
    while (done < size && r->pos < r->size) {
        // With 40000 bytes wanted, pread is asked for all of them at once. If it brought just
        // 30000, the remaining 10000 are below the 16384 of a block and come through the block
        // path.
        if (size - done >= kReadBlock) {
            // A large read goes straight to the caller's buffer.
            const ssize_t n = pread(r->fd, out + done, size - done, static_cast<off_t>(r->pos));
            if (n <= 0) {
                if (n < 0) r->failed = true;
                break;
            }
            done += static_cast<uLong>(n);
            r->pos += static_cast<uint64_t>(n);
            continue;
        }
        BlockReader::Block* b = BlockAt(r);
        if (!b) break;
        r->last = b;
        const size_t at = static_cast<size_t>(r->pos - b->start);
        // Takes what the block still holds; a piece that crosses its end goes round the loop again
        // with the next block.
        const size_t n = std::min<size_t>(size - done, b->bytes.size() - at);
        memcpy(out + done, b->bytes.data() + at, n);
        done += static_cast<uLong>(n);
        r->pos += n;
    }
    return done;
}
uLong ZCALLBACK BlockWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK BlockTell(voidpf, voidpf stream) { return static_cast<BlockReader*>(stream)->pos; }
// Only moves the position. A place beyond the end is accepted, and the next read there returns 0.
long ZCALLBACK BlockSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* r = static_cast<BlockReader*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = r->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = r->size; break;
    default: return -1;
    }
    r->pos = base + offset;
    return 0;
}
// The reader is freed whatever close returns, so the stream must not be used after this call.
int ZCALLBACK BlockClose(voidpf, voidpf stream) {
    auto* r = static_cast<BlockReader*>(stream);
    const int rc = close(r->fd);
    delete r;
    return rc;
}
int ZCALLBACK BlockError(voidpf, voidpf stream) { return static_cast<BlockReader*>(stream)->failed ? 1 : 0; }

zlib_filefunc64_def* BlockFunctions() {
    // The members are set by position, in minizip's order: open, read, write, tell, seek, close,
    // error, opaque. A new callback must keep to it.
    static zlib_filefunc64_def f{BlockOpen, BlockRead, BlockWrite, BlockTell, BlockSeek, BlockClose, BlockError, nullptr};
    return &f;
}

// A new archive written through a buffer of its bytes: the writer seeks
// back to each entry's header to complete it, which made the stdio buffer
// go to the file twice per entry. Writes land in the buffer, a seek inside
// it only moves there, and the buffer goes to the file when it is full, on
// a seek outside it and at the end; the file's bytes are the same.
struct BufferedWriter {
    // The buffer stands for the file's bytes from `start` to `start + buf.size()`, while `pos` may
    // lie anywhere. `size` is the furthest position written, buffered bytes included.
    int fd = -1;
    uint64_t pos = 0, size = 0, start = 0;  // start: the file offset of buf[0]
    std::vector<unsigned char> buf;
    bool failed = false;
};
constexpr size_t kWriteBlock = 1 << 20;

// Writes the buffer out at its offset and moves `start` behind it, so 100 bytes buffered at 500
// leave `start` at 600 and the buffer empty. On failure `start` and the buffer stay as they are,
// and `failed` makes WriterError report it from then on.
bool FlushWriter(BufferedWriter* w) {
    size_t done = 0;
    while (done < w->buf.size()) {
        const ssize_t n = pwrite(w->fd, w->buf.data() + done, w->buf.size() - done, static_cast<off_t>(w->start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w->failed = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    w->start += w->buf.size();
    w->buf.clear();
    return true;
}
voidpf ZCALLBACK WriterOpen(voidpf, const void* filename, int mode) {
    // Serves new files alone. Adding to an existing archive, in SwitchMode, therefore goes through
    // minizip's default file functions.
    if (!filename || !(mode & ZLIB_FILEFUNC_MODE_CREATE)) return nullptr;
    // Opened for reading as well, since WriterRead reads back through the same descriptor.
    const int fd = open(static_cast<const char*>(filename), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    auto* w = new (std::nothrow) BufferedWriter;
    if (!w) {
        close(fd);
        return nullptr;
    }
    w->fd = fd;
    return w;
}
uLong ZCALLBACK WriterWrite(voidpf, voidpf stream, const void* data, uLong n) {
    auto* w = static_cast<BufferedWriter*>(stream);
    // A position right behind the buffer still counts as inside, since that is plain appending.
    // Anywhere else would leave a gap or lie before the buffer, so it is written out and a new one
    // begins at the position.
    if (w->pos < w->start || w->pos > w->start + w->buf.size()) {
        if (!FlushWriter(w)) return 0;
        w->start = w->pos;
    }
    // Example: 100 buffered bytes with `start` 0, `pos` 90 and 30 new bytes. `at` is 90, the first
    // 10 go over what is there, and the other 20 are appended, which makes 120.
    const size_t at = static_cast<size_t>(w->pos - w->start);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Over what is there (a header completed), then behind it.
    const size_t over = std::min<size_t>(n, w->buf.size() - at);
    if (over) memcpy(w->buf.data() + at, bytes, over);
    w->buf.insert(w->buf.end(), bytes + over, bytes + n);
    w->pos += n;
    w->size = std::max(w->size, w->pos);
    // The limit is looked at after the bytes are in, so the buffer may pass it by one write.
    if (w->buf.size() >= kWriteBlock && !FlushWriter(w)) return 0;
    return n;
}
uLong ZCALLBACK WriterRead(voidpf, voidpf stream, void* data, uLong n) {
    auto* w = static_cast<BufferedWriter*>(stream);
    // The wanted bytes may still be in the buffer, where pread would not see them, so it is
    // written out first.
    if (!FlushWriter(w)) return 0;
    const ssize_t got = pread(w->fd, data, n, static_cast<off_t>(w->pos));
    if (got <= 0) return 0;
    w->pos += static_cast<uint64_t>(got);
    return static_cast<uLong>(got);
}
ZPOS64_T ZCALLBACK WriterTell(voidpf, voidpf stream) { return static_cast<BufferedWriter*>(stream)->pos; }
// No data move here. That is what makes going back to an entry's header cheap: the next write
// decides whether the place is still in the buffer.
long ZCALLBACK WriterSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* w = static_cast<BufferedWriter*>(stream);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: w->pos = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: w->pos += offset; break;
    // The end is taken from `size`, not from the file, which may lack the bytes still buffered.
    case ZLIB_FILEFUNC_SEEK_END: w->pos = w->size + offset; break;
    default: return -1;
    }
    return 0;
}
int ZCALLBACK WriterClose(voidpf, voidpf stream) {
    auto* w = static_cast<BufferedWriter*>(stream);
    const bool flushed = FlushWriter(w);
    const int rc = close(w->fd);
    delete w;
    // The last bytes may reach the file only in this call, so a failed flush has to show in the
    // result; zipClose passes it on, and CloseArchive returns false.
    return flushed && rc == 0 ? 0 : -1;
}
int ZCALLBACK WriterError(voidpf, voidpf stream) { return static_cast<BufferedWriter*>(stream)->failed ? 1 : 0; }

zlib_filefunc64_def* WriterFunctions() {
    static zlib_filefunc64_def f{WriterOpen, WriterRead, WriterWrite, WriterTell, WriterSeek, WriterClose, WriterError, nullptr};
    return &f;
}

// A file's identity: the same values mean the same bytes (every write
// changes the change time, a replacement the inode).
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
    bool operator==(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

bool IdentityOf(const std::string& p, FileIdentity& id) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

// The data ranges of the archive last mapped in the process: every read of an
// entry opens the archive again, and mapping walks all its entries' headers.
struct MappedRanges {
    // `lock` guards the other three members, which belong together: `ranges` holds good for the
    // file at `path` just as long as its identity is still `id`.
    std::mutex lock;
    std::string path;
    FileIdentity id;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};
MappedRanges& LastMapped() {
    // Created at first use and not destroyed at exit, so an archive opened from the destructor of
    // a static object still finds it.
    static MappedRanges* m = new MappedRanges;
    return *m;
}

bool IsFolder(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The record of the current entry, name and comment included.
bool ReadInfo(unzFile uf, EntryInfo& info) {
    unz_file_info64 fi;
    // Most names and comments fit the first buffers: one read of the record, no allocation.
    char shortName[512], shortComment[128];
    if (unzGetCurrentFileInfo64(uf, &fi, shortName, sizeof shortName, nullptr, 0, shortComment, sizeof shortComment) != UNZ_OK)
        return false;
    // minizip reports the full lengths even when a buffer was too short. A name of 511 bytes fits
    // with its closing zero; one of 512 makes both texts be read again into buffers of the right
    // size.
    if (fi.size_filename >= sizeof shortName || fi.size_file_comment >= sizeof shortComment) {
        std::vector<char> name(fi.size_filename + 1, 0), comment(fi.size_file_comment + 1, 0);
        if (unzGetCurrentFileInfo64(uf, &fi, name.data(), static_cast<uLong>(name.size()), nullptr, 0, comment.data(),
                                    static_cast<uLong>(comment.size())) != UNZ_OK)
            return false;
        info.name.assign(name.data(), fi.size_filename);
        info.comment.assign(comment.data(), fi.size_file_comment);
    } else {
        // Assigned by length, not up to the first zero byte, so a name with a zero inside is kept
        // whole and IsSafeEntryName can refuse it.
        info.name.assign(shortName, fi.size_filename);
        info.comment.assign(shortComment, fi.size_file_comment);
    }
    info.versionMadeBy = static_cast<uint32_t>(fi.version);
    info.dosDate = static_cast<uint32_t>(fi.dosDate);
    info.crc = static_cast<uint32_t>(fi.crc);
    info.method = static_cast<uint32_t>(fi.compression_method);
    info.compressedSize = fi.compressed_size;
    info.uncompressedSize = fi.uncompressed_size;
    return true;
}

// The entry record minizip writes: the date as given (a DOS value of 0 is
// kept as 0), no attributes.
zip_fileinfo FileInfoFor(uint32_t dosDate) {
    zip_fileinfo zi;
    // Clearing the whole record is what makes the internal and external attributes 0.
    std::memset(&zi, 0, sizeof zi);
    zi.dosDate = dosDate;
    // minizip packs tmz_date when dosDate is 0; this month packs to 0 too.
    if (dosDate == 0) zi.tmz_date.tm_mon = UINT_MAX;
    return zi;
}

// minizip takes the length as an unsigned int, so the data go in pieces of at most 1 GiB: 2.5 GiB
// take three calls. The entry must have been started already.
bool WriteData(zipFile zf, ByteView bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (zipWriteInFileInZip(zf, bytes.data() + done, n) != ZIP_OK) return false;
        done += n;
    }
    return true;
}

// Raw deflate at the default level, as minizip makes it.
bool Deflate(ByteView in, Bytes& out) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits leave out zlib's own header and checksum, which do not belong in a zip
    // entry.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
    size_t done = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        // zlib counts available input in 32 bits, so the input is given in pieces of up to 1 GiB.
        size_t chunk = std::min<size_t>(in.size() - done, 1u << 30);
        zs.next_in = const_cast<Bytef*>(in.data() + done);
        zs.avail_in = static_cast<uInt>(chunk);
        // Keeps at least 64 KiB of room. Without free output space deflate could make no progress
        // and would return an error code, which ends the loop.
        if (out.size() - zs.total_out < (1u << 16)) out.resize(out.size() + (1u << 16));
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - zs.total_out, 1u << 30));
        // Z_FINISH goes with the piece that reaches the end of the input. While output remains,
        // deflate answers Z_OK and the loop runs again; Z_STREAM_END ends it and is the one result
        // that counts as success.
        bool last = done + chunk == in.size();
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        // What deflate left unread in avail_in is offered again in the next round.
        done += chunk - zs.avail_in;
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

// Makes every missing folder above the file path; stops at a part that
// exists as something else.
void MakeFoldersFor(const std::string& file) {
    // Begins at 1 so that a leading "/" is no folder to make, and takes just the parts that end
    // before a "/": for "/a/b/c.txt" these are "/a" and "/a/b". Nothing is reported when it stops
    // early; the caller notices when it cannot create the file.
    for (size_t i = 1; i < file.size(); ++i) {
        if (file[i] != '/') continue;
        std::string part = file.substr(0, i);
        if (part.empty() || part.back() == '/') continue;
        struct stat st;
        if (stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return;
            continue;
        }
        if (mkdir(part.c_str(), 0755) != 0) return;
    }
}

}  // namespace

// Refuses names that could lead out of a folder they are joined to: an empty name, a leading
// separator, a colon in second place as in "C:x", a zero byte, and ".." as a whole part. "a\..\b"
// is refused, while "a..b" is accepted.
bool IsSafeEntryName(std::string_view name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        // The last part has no separator behind it and ends with the name.
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The form in which this code stores and looks up names; letter case is kept.
std::string BackslashName(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// Compares with "/" and "\" taken as equal and case folded, so "a/B.txt" matches "A\b.txt". Names
// of different length cannot match, as each byte stands for itself.
bool SameEntryName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '/' ? '\\' : a[i], y = b[i] == '/' ? '\\' : b[i];
        if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y))) return false;
    }
    return true;
}

// Items 0 to 4 are version, DOS date, CRC, compressed size and uncompressed size, given as VT_UI4;
// item 5 is the comment, given as a string that the caller must free. The compression method
// cannot be asked for.
bool InfoItem(const EntryInfo& info, unsigned item, VARIANT* value) {
    if (!value || item > 5) return false;
    // Frees what the variant held before, so the caller must pass one that has been initialised.
    VariantClear(value);
    if (item == 5) {
        std::u16string c = qv::ToUtf16(info.comment);
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocStringLen(c.data(), static_cast<UINT>(c.size()));
        return value->bstrVal != nullptr;
    }
    uint64_t v = item == 0 ? info.versionMadeBy : item == 1 ? info.dosDate : item == 2 ? info.crc
               : item == 3 ? info.compressedSize : info.uncompressedSize;
    value->vt = VT_UI4;
    value->ulVal = static_cast<ULONG>(v);
    return true;
}

// The result of closing is lost here. Whoever writes an archive and must know that it is complete
// calls CloseArchive first, as Rebuild does.
CZLibWrapper::~CZLibWrapper() { CloseArchive(); }

// Keeps the reason in error_ and returns false, so a failing call can end in `return Fail(...)` or
// `ok || Fail(...)`. A later failure replaces the text.
bool CZLibWrapper::Fail(std::string why) {
    error_ = std::move(why);
    return false;
}

// An existing file at the path is cut to nothing at once, because the writer opens it with
// O_TRUNC.
bool CZLibWrapper::NewArchive(const std::u16string& path) {
    CloseArchive();
    zipFile zf = zipOpen2_64(Native(path).c_str(), APPEND_STATUS_CREATE, nullptr, WriterFunctions());
    if (!zf) {
        QV_LOG(1, "CZLibWrapper::Cannot create new archive %s", qv::ToUtf8(path).c_str());
        return Fail("cannot create the archive file");
    }
    writer_ = zf;
    path_ = path;
    mode_ = kWriting;
    return true;
}

// With mapData the data ranges of the entries are also loaded, from the process-wide copy if the
// file is unchanged, or else by walking the archive. Without it ranges_ stays empty and SharesData
// answers false for each entry.
bool CZLibWrapper::OpenArchive(const std::u16string& path, bool mapData) {
    CloseArchive();
    std::string native = Native(path);
    if (!FileExists(native)) {
        QV_LOG(1, "CZLibWrapper::Cannot find archive %s", qv::ToUtf8(path).c_str());
        return Fail("no archive file at the path");
    }
    FileIdentity before, after;
    const bool known = IdentityOf(native, before);
    unzFile uf = unzOpen2_64(native.c_str(), BlockFunctions());
    if (!uf) {
        QV_LOG(1, "CZLibWrapper::Cannot open archive %s", qv::ToUtf8(path).c_str());
        return Fail("the file is not a readable zip archive");
    }
    reader_ = uf;
    path_ = path;
    mode_ = kReading;
    // The count of extracted bytes starts again with each opening, and the limit is read from the
    // settings at the same time, so a changed setting takes effect at the next opening.
    extracted_ = 0;
    extractLimit_ = MaxExtractBytes();
    if (!mapData) return true;
    // The file opened is the one stated only when nothing changed around the opening.
    const bool same = known && IdentityOf(native, after) && before == after;
    MappedRanges& last = LastMapped();
    if (same) {
        std::lock_guard<std::mutex> hold(last.lock);
        if (last.path == native && last.id == before) {
            ranges_ = last.ranges;
            return true;
        }
    }
    // Done without the lock, since walking a large archive takes time. Two threads may thus map
    // the same file at once; both get the right ranges and the later one stores its own.
    MapData();
    if (same) {
        std::lock_guard<std::mutex> hold(last.lock);
        last.path = native;
        last.id = before;
        last.ranges = ranges_;
    }
    return true;
}

uint64_t CZLibWrapper::MaxExtractBytes() {
    // A missing setting, one of another type and a value of 0 all lead to the default.
    DWORD mb = 0, cb = sizeof mb;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, u"MaxExtractMB", RRF_RT_REG_DWORD, nullptr, &mb, &cb) != ERROR_SUCCESS || mb == 0)
        mb = kDefaultMaxExtractMB;
    // Widened before the shift: 4096 MB give 4294967296 bytes, which would be 0 in 32 bits.
    return uint64_t(mb) << 20;
}

// Notes where each entry's compressed bytes lie, as start and end with the end not included.
// Entries without stored bytes are passed over, as they have nothing to share.
void CZLibWrapper::MapData() {
    ranges_.clear();
    unzFile uf = R(reader_);
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 fi;
        int method = 0, level = 0;
        // An entry that does not open cannot be extracted either.
        if (unzGetCurrentFileInfo64(uf, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK || fi.compressed_size == 0 ||
            unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
            continue;
        // The position is known only while the entry is open, because minizip must first read the
        // entry's own header to find where the data begin. Opening raw is enough for that.
        uint64_t start = unzGetCurrentFileZStreamPos64(uf);
        unzCloseCurrentFile(uf);
        ranges_.emplace_back(start, start + fi.compressed_size);
    }
    // SharesData relies on this order to stop early.
    std::sort(ranges_.begin(), ranges_.end());
    // The walk moved the current entry, so it is put back to the first.
    unzGoToFirstFile(uf);
}

// Example: with ranges 40-100 and 90-150, asking for start 40 and size 60 gives the end 100; both
// ranges overlap it, the count is 2 and the answer true. If the second were 100-150 the loop would
// stop at it, as touching is not overlapping, and the count would be 1.
bool CZLibWrapper::SharesData(uint64_t start, uint64_t size) const {
    if (size == 0) return false;
    const uint64_t end = start + size;
    int overlapping = 0;
    for (const auto& [s, e] : ranges_) {
        if (s >= end) break;
        if (e > start) ++overlapping;
    }
    // The entry's own range is one of them.
    return overlapping > 1;
}

// Closing what is already closed succeeds. For a new archive this step writes the central
// directory, so true is the sign that the file can be read.
bool CZLibWrapper::CloseArchive() {
    bool ok = true;
    if (mode_ == kReading && reader_) ok = unzClose(R(reader_)) == UNZ_OK;
    if (mode_ == kWriting && writer_) ok = zipClose(W(writer_), nullptr) == ZIP_OK;
    // The handles are dropped after a failure as well: minizip has freed them, and a second close
    // would use freed memory.
    reader_ = writer_ = nullptr;
    mode_ = kClosed;
    ranges_.clear();
    if (!ok) Fail("the archive could not be completed");
    return ok;
}

// Changes between reading and writing by closing the archive and opening the same path again, so
// the current entry is lost. It returns false for a closed archive and also for one already in the
// wanted mode, so callers look at mode_ first.
bool CZLibWrapper::SwitchMode(int target) {
    if (mode_ == kClosed || mode_ == target) return false;
    if ((mode_ == kReading && !reader_) || (mode_ == kWriting && !writer_)) return false;
    std::u16string path = path_;
    if (target == kClosed) return CloseArchive();
    if (target == kReading) {
        if (!CloseArchive()) return false;
        return OpenArchive(path);
    }
    if (target == kWriting) {
        // Entries just written can be found only through the central directory, and adding needs
        // an archive that was closed properly, so a failed close ends the change of mode.
        if (!CloseArchive()) return false;
        zipFile zf = zipOpen64(Native(path).c_str(), APPEND_STATUS_ADDINZIP);
        if (!zf) return Fail("the archive cannot be opened for adding");
        writer_ = zf;
        path_ = path;
        mode_ = kWriting;
        return true;
    }
    return false;
}

// On an archive being written this completes the file and opens it for reading. With a null `name`
// it only moves, which saves reading the record.
bool CZLibWrapper::GoToFirstFile(std::string* name) {
    if (mode_ != kReading && !SwitchMode(kReading)) return Fail("no archive open");
    if (unzGoToFirstFile(R(reader_)) != UNZ_OK) return Fail("the archive has no entries");
    if (!name) return true;
    EntryInfo info;
    if (!ReadInfo(R(reader_), info)) return Fail("the entry's record cannot be read");
    *name = info.name;
    return true;
}

bool CZLibWrapper::GoToNextFile(std::string* name) {
    // Does not change the mode as GoToFirstFile does: opening again would put the walk back at its
    // beginning.
    if (mode_ != kReading) return Fail("the archive is not open for reading");
    // The end of the list and a damaged record both give false, so a caller that must see all
    // entries compares the number it got, as ListWritten does.
    if (unzGoToNextFile(R(reader_)) != UNZ_OK) return Fail("no further entry");
    if (!name) return true;
    EntryInfo info;
    if (!ReadInfo(R(reader_), info)) return Fail("the entry's record cannot be read");
    *name = info.name;
    return true;
}

bool CZLibWrapper::CurrentInfo(EntryInfo& info) {
    if (mode_ != kReading) return Fail("the archive is not open for reading");
    return ReadInfo(R(reader_), info) || Fail("the entry's record cannot be read");
}

// Gives -1 when there is no count: the archive is closed, cannot be read or fails to answer. On an
// archive being written it switches to reading first.
long CZLibWrapper::EntryCount() {
    if (mode_ == kClosed) return -1;
    if (mode_ != kReading && !SwitchMode(kReading)) return -1;
    unz_global_info64 gi;
    if (unzGetGlobalInfo64(R(reader_), &gi) != UNZ_OK) return -1;
    return static_cast<long>(gi.number_entry);
}

// Adds an entry from uncompressed bytes. An entry needs data, so an empty view is refused before
// anything is written and the archive can still take others.
bool CZLibWrapper::AddStream(std::string_view name, ByteView bytes, uint32_t dosDate, std::string_view comment) {
    QV_LOG(5, "CZLibWrapper::AddStream - Enter | SaveAsFileName=%s | DataSize=%d | Modified=%d", std::string(name).c_str(),
           static_cast<int>(bytes.size()), static_cast<int>(dosDate));
    if (mode_ != kWriting && !SwitchMode(kWriting)) return Fail("the archive cannot be opened for writing");
    if (bytes.empty()) return Fail("an entry needs data");
    // Deflated here and added raw: minizip would mark text it guesses in
    // the entry's internal attributes, which stay 0.
    EntryInfo info;
    info.name = std::string(name);
    info.comment = std::string(comment);
    info.dosDate = dosDate;
    // CRC and size are those of the bytes before compression; minizip cannot work them out itself
    // when an entry is added raw.
    info.crc = qv::crypto::Crc32(bytes);
    info.method = Z_DEFLATED;
    info.uncompressedSize = bytes.size();
    Bytes stored;
    if (!Deflate(bytes, stored)) return Fail("the entry's data cannot be compressed");
    info.compressedSize = stored.size();
    return AddRaw(info, stored);
}

// Writes bytes that are already in the form `info.method` names, so entries move between archives
// without being inflated. Nothing here compares them with `info`: its CRC, sizes and method must
// be right, or the entry cannot be read later.
bool CZLibWrapper::AddRaw(const EntryInfo& info, ByteView stored) {
    if (mode_ != kWriting && !SwitchMode(kWriting)) return Fail("the archive cannot be opened for writing");
    zip_fileinfo zi = FileInfoFor(info.dosDate);
    // 0xFFFFFFFF in a 32-bit size field says that the real size is in the zip64 record, so this
    // value itself already needs the longer form.
    int zip64 = info.uncompressedSize >= 0xFFFFFFFFu || info.compressedSize >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip2_64(W(writer_), info.name.c_str(), &zi, nullptr, 0, nullptr, 0,
                                info.comment.empty() ? nullptr : info.comment.c_str(), static_cast<int>(info.method),
                                Z_DEFAULT_COMPRESSION, 1, zip64) != ZIP_OK)
        return Fail("the entry cannot be started");
    bool ok = WriteData(W(writer_), stored);
    // The entry is closed even after a failed write, so that the writer is not left inside it;
    // `ok` stands last so that the call is made in any case.
    ok = zipCloseFileInZipRaw64(W(writer_), info.uncompressedSize, info.crc) == ZIP_OK && ok;
    return ok || Fail("the entry cannot be written");
}

bool CZLibWrapper::AddFile(const std::string& sourcePath, std::string_view name, std::string_view comment) {
    std::string src = qv::fs::NativePath(sourcePath);
    int fd = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        QV_LOG(1, "CZLibWrapper::AddFile-Cannot open file for reading %s", sourcePath.c_str());
        return Fail("the file cannot be opened");
    }
    Bytes data;
    // A file above the limit is not read at all and ends in the same error as a failed read.
    bool ok = static_cast<uint64_t>(st.st_size) <= kMaxEntrySize;
    if (ok) {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < data.size()) {
            ssize_t n = read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 before the expected size means that the file shrank meanwhile; no entry
            // is made from part of it.
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (!ok) {
        QV_LOG(1, "CZLibWrapper::AddFile-Cannot read file %s", sourcePath.c_str());
        return Fail("the file cannot be read");
    }
    // The date comes from the descriptor that was read. An empty file gets this far and is refused
    // by AddStream.
    return AddStream(name, data, DosFromTime(st.st_mtime), comment);
}

// Makes the named entry the current one, which the reading calls after it depend on. `what` serves
// the log lines alone.
bool CZLibWrapper::Locate(std::string_view name, const char* what) {
    if (mode_ != kReading && !SwitchMode(kReading)) {
        QV_LOG(1, "CZLibWrapper::%s-Cannot switch zip mode", what);
        return Fail("no archive open for reading");
    }
    std::string n = BackslashName(name);
    // Archives made here store "\", those of the usual zip tools "/": either matches.
    if (unzLocateFile(R(reader_), n.c_str(), 2) == UNZ_OK) return true;
    // The slower second search compares each stored name with "/" and "\" taken as equal, so
    // "a\b.txt" finds a stored "a/b.txt". Names of 1024 bytes and more do not fit the buffer and
    // are passed over.
    for (int at = unzGoToFirstFile(R(reader_)); at == UNZ_OK; at = unzGoToNextFile(R(reader_))) {
        char stored[1024];
        unz_file_info64 fi;
        if (unzGetCurrentFileInfo64(R(reader_), &fi, stored, sizeof stored, nullptr, 0, nullptr, 0) == UNZ_OK &&
            fi.size_filename < sizeof stored && SameEntryName(std::string_view(stored, fi.size_filename), n))
            return true;
    }
    QV_LOG(2, "CZLibWrapper::%s-Cannot find file in archive %s", what, n.c_str());
    return Fail("no such entry");
}

// Leaves the entry current on success. The name matches without regard to case, so info.name may
// differ from `name` in case and separators.
bool CZLibWrapper::GetEntryInfo(std::string_view name, EntryInfo& info) {
    if (!Locate(name, "GetModifiedDate")) return false;
    if (!ReadInfo(R(reader_), info)) {
        QV_LOG(2, "CZLibWrapper::GetModifiedDate-Cannot retrieve file info from archive %s", std::string(name).c_str());
        return Fail("the entry's record cannot be read");
    }
    return true;
}

bool CZLibWrapper::GetFileInfoItem(std::string_view name, unsigned item, VARIANT* value) {
    if (!value || item > 5) return Fail("no such item");
    EntryInfo info;
    if (!GetEntryInfo(name, info)) return false;
    // The item and the pointer were checked above, so all that can still fail is allocating the
    // comment's string.
    return InfoItem(info, item, value) || Fail("out of memory");
}

// Reads the current entry, which the caller must have opened, to its end and closes it. `size` is
// the size the record declares: the buffer is made for it, and data that end sooner are an error.
// After a failure `out` holds no partial data from the read.
bool CZLibWrapper::ReadCurrent(uint64_t size, Bytes& out) {
    if (size > kMaxEntrySize)
        return Fail("the entry expands to " + std::to_string(size) + " bytes, above the limit of " +
                    std::to_string(kMaxEntrySize) + " bytes");
    // The limit covers all extractions since opening and uses the declared size, before any
    // inflating: with 1024 MB allowed and 1000 used, an entry of 30 MB is refused. The bytes count
    // even if reading them then fails.
    if (extracted_ + size > extractLimit_) {
        unzCloseCurrentFile(R(reader_));
        return Fail("the archive's entries expand to more than the " + std::to_string(extractLimit_ >> 20) +
                    " MB that one opening of an archive may extract (setting MaxExtractMB)");
    }
    extracted_ += size;
    out.assign(static_cast<size_t>(size), 0);
    size_t done = 0;
    bool ok = true;
    while (done < out.size()) {
        // minizip returns the count as an int, and pieces of 16 MiB stay well inside its range.
        unsigned want = static_cast<unsigned>(std::min<size_t>(out.size() - done, 1u << 24));
        int n = unzReadCurrentFile(R(reader_), out.data() + done, want);
        if (n <= 0) {
            ok = Fail(n < 0 ? "the entry's data are damaged" : "the entry's data end before its declared size");
            break;
        }
        done += static_cast<size_t>(n);
    }
    // minizip compares the CRC when a fully read entry is closed, so damage may show up only here.
    // The result is used just when reading went well, which keeps the first reason in error_.
    int closed = unzCloseCurrentFile(R(reader_));
    if (ok && closed == UNZ_CRCERROR) ok = Fail("the entry's data do not match its CRC-32");
    else if (ok && closed != UNZ_OK) ok = Fail("the entry's data are damaged");
    if (!ok) out.clear();
    return ok;
}

bool CZLibWrapper::ExtractToBuffer(std::string_view name, Bytes& out) {
    if (!Locate(name, "ExtractFile")) return false;
    EntryInfo info;
    if (!ReadInfo(R(reader_), info)) {
        QV_LOG(1, "CZLibWrapper::ExtractFile-Cannot retrieve file info from archive %s", std::string(name).c_str());
        return Fail("the entry's record cannot be read");
    }
    // An entry without data is an error here, while CurrentDigest accepts one.
    if (info.uncompressedSize == 0) {
        QV_LOG(1, "CZLibWrapper::ExtractFile-Cannot read file in archive %s", std::string(name).c_str());
        return Fail("the entry is empty");
    }
    return ReadCurrentData(info, out);
}

// Inflates the current entry; `info` must be its record. The overlap check comes after opening,
// because the start of the data is not known before, and ahead of ReadCurrent, so nothing is
// inflated for an entry that is refused.
bool CZLibWrapper::ReadCurrentData(const EntryInfo& info, Bytes& out) {
    if (unzOpenCurrentFile(R(reader_)) != UNZ_OK) {
        QV_LOG(1, "CZLibWrapper::ExtractFile-Cannot open file in archive %s", info.name.c_str());
        return Fail("the entry cannot be opened (damaged or an unknown method)");
    }
    if (SharesData(unzGetCurrentFileZStreamPos64(R(reader_)), info.compressedSize)) {
        unzCloseCurrentFile(R(reader_));
        QV_LOG(1, "CZLibWrapper::ExtractFile-Entry %s shares its data with another entry", info.name.c_str());
        return Fail("the entry's data overlap another entry's");
    }
    if (!ReadCurrent(info.uncompressedSize, out)) {
        QV_LOG(1, "CZLibWrapper::ExtractFile-Cannot read file in archive %s: %s", info.name.c_str(), error_.c_str());
        return false;
    }
    return true;
}

// The digest is of the inflated bytes, so it does not depend on how they were compressed. For an
// empty entry nothing is opened and the digest is that of no bytes.
bool CZLibWrapper::CurrentDigest(qv::crypto::Sha256Digest& digest) {
    EntryInfo info;
    if (!CurrentInfo(info)) return false;
    Bytes data;
    if (info.uncompressedSize != 0 && !ReadCurrentData(info, data)) return false;
    digest = qv::crypto::Sha256Of(data);
    return true;
}

bool CZLibWrapper::ReadRaw(std::string_view name, EntryInfo& info, Bytes& stored) {
    if (!Locate(name, "ExtractFile")) return false;
    return ReadCurrentRaw(info, stored);
}

bool CZLibWrapper::ReadCurrentRaw(EntryInfo& info, Bytes& stored) {
    if (mode_ != kReading) return Fail("the archive is not open for reading");
    if (!ReadInfo(R(reader_), info)) return Fail("the entry's record cannot be read");
    return ReadCurrentStored(info, stored);
}

// Reads the compressed bytes as they are, for AddRaw in another archive. `info` must be the record
// of the current entry, as its compressed size sets how much is read. The CRC is not checked,
// since it is that of the inflated data.
bool CZLibWrapper::ReadCurrentStored(const EntryInfo& info, Bytes& stored) {
    if (mode_ != kReading) return Fail("the archive is not open for reading");
    if (info.compressedSize > kMaxEntrySize) return Fail("the entry is above the size limit");
    int method = 0, level = 0;
    // The last argument asks for raw reading: the bytes come without inflating, and a method that
    // minizip cannot inflate is no obstacle.
    if (unzOpenCurrentFile2(R(reader_), &method, &level, 1) != UNZ_OK) return Fail("the entry cannot be opened");
    stored.assign(static_cast<size_t>(info.compressedSize), 0);
    size_t done = 0;
    bool ok = true;
    while (done < stored.size()) {
        unsigned want = static_cast<unsigned>(std::min<size_t>(stored.size() - done, 1u << 24));
        int n = unzReadCurrentFile(R(reader_), stored.data() + done, want);
        if (n <= 0) {
            ok = Fail("the entry's stored data are short");
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = unzCloseCurrentFile(R(reader_)) == UNZ_OK && ok;
    if (!ok) stored.clear();
    return ok || Fail("the entry's stored data cannot be read");
}

// An empty destination or an existing folder gets the entry's own name added; anything else is the
// name of the file to write. With the folder "out", the entry "a\b.txt" goes to "out\a\b.txt"; if
// there is no such folder, "out" becomes the file.
bool CZLibWrapper::ExtractFile(std::string_view name, const std::u16string& destination) {
    EntryInfo info;
    if (!GetEntryInfo(name, info)) return false;
    // The file system here tells case apart: the entry's stored name decides.
    std::string entry = BackslashName(info.name);
    std::string dest = qv::ToUtf8(destination);
    for (char& c : dest)
        if (c == '/') c = '\\';
    // Without this, joining the folder and the entry's name would double the separator.
    if (!dest.empty() && dest.back() == '\\') dest.pop_back();
    bool underFolder = dest.empty() || IsFolder(qv::fs::NativePath(dest));
    if (underFolder) {
        // The entry's own name decides the file: it must stay below the folder.
        if (!IsSafeEntryName(entry)) {
            QV_LOG(1, "CZLibWrapper::ExtractFile-Cannot extract file %s: the name leaves the folder", entry.c_str());
            return Fail("the entry's name leaves the extraction folder");
        }
        dest = dest.empty() ? entry : dest + "\\" + entry;
    }
    std::string native = qv::fs::NativePath(dest);
    // Comes before the check for an empty entry, so the folders are made in that case too, though
    // no file is.
    MakeFoldersFor(native);
    if (info.uncompressedSize == 0) return Fail("the entry is empty");
    Bytes data;
    // The whole entry is inflated and its CRC checked before the file is opened with O_TRUNC, so a
    // damaged entry leaves an existing file as it was.
    if (!ExtractToBuffer(entry, data)) return false;
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        QV_LOG(1, "CZLibWrapper::ExtractFile-Cannot create new file to extract to: %S GetLastError=%d",
               qv::ToUtf16(dest).c_str(), errno);
        return Fail("the file cannot be created");
    }
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        QV_LOG(1, "CZLibWrapper::ExtractFile-Cannot write file %S", qv::ToUtf16(dest).c_str());
        return Fail("the file cannot be written");
    }
    time_t t = TimeFromDos(info.dosDate);
    // The first value is the access time, the second the time of the last change; both get the
    // entry's date. The file's content is complete by now, and the result of setting the times
    // does not affect that of the call.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, native.c_str(), times, 0);
    return true;
}

}  // namespace archives
