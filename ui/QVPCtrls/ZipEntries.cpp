/*
 * Reads zip archives through minizip in two ways. ZipEntries holds one open archive: Open connects
 * minizip to a Stream, Find selects an entry, and ExtractTo copies the selected entry to a file.
 * ZipDirectory answers lookups from memory: Current compares the file's identity with a kept list
 * and, when that does not match, walks the archive with a temporary ZipEntries. The kept list is
 * shared by all threads under one mutex, while a ZipEntries has no lock of its own.
 */
#include "ZipEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unzip.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

namespace browser {

// The archive file as minizip reads it: through one block kept in memory,
// so walking the directory takes a few large reads rather than a seek and
// a read per header.
struct ZipEntries::Stream {
    static constexpr size_t kBlock = 1 << 16;
    int fd = -1;
    // pos is where minizip reads next; blockAt is the file offset of the block's first byte, and
    // blockLen says how many of its bytes are valid.
    uint64_t size = 0, pos = 0, blockAt = 0;
    size_t blockLen = 0;
    // Once set, it stays set for the stream's life, and minizip learns of it through Error.
    bool failed = false;
    std::vector<char> block;

    ~Stream() {
        if (fd >= 0) ::close(fd);
    }
    // Repeats short and interrupted reads, so got falls below n only at the end of the file or on
    // an error.
    bool PreadAll(char* out, size_t n, uint64_t at, size_t& got) {
        got = 0;
        while (got < n) {
            ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // Serves what the block holds, then refills it at pos. With a block of 65536 bytes from offset
    // 0, a read of 100 at 65500 copies 36 bytes, loads the block at 65536 and copies the other 64.
    uLong Read(char* out, uLong n) {
        uLong done = 0;
        while (done < n && pos < size) {
            if (pos >= blockAt && pos < blockAt + blockLen) {
                size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, blockAt + blockLen - pos));
                std::memcpy(out + done, block.data() + (pos - blockAt), take);
                done += static_cast<uLong>(take);
                pos += take;
                continue;
            }
            size_t got = 0;
            if (n - done >= kBlock) {  // large reads pass by the block
                if (!PreadAll(out + done, n - done, pos, got)) failed = true;
                done += static_cast<uLong>(got);
                pos += got;
                break;
            }
            block.resize(kBlock);
            blockAt = pos;
            blockLen = 0;
            if (!PreadAll(block.data(), kBlock, pos, got)) failed = true;
            blockLen = got;
            // The file can have shrunk since its size was taken; without this break the loop would
            // not end, because pos would stay below size.
            if (got == 0) break;
        }
        return done;
    }

    // minizip hands over the path argument of unzOpen2_64 unread. Here that is the Stream itself,
    // which becomes the handle given to the other callbacks.
    static voidpf ZCALLBACK Open(voidpf, const void* self, int) { return const_cast<void*>(self); }
    static uLong ZCALLBACK ReadCb(voidpf, voidpf s, void* buf, uLong n) { return static_cast<Stream*>(s)->Read(static_cast<char*>(buf), n); }
    static uLong ZCALLBACK WriteCb(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T ZCALLBACK Tell(voidpf, voidpf s) { return static_cast<Stream*>(s)->pos; }
    // Accepts positions past the end; a Read from there returns 0.
    static long ZCALLBACK Seek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
        auto* st = static_cast<Stream*>(s);
        uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? st->pos : st->size;
        st->pos = base + offset;
        return 0;
    }
    // Nothing to close here: the Stream belongs to a unique_ptr, and its destructor closes the
    // descriptor.
    static int ZCALLBACK CloseCb(voidpf, voidpf) { return 0; }
    static int ZCALLBACK Error(voidpf, voidpf s) { return static_cast<Stream*>(s)->failed ? 1 : 0; }
};

ZipEntries::ZipEntries() = default;
ZipEntries::~ZipEntries() { Close(); }

// The order matters: unzClose still calls back into the stream, so the stream must be freed after
// it.
void ZipEntries::Close() {
    if (zip_) unzClose(static_cast<unzFile>(zip_));
    zip_ = nullptr;
    stream_.reset();
}

bool ZipEntries::Open(const std::string& path) {
    Close();
    auto stream = std::make_unique<Stream>();
    stream->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // On this return and the one below, the local unique_ptr frees the stream and closes its
    // descriptor, and the object stays closed.
    if (stream->fd < 0 || ::fstat(stream->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stream->size = static_cast<uint64_t>(st.st_size);
    zlib_filefunc64_def io{};
    io.zopen64_file = Stream::Open;
    io.zread_file = Stream::ReadCb;
    io.zwrite_file = Stream::WriteCb;
    io.ztell64_file = Stream::Tell;
    io.zseek64_file = Stream::Seek;
    io.zclose_file = Stream::CloseCb;
    io.zerror_file = Stream::Error;
    zip_ = unzOpen2_64(stream.get(), &io);
    if (!zip_) return false;
    stream_ = std::move(stream);
    return true;
}

// A successful call leaves the entry as minizip's current one, which is what ExtractTo reads.
bool ZipEntries::Find(const std::string& name, uint64_t& size, uint32_t& dosTime) {
    if (!zip_) return false;
    unzFile z = static_cast<unzFile>(zip_);
    std::string slashed = name, backslashed = name;
    for (auto& c : slashed)
        if (c == '\\') c = '/';
    for (auto& c : backslashed)
        if (c == '/') c = '\\';
    // The 2 asks minizip to ignore case. The name is tried with one kind of separator throughout,
    // so a stored name that mixes both is not found.
    if (unzLocateFile(z, slashed.c_str(), 2) != UNZ_OK && unzLocateFile(z, backslashed.c_str(), 2) != UNZ_OK) return false;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    size = info.uncompressed_size;
    dosTime = static_cast<uint32_t>(info.dosDate);
    return true;
}

// Call it after a Find that returned true. An existing file is truncated first, and any later
// failure removes it, so no partial output is left.
bool ZipEntries::ExtractTo(const std::string& file) {
    unzFile z = static_cast<unzFile>(zip_);
    unz_file_info64 info{};
    if (!z || unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (unzOpenCurrentFile(z) != UNZ_OK) return false;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::vector<char> buf(1 << 16);
    uint64_t total = 0;
    while (ok) {
        int n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        // write may take fewer bytes than asked, so the rest is offered again until the whole
        // buffer is out.
        for (int done = 0; ok && done < n;) {
            ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += static_cast<int>(w);
        }
    }
    // the CRC check happens at the close of the entry
    if (unzCloseCurrentFile(z) != UNZ_OK) ok = false;
    // close can report a write error that write itself did not.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    // minizip compares the CRC only when the entry was read to its end; the byte count catches one
    // that stopped early.
    if (ok && total != info.uncompressed_size) ok = false;
    if (!ok) {
        if (fd >= 0) ::unlink(file.c_str());
        return false;
    }
    // Unpacks the DOS fields into the ranges of struct tm. The year counts from 1980 and tm_year
    // from 1900, so a field of 44 gives 124; month 5 gives 4; seconds are stored halved, so 18
    // gives 36.
    struct tm t {};
    uint32_t d = static_cast<uint32_t>(info.dosDate);
    t.tm_year = static_cast<int>((d >> 25) & 0x7F) + 80;
    t.tm_mon = static_cast<int>((d >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((d >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((d >> 11) & 0x1F);
    t.tm_min = static_cast<int>((d >> 5) & 0x3F);
    t.tm_sec = static_cast<int>((d & 0x1F) * 2);
    // Lets mktime work out whether daylight saving time applied, as the DOS time is local and does
    // not say.
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
    return true;
}

namespace {

// What tells one version of an archive file from another.
struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    // ctime also reveals a change after which the modification time was set back.
    struct timespec mtime, ctime;
    bool operator==(const Identity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// The names as minizip's search compares them: at most its longest name,
// ASCII letters without case.
constexpr size_t kLongestName = 256;

// Bytes outside A to Z stay as they are, so accented letters must match exactly.
std::string Folded(const char* name, size_t n) {
    std::string out(name, n);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Kept {
    std::string path;
    Identity identity;
    std::shared_ptr<const ZipDirectory> directory;
};

// Guards kept. It is not held while an archive is being read, so a slow read does not hold up
// requests for others.
std::mutex keptLock;
std::list<Kept> kept;  // the most recently used first

}  // namespace

// The list is searched by the path's exact text, so two spellings of one file get two entries.
std::shared_ptr<const ZipDirectory> ZipDirectory::Current(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    Identity now = IdentityOf(st);
    {
        std::lock_guard<std::mutex> hold(keptLock);
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->path == path) {
                if (!(it->identity == now)) {
                    kept.erase(it);
                    break;
                }
                // splice moves the node without invalidating the iterator, so it can still be read
                // on the next line.
                kept.splice(kept.begin(), kept, it);
                return it->directory;
            }
    }
    ZipEntries zip;
    if (!zip.Open(path)) return nullptr;
    // the identity of the file read, which a replacement since the stat above does not share
    if (::fstat(zip.stream_->fd, &st) != 0) return nullptr;
    auto dir = std::make_shared<ZipDirectory>();
    unzFile z = static_cast<unzFile>(zip.zip_);
    // a walk that breaks off keeps the entries before the break, as minizip's own search finds them
    for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
        // The spare zeroed byte ends the name even when it fills all 256 bytes, a case in which
        // minizip writes no terminator.
        char name[kLongestName + 1] = {};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(z, &info, name, kLongestName, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        dir->entries_.emplace(Folded(name, strnlen(name, kLongestName)), Entry{info.uncompressed_size, static_cast<uint32_t>(info.dosDate)});
    }
    std::lock_guard<std::mutex> hold(keptLock);
    // Another thread may have read the same archive meanwhile; its entry gives way, so a path
    // appears once in the list.
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->path == path) {
            kept.erase(it);
            break;
        }
    // When a 33rd archive comes in, the one unused for longest drops out. Callers that still hold
    // its directory keep it alive through their shared pointer.
    kept.push_front(Kept{path, IdentityOf(st), dir});
    while (kept.size() > kKept) kept.pop_back();
    return dir;
}

size_t ZipDirectory::KeptCount() {
    std::lock_guard<std::mutex> hold(keptLock);
    return kept.size();
}

// Needs no lock, since a directory does not change after Current has returned it.
bool ZipDirectory::Find(const std::string& name, uint64_t& size, uint32_t& dosTime) const {
    // Going through c_str cuts the name at an embedded null, as minizip's C string search would.
    std::string query(name.c_str());
    // Longer stored names were cut to 256 bytes by the walk, so refusing queries of that length
    // keeps a cut name from matching.
    if (query.size() >= kLongestName) return false;
    std::string slashed = Folded(query.data(), query.size()), backslashed = slashed;
    for (auto& c : slashed)
        if (c == '\\') c = '/';
    for (auto& c : backslashed)
        if (c == '/') c = '\\';
    auto it = entries_.find(slashed);
    if (it == entries_.end()) it = entries_.find(backslashed);
    if (it == entries_.end()) return false;
    size = it->second.size;
    dosTime = it->second.dosTime;
    return true;
}

}  // namespace browser
