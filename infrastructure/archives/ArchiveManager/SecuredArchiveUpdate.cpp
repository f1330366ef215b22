// Changing a secured archive: every change writes a complete new archive
// beside the old one, signs it and then puts it and its signature in place,
// so a crash at any moment leaves the old or the new archive with a
// matching signature (the reader completes a change that stopped between
// the two; see VerifySignature).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include "ArchiveState.h"
#include "DosTime.h"
#include "IArchives.h"
#include "SecuredArchiveCore.h"
#include "SecuredLog.h"
#include "base/strconv.h"
#include "common/Utf8Streams.h"
#include "fs/fs.h"

namespace archives {
namespace {

// A link is followed, so a link to a regular file counts; a folder, and a path that stat cannot
// reach for whatever reason, both give false.
bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares byte by byte and folds case with tolower, so "Authorization.XML" equals
// "authorization.xml". Unlike SameEntryName it keeps "/" and "\" apart, so both sides must already
// use the same separator. The casts matter: tolower on a negative char is undefined.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Flushes through a descriptor of its own, opened for reading, which also lets Commit use it on
// the folder that holds the archive.
bool SyncFile(const std::string& p) {
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// A name beside the archive that RemoveStaleTemporaries takes away once its
// writer is gone.
std::string TemporaryName(const std::string& native) {
    // The process id keeps two processes apart and the random bytes keep names within one process
    // apart: during a change of the port map, Rebuild's new archive and KeepAs's spare link both
    // need such a name beside the same archive.
    return native + ".tmp-" + std::to_string(getpid()) + "-" + qv::crypto::HexText(qv::crypto::RandomBytes(4));
}

// Keeps the file that is about to be replaced under the name `to`. The
// archive is only ever replaced by a rename, never written in place, so a
// second name for it is a backup of its own once the replacement is in:
// no copy, and no sync of data that was synced when it was written. A file
// system without hard links gets a copy.
bool KeepAs(const std::string& from, const std::string& to, const std::string& native) {
    // linkat refuses a name that exists, and removing the old backup first would leave a moment
    // without one. So the link is made under a spare name, and the rename then replaces `to` in
    // one step.
    const std::string spare = TemporaryName(native);
    // AT_SYMLINK_FOLLOW makes the new name point at the file itself when `from` is a symbolic
    // link.
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, spare.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (rename(spare.c_str(), to.c_str()) == 0) return true;
        unlink(spare.c_str());
    }
    return CopyInto(from, to);
}

// Splits at commas in the UTF-8 form, where a comma byte cannot be part of a longer character.
// Empty parts are dropped and blanks are kept: "a,,b," gives "a" and "b", while "a, b" gives "a"
// and " b".
std::vector<std::string> SplitOverrides(const std::u16string& list) {
    std::vector<std::string> out;
    std::string all = qv::ToUtf8(list), cur;
    for (char c : all) {
        if (c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Reads a regular file of at most kMaxEntrySize bytes whole into a buffer
// that alloc gives for its size; false when it cannot.
template <class Alloc> bool ReadWholeFile(const std::string& native, struct stat* st, Alloc alloc) {
    // The size and type are taken from the open descriptor, not from the path, so they belong to
    // the file that is then read even if the name is replaced meanwhile. The caller gets that same
    // record in `st`.
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The size is checked against the limit before alloc sees it, so a huge file costs no memory.
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) > CZLibWrapper::kMaxEntrySize) {
        close(fd);
        return false;
    }
    const size_t size = static_cast<size_t>(st->st_size);
    uint8_t* data = alloc(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes here means the file became shorter after fstat; that is a failure, not
        // a short result. Bytes appended after fstat are not read.
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

// Callers take the entry's date from the `st` filled here, so date and bytes come from one open
// file. On nullopt `st` may be unset and must not be used.
std::optional<Bytes> ReadFileBytes(const std::string& native, struct stat* st) {
    Bytes data;
    if (!ReadWholeFile(native, st, [&](size_t n) {
            data.resize(n);
            return data.data();
        }))
        return std::nullopt;
    return data;
}

// A file's bytes in a buffer that is not cleared first (the archive copied whole).
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    ByteView view() const { return ByteView(data.get(), size); }
};

Bytes Utf8Of(std::u16string_view text) {
    QV_LOG(3, "CSecuredArchive::AddRemoveStreamEntry - UTF8 encoding enabled.");
    WideToUTF8EncoderStream enc;
    enc.Write(text.data(), text.size());
    enc.EncodeUTF8();
    std::string s = enc.Encoded();
    return Bytes(s.begin(), s.end());
}

// UTF-16LE bytes as text; an odd last byte is no character.
std::u16string TextOf(ByteView bytes) {
    std::u16string text;
    // The low byte comes first: 41 00 42 gives "A", and the lone 42 is dropped because i + 1 would
    // be 3, outside the three bytes.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += char16_t(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

// The search begins at the second character and minds case: "x\PortInfoArchive.zip" is a port map,
// a path that begins with the word is not, unless the word comes again later. A folder of that
// name in the path counts too.
bool IsPortMap(const std::u16string& path) { return path.find(u"PortInfoArchive", 1) != std::u16string::npos; }

}  // namespace

// Takes over `temp`, a complete and closed archive that `signature` was made for: the file is
// renamed into place or deleted. The order is the point: new data synced, new signature stored as
// ".sig.new", backup kept, archive renamed, signature renamed. `digest` must be that of the
// directory of `temp`, since the signature and the entries are kept in ArchiveState under it.
HRESULT SecuredArchiveCore::Commit(const std::string& temp, const Bytes& signature, const std::string& digest,
                                   std::shared_ptr<const std::vector<EntryInfo>> entries) {
    std::string native = qv::fs::NativePath(archive_);
    // The archive's data must be on disk before a rename can make them current; otherwise a crash
    // could leave the archive's name on a file with missing content. If the sync fails the
    // signature is not written at all.
    if (!SyncFile(temp) || !qv::fs::WriteFileAtomic(native + ".sig.new", signature.data(), signature.size())) {
        unlink(temp.c_str());
        return E_FAIL;
    }
    // The port map keeps its last good state to fall back on.
    if (IsPortMap(archive_) && Exists(native) && Exists(native + ".sig")) {
        // A failed backup gives a warning and the change goes on: the backup is a fallback and not
        // part of the result.
        if (!KeepAs(native, native + ".bak", native) || !KeepAs(native + ".sig", native + ".bak.sig", native))
            QV_LOG(2, "CSecuredArchive::AddRemoveStreamEntry - warning: unable to keep a backup of %s", native.c_str());
        // The backup's names are in place before the archive is replaced.
        SyncFile(std::filesystem::path(native).parent_path().string());
    }
    // Up to this rename the archive and its ".sig" are the old pair, so removing the two new files
    // is all the cleaning up a failure needs.
    if (rename(temp.c_str(), native.c_str()) != 0) {
        unlink(temp.c_str());
        unlink((native + ".sig.new").c_str());
        return E_FAIL;
    }
    // From here the new archive is in place and its signature exists as ".sig.new" alone. A
    // failure must therefore leave that file where it is: with it the reader can still complete
    // the change.
    if (rename((native + ".sig.new").c_str(), (native + ".sig").c_str()) != 0) return E_FAIL;
    // Kept after both renames, so that ArchiveState does not hold a signature or entries for a
    // change that did not take place.
    ArchiveState::Get().KeepSignature(ArchiveKey(archive_), digest, signature);
    ArchiveState::Get().KeepEntries(ArchiveKey(archive_), digest, std::move(entries));
    if (timestampMethod_) {
        QV_LOG(3, "CSecuredArchive::AddRemoveStreamEntry - updating session hash.");
        session_ = signature;
    }
    return S_OK;
}

namespace {
// Whether two records of an entry say the same about it.
bool SameRecord(const EntryInfo& a, const EntryInfo& b) {
    // sha256 is left out on purpose: a record just read from a directory has no digest yet, and
    // this comparison decides whether it may inherit the one from the checked record.
    return a.name == b.name && a.comment == b.comment && a.versionMadeBy == b.versionMadeBy && a.dosDate == b.dosDate &&
           a.crc == b.crc && a.method == b.method && a.compressedSize == b.compressedSize && a.uncompressedSize == b.uncompressedSize;
}
}  // namespace

// Builds the message to sign without reading the copied entries' data again. The directory of the
// new file is matched, in order, with what the fill step noted in `written`; digests come from
// there, and new entries are read back. False means that something did not match, and Rebuild then
// tries ReadSigned, so a refusal here costs time but not the change.
bool SecuredArchiveCore::ListWritten(const std::string& native, const Bytes& dir, const Written& written, std::vector<EntryInfo>& entries,
                                     Bytes& message) {
    entries.clear();
    if (!written.known || written.entries.empty()) return false;
    std::vector<DirectoryRecord> records;
    // The directory bytes are already in memory, so they are parsed first; the zip layer walks the
    // file when that parser refuses their form.
    if (ParseDirectory(dir, records)) {
        for (DirectoryRecord& r : records) entries.push_back(std::move(r.info));
    } else {
        CZLibWrapper zip;
        if (!zip.OpenArchive(qv::ToUtf16(native), false)) return false;
        for (bool more = zip.GoToFirstFile(nullptr); more; more = zip.GoToNextFile(nullptr)) {
            EntryInfo info;
            // Stops at the first entry beyond the expected number, so the list cannot outgrow what
            // was written.
            if (entries.size() >= written.entries.size() || !zip.CurrentInfo(info)) return false;
            entries.push_back(std::move(info));
        }
    }
    if (entries.size() != written.entries.size()) return false;
    // Both lists must be in writing order. With fresh = 1, entry 0 is new and its compressed size
    // is not compared, because AddRemoveStreamEntry did not note one; from entry 1 on the
    // compressed sizes must agree too.
    for (size_t at = 0; at < entries.size(); ++at) {
        const EntryInfo& meant = written.entries[at];
        EntryInfo& info = entries[at];
        // A fresh entry's compressed size is the writer's own; its data are read back instead.
        if (info.name != meant.name || info.crc != meant.crc || info.uncompressedSize != meant.uncompressedSize ||
            (at >= written.fresh && info.compressedSize != meant.compressedSize))
            return false;
        info.sha256 = meant.sha256;
    }
    // New data are signed for what the file holds of them.
    if (written.fresh > 0) {
        CZLibWrapper zip;
        if (!zip.OpenArchive(qv::ToUtf16(native), false)) return false;
        bool more = zip.GoToFirstFile(nullptr);
        // The new entries are expected at the front, which is why AddRemoveStreamEntry writes its
        // entry before it copies the old ones. CurrentDigest inflates the data from the file, so
        // the digest that gets signed is that of what was really stored.
        for (size_t at = 0; at < written.fresh; ++at, more = zip.GoToNextFile(nullptr)) {
            qv::crypto::Sha256Digest held;
            if (!more || !zip.CurrentDigest(held) || held != written.entries[at].sha256) return false;
        }
    }
    // The directory is read a second time and must be the same bytes as at the start; if the file
    // changed while it was being looked at, the message is not made.
    Bytes now;
    if (!ReadDirectoryData(native, now) || now != dir) return false;
    message = SignedMessage(dir, entries);
    return true;
}

namespace {
// The checked entries' stored bytes straight from the archive file, each
// with the record it is copied under, leaving out what the update drops;
// false when the file is not the one checked or not in the plain form, and
// the zip layer copies instead.
bool PlanCopy(const std::string& native, const std::vector<EntryInfo>& checked, const std::string& fileId, FileBytes& file,
              std::vector<std::pair<DirectoryRecord, uint64_t>>& plan) {
    plan.clear();
    Bytes dir;
    std::vector<DirectoryRecord> records;
    struct stat st;
    // The archive is read anew here, so it may differ from the one that was checked. The same
    // number of records, and then equal records at equal positions, are required before a checked
    // digest is reused.
    if (!ReadDirectoryData(native, dir) || !ParseDirectory(dir, records) || records.size() != checked.size()) return false;
    for (size_t i = 0; i < records.size(); ++i)
        if (!SameRecord(records[i].info, checked[i])) return false;
    // `reset` with plain new[] leaves the bytes uninitialised; they are overwritten by the read
    // or, if it fails, not used.
    const bool read = ReadWholeFile(native, &st, [&](size_t n) {
        file.data.reset(new uint8_t[n]);
        file.size = n;
        return file.data.get();
    });
    // The file read is the one whose directory was read.
    if (!read || file.size < dir.size() || !std::equal(dir.begin(), dir.end(), file.data.get() + (file.size - dir.size()))) return false;
    for (size_t i = 0; i < records.size(); ++i) {
        DirectoryRecord& r = records[i];
        // Left out are the entry that is replaced or removed, found without regard to case, and
        // entries without data. The loop has already compared their records, so dropping them does
        // not loosen the check.
        if (SameText(r.info.name, fileId) || r.info.uncompressedSize == 0) continue;
        uint64_t start = 0;
        if (!LocalDataStart(file.view(), r, &start)) return false;
        // The digest moves from the checked record to the copy, and `start` is an offset into
        // `file`, so the plan is of use only as long as `file` lives.
        r.info.sha256 = checked[i].sha256;
        plan.emplace_back(std::move(r), start);
    }
    return true;
}
}  // namespace

// The one way a changed archive comes about: `fill` writes the entries into a new file and counts
// them, then the file is closed, signed and committed. With `written`, filled in by `fill` as it
// goes, known digests are reused; without it the file is read again for signing. The old archive
// is not touched until the new one is signed.
HRESULT SecuredArchiveCore::Rebuild(const std::function<HRESULT(CZLibWrapper&, long&)>& fill, bool dropWhenEmpty,
                                    const Written* written) {
    std::string native = qv::fs::NativePath(archive_);
    // Comes before this change makes its own temporary name, so what it finds was left by others.
    RemoveStaleTemporaries(native);
    std::string temp = TemporaryName(native);
    long count = 0;
    HRESULT hr;
    {
        // The inner block ends the writer's life before the file is read for signing.
        CZLibWrapper out;
        if (!out.NewArchive(qv::ToUtf16(temp))) return QV_E_INVALID_ARCHIVE_FILE;
        hr = fill(out, count);
        // CloseArchive writes the central directory, so its failure makes the file useless even if
        // `fill` succeeded. It stands first in the condition so that it also runs after a failed
        // `fill`, whose own error code is then kept.
        if (!out.CloseArchive() && SUCCEEDED(hr)) hr = E_FAIL;
    }
    if (FAILED(hr)) {
        unlink(temp.c_str());
        return hr;
    }
    ArchiveState& state = ArchiveState::Get();
    // Without dropWhenEmpty a count of 0 goes on, and an archive with no entries is signed and put
    // in place; AddRemoveStreamEntry can meet such an archive later.
    if (count == 0 && dropWhenEmpty) {
        // Removing the last entry removes the archive.
        unlink(temp.c_str());
        unlink(native.c_str());
        unlink((native + ".sig").c_str());
        state.NoteDigest(ArchiveKey(archive_), std::string());
        return S_OK;
    }
    qv::Trace t(kStepTrace, kTraceOwner, "SignFile");
    Bytes dir, message, signature;
    auto entries = std::make_shared<std::vector<EntryInfo>>();
    if (ReadDirectoryData(temp, dir)) {
        if (written && ListWritten(temp, dir, *written, *entries, message)) {
            // Counts the digests that needed no reading: 10 entries with 1 fresh add 9.
            state.digestsKept += written->entries.size() - written->fresh;
            signature = state.Sign(message, {});
        } else if (ReadSigned(temp, dir, *entries, message)) {
            signature = state.Sign(message, {});
        }
    }
    // An empty signature stands for each way to get here: the directory could not be read, neither
    // list could be built, or Sign gave nothing.
    if (signature.empty()) {
        QV_LOG(1, "CSecuredArchive::SignFile - error: signing failed: %S!!!", archive_.c_str());
        unlink(temp.c_str());
        return E_FAIL;
    }
    return Commit(temp, signature, DirectoryDigest(dir), std::move(entries));
}

// Adds the document made from creation_ as "authorization.xml", enveloped. It works on a copy, so
// creation_ keeps its password for a later call.
bool SecuredArchiveCore::AddAuthorization(CZLibWrapper& out, long& count) {
    Authorization doc = creation_;
    doc.password.clear();
    std::string head = AuthorizationDocument(doc);
    // Logged while the password is still blank, and cut right after "<Password>", whose length is
    // the 10 added to its position.
    QV_LOG(3, "CSecuredArchive::CreateArchive - setting authorization: %s ....", head.substr(0, head.find("<Password>") + 10).c_str());
    // What goes into the document is the record made from the password and the timestamp, not the
    // password as given.
    doc.password = MakePasswordRecord(creation_.password, creation_.timestamp);
    std::u16string text = qv::ToUtf16(AuthorizationDocument(doc));
    Bytes utf16;
    // The text is enveloped as UTF-16 with the low byte first, whatever the machine's own order:
    // "A" becomes 41 00.
    for (char16_t c : text) {
        utf16.push_back(uint8_t(c & 0xFF));
        utf16.push_back(uint8_t(c >> 8));
    }
    Bytes env;
    if (ArchiveState::Get().Envelope(utf16, env) != S_OK || !out.AddStream("authorization.xml", env, DosNow(), "enveloped")) {
        QV_LOG(1, "CSecuredArchive::CreateArchive - error: unable to add authorization to secured archive!!!");
        return false;
    }
    ++count;
    return true;
}

// Walks one folder and calls itself for those below. `sub` is empty or ends in "\" and is the
// front part of the entry names: "b\" and "c.txt" give "b\c.txt". A positive mode envelopes files,
// a negative one stores them plain. Folders get no entry of their own, so an empty one leaves no
// trace.
HRESULT SecuredArchiveCore::CreateArchiveAux(const std::string& root, const std::string& sub,
                                             const std::vector<std::string>& overrides, int mode, bool skipAuthorization,
                                             CZLibWrapper& out, long& count) {
    std::string folder = root + "\\" + (sub.empty() ? std::string() : sub);
    QV_LOG(5, "CSecuredArchive::CreateArchiveAux Enter: RootPath=%s | SubPath=%s", root.c_str(), sub.c_str());
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> items;
    for (std::filesystem::directory_iterator it(qv::fs::NativePath(folder), ec), end; !ec && it != end; it.increment(ec))
        items.push_back(*it);
    // `ec` is set when the folder cannot be opened and also when the walk breaks off midway, so a
    // partial listing is not archived as if it were whole.
    if (ec) {
        QV_LOG(2, "CSecuredArchive::CreateArchiveAux - warning: invalid file spec:%s", folder.c_str());
        return E_FAIL;
    }
    // A folder's listing comes in no fixed order; sorting by name makes the order of the entries
    // repeatable.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& item : items) {
        std::string name = item.path().filename().string();
        if (name == "." || name == ".." || name == "CVS" || name == ".svn") continue;
        // With a token CreateArchive adds an authorization of its own, so the folder's file must
        // not become a second entry of that name. This holds for the top folder alone: the
        // recursive call passes false.
        if (skipAuthorization && SameText(name, "authorization.xml")) continue;
        if (item.is_directory(ec)) {
            // A listed folder switches the mode once: 1 becomes -2 (plain) and -1 becomes 2
            // (enveloped). For 2 and -2 the names are not looked at again, so everything below
            // keeps the switched mode. `m` is worked out from `mode`, not from itself, so a name
            // listed twice does not switch back.
            int m = mode;
            if (mode == 1 || mode == -1)
                for (const std::string& o : overrides)
                    if (SameText(o, name)) m = mode < 1 ? mode + 3 : mode - 3;
            HRESULT hr = CreateArchiveAux(root, sub + name + "\\", overrides, m, false, out, count);
            if (FAILED(hr)) return hr;
            continue;
        }
        std::string entry = sub + name;
        std::string native = item.path().string();
        QV_LOG(3, "CSecuredArchive::CreateArchiveAux - adding file to archive: %s%s", folder.c_str(), name.c_str());
        // An authorization.xml in the top folder is enveloped even when the rest is stored plain.
        bool enveloped = mode > 0 || (sub.empty() && SameText(name, "authorization.xml"));
        bool ok;
        if (enveloped) {
            struct stat st;
            std::optional<Bytes> data = ReadFileBytes(native, &st);
            Bytes env;
            HRESULT hr = data ? ArchiveState::Get().Envelope(*data, env) : E_FAIL;
            if (hr == S_FALSE) continue;  // an empty file is left out
            // `st` is read only when hr is S_OK, which implies that ReadFileBytes succeeded and
            // filled it.
            ok = hr == S_OK && out.AddStream(entry, env, DosFromTime(st.st_mtime), "enveloped");
        } else {
            ok = out.AddFile(native, entry, "");
        }
        if (!ok) {
            QV_LOG(1, "CSecuredArchive::CreateArchiveAux - error: adding file to archive failed: %s%s!!!", folder.c_str(), name.c_str());
            return E_FAIL;
        }
        ++count;
    }
    return S_OK;
}

HRESULT SecuredArchiveCore::CreateArchive(const std::u16string& target, const std::u16string& overrides, bool secureFiles) {
    qv::Trace t(kStepTrace, kTraceOwner, "CreateArchive");
    if (target.empty()) return E_INVALIDARG;
    Close();
    if (archive_.empty()) {
        QV_LOG(1, "CSecuredArchive::CreateArchive - error: archive file name has not been set.");
        return QV_E_INVALID_ARCHIVE_FILE;
    }
    std::vector<std::string> names = SplitOverrides(overrides);
    std::string root = qv::ToUtf8(target);
    // dropWhenEmpty is true here: a source folder that yields no entry leaves no archive, and an
    // existing one is removed along with its signature.
    HRESULT hr = Rebuild([&](CZLibWrapper& out, long& count) {
        HRESULT r = CreateArchiveAux(root, "", names, secureFiles ? 1 : -1, TokenSet(), out, count);
        if (SUCCEEDED(r) && TokenSet() && !AddAuthorization(out, count)) r = E_FAIL;
        return r;
    }, true);
    if (hr == QV_E_INVALID_ARCHIVE_FILE)
        QV_LOG(1, "CSecuredArchive::CreateArchive - error: new archive creation failed: %s!!!", qv::ToUtf8(archive_).c_str());
    else if (FAILED(hr))
        QV_LOG(1, "CSecuredArchive::CreateArchive - error: cannot complete secured archive creation - deleting archive!!!");
    return hr;
}

// Adds or replaces an entry when there is content, and removes it when `content` is null or empty.
// The current archive is validated first, then Rebuild writes the new entry and copies the others
// in their stored form. Names match without regard to case, so adding "A.txt" replaces "a.txt".
HRESULT SecuredArchiveCore::AddRemoveStreamEntry(const std::string& fileIdIn, const Bytes* content, ULONG options, uint32_t dosDate,
                                                 bool dropWhenEmpty) {
    qv::Trace t(kStepTrace, kTraceOwner, "AddRemoveStreamEntry");
    const std::string fileId = BackslashName(fileIdIn);
    HRESULT hr = LoadValidateArchive(options & kArchiveAuthorizationRequired);
    bool created = false;
    // This result together with content to add means that a new archive is started; a removal gets
    // the error back.
    if (hr == QV_E_INVALID_ARCHIVE_FILE && content && !content->empty()) {
        created = true;
        hr = S_OK;
        // With a token the new archive first gets its authorization; the entry follows.
        if (TokenSet()) {
            if (!creation_.hasPassword) return E_FAIL;
            hr = Rebuild([&](CZLibWrapper& out, long& count) { return AddAuthorization(out, count) ? S_OK : E_FAIL; }, false);
            // The archive now exists and holds the authorization, so the second Rebuild has to
            // copy from it like from any other.
            created = false;
        }
    }
    if (FAILED(hr)) return hr;
    // The authorization is enveloped whatever the caller asked, and clearing the bit here also
    // gives it the "enveloped" comment further down.
    if (fileId == "authorization.xml") options &= ~static_cast<ULONG>(kArchiveNoEnvelope);
    // Stays empty for a removal; the fill step below takes that as the sign to write no new entry.
    Bytes stored;
    if (content && !content->empty()) {
        if (options & kArchiveNoEnvelope) {
            stored = *content;
        } else if (ArchiveState::Get().Envelope(*content, stored) != S_OK) {
            QV_LOG(1, "CSecuredArchive::EnvelopedFile - error: enveloping operation failed!!!");
            Close();
            return E_FAIL;
        }
    }
    const char* comment = (options & kArchiveNoEnvelope) ? "" : "enveloped";
    uint32_t when = dosDate ? dosDate : DosNow();
    // The entries whose signature was checked: copied entries that are
    // still the same keep their digests, so their data are not read again.
    const std::shared_ptr<const std::vector<EntryInfo>> checked = open_ ? entries_ : nullptr;
    // The list is held by `checked` before this call, so it stays alive whatever Close lets go of.
    Close();
    Written written;
    written.known = checked != nullptr;
    hr = Rebuild([&](CZLibWrapper& out, long& count) {
        if (!stored.empty()) {
            // The new entry goes in first because ListWritten looks for fresh entries at the
            // front.
            if (!out.AddStream(fileId, stored, when, comment)) return E_FAIL;
            ++count;
            // CRC, size and digest are those of the bytes handed to AddStream, after enveloping,
            // since these are what a reader gets back from the entry. The compressed size is not
            // known here.
            EntryInfo fresh;
            fresh.name = fileId;
            fresh.crc = qv::crypto::Crc32(stored);
            fresh.uncompressedSize = stored.size();
            fresh.sha256 = qv::crypto::Sha256Of(stored);
            written.entries.push_back(std::move(fresh));
            written.fresh = 1;
        }
        if (created) return S_OK;
        FileBytes file;
        std::vector<std::pair<DirectoryRecord, uint64_t>> plan;
        // The quick way: stored bytes go straight from the loaded file into the new archive, with
        // no inflating or compressing. When PlanCopy declines, nothing has been copied yet, so the
        // walk below starts from a clean state.
        if (written.known && PlanCopy(qv::fs::NativePath(archive_), *checked, fileId, file, plan)) {
            for (auto& [record, start] : plan) {
                if (!out.AddRaw(record.info, ByteView(file.data.get() + start, record.info.compressedSize))) return E_FAIL;
                ++count;
                // The record is moved away last, since AddRaw and the size of the view still need
                // it.
                written.entries.push_back(std::move(record.info));
            }
            return S_OK;
        }
        CZLibWrapper src;
        Bytes dir;
        // An archive without entries may fail to open in the zip layer; if its directory shows
        // that it is just empty, there is nothing to copy and the update goes on.
        if (!src.OpenArchive(archive_, false) && ReadDirectoryData(qv::fs::NativePath(archive_), dir) && IsEmptyDirectory(dir)) {
            written.known = written.known && checked->empty();
            return S_OK;
        }
        if (src.mode() != CZLibWrapper::kReading) {
            QV_LOG(1, "CSecuredArchive::AddRemoveStreamEntry - error: unable to create local instance of zip manager!!!");
            return E_FAIL;
        }
        size_t at = 0;
        for (bool more = src.GoToFirstFile(nullptr); more; more = src.GoToNextFile(nullptr), ++at) {
            EntryInfo info;
            if (!src.CurrentInfo(info)) return E_FAIL;
            // The archive read is the one checked, record by record, or nothing is taken from the check.
            const EntryInfo* known = written.known && at < checked->size() ? &(*checked)[at] : nullptr;
            // Once a record differs, `known` stays null for the remaining entries too. Copying
            // goes on regardless; the only loss is that Rebuild must get the digests by reading
            // the new file.
            if (!known || !SameRecord(*known, info)) written.known = false;
            if (SameText(info.name, fileId) || info.uncompressedSize == 0) continue;
            Bytes raw;
            if (!src.ReadCurrentStored(info, raw) || !out.AddRaw(info, raw)) return E_FAIL;
            ++count;
            if (written.known) {
                info.sha256 = known->sha256;
                written.entries.push_back(std::move(info));
            }
        }
        // Catches an archive with fewer entries than the checked one, where each record that was
        // there did match.
        if (written.known && at != checked->size()) written.known = false;
        return S_OK;
    }, dropWhenEmpty, &written);
    if (FAILED(hr))
        QV_LOG(1, "CSecuredArchive::AddRemoveStreamEntry - error: unable to complete operation - restoring original archive!!!");
    return hr;
}

HRESULT SecuredArchiveCore::AddStream(const std::u16string& fileId, ByteView data, ULONG options) {
    qv::Trace t(kStepTrace, kTraceOwner, "AddStream");
    Bytes bytes(data.begin(), data.end());
    if (options & kArchiveUtf8) bytes = Utf8Of(TextOf(bytes));
    // Empty data ask for removal, and so do data that the conversion leaves empty, such as a
    // single byte.
    if (bytes.empty()) return AddRemoveStreamEntry(qv::ToUtf8(fileId), nullptr, options, 0);
    return AddRemoveStreamEntry(qv::ToUtf8(fileId), &bytes, options, 0);
}

HRESULT SecuredArchiveCore::AddFile(const std::u16string& fileName, const std::u16string& fileId, ULONG options) {
    qv::Trace t(kStepTrace, kTraceOwner, "AddFile");
    struct stat st;
    std::optional<Bytes> data = ReadFileBytes(qv::fs::NativePath(fileName), &st);
    if (!data) {
        QV_LOG(1, "CSecuredArchive::AddFile - invalid file: %S", fileName.c_str());
        return E_INVALIDARG;
    }
    // An empty file is refused here, so unlike AddStream this call cannot turn into a removal.
    if (data->empty()) return E_FAIL;
    if (options & kArchiveUtf8) *data = Utf8Of(TextOf(*data));
    // The file system keeps no creation time here: the last change stands for it.
    return AddRemoveStreamEntry(qv::ToUtf8(fileId), &*data, options, DosFromTime(st.st_mtime));
}

HRESULT SecuredArchiveCore::RemoveFile(const std::u16string& fileId) {
    qv::Trace t(kStepTrace, kTraceOwner, "RemoveFile");
    HRESULT hr = LoadValidateArchive(false);
    if (FAILED(hr)) return hr;
    // Removing a name that is not there succeeds without writing a new archive.
    if (!Find(qv::ToUtf8(fileId))) {
        Close();
        return S_OK;
    }
    // The last argument makes the archive itself go away with its last entry.
    return AddRemoveStreamEntry(qv::ToUtf8(fileId), nullptr, 0, 0, true);
}

// Signs the archive as it stands: its directory and entries are read anew and ".sig" is replaced,
// while the archive file is not written. With no key file named, Sign gets an empty key, as it
// does from Rebuild.
HRESULT SecuredArchiveCore::SignArchive(const std::u16string& keyFile) {
    qv::Trace t(kStepTrace, kTraceOwner, "SignArchive");
    qv::crypto::PrivateKey key;
    if (!keyFile.empty()) {
        struct stat st;
        std::optional<Bytes> pem = ReadFileBytes(qv::fs::NativePath(keyFile), &st);
        if (pem) key = qv::crypto::PrivateKey::FromMemory(*pem);
        // Covers both a file that could not be read and one that held no usable key.
        if (!key) {
            QV_LOG(1, "CSecuredArchive::SignArchive - error: no usable key in the named file");
            return E_FAIL;
        }
    }
    Close();
    timestampMethod_ = false;
    std::string native = qv::fs::NativePath(archive_);
    Bytes dir, message;
    std::vector<EntryInfo> entries;
    if (!ReadDirectoryData(native, dir) || dir.empty() || !ReadSigned(native, dir, entries, message)) {
        QV_LOG(1, "CSecuredArchive::SignFile - error: invalid target file: %S", archive_.c_str());
        return E_FAIL;
    }
    Bytes signature = ArchiveState::Get().Sign(message, key);
    if (signature.empty() || !qv::fs::WriteFileAtomic(native + ".sig", signature.data(), signature.size())) {
        QV_LOG(1, "CSecuredArchive::SignFile - error: signing failed: %S!!!", archive_.c_str());
        return E_FAIL;
    }
    ArchiveState::Get().NoteDigest(ArchiveKey(archive_), std::string());
    return S_OK;
}

}  // namespace archives
