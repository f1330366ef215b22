/*
 * Keeps the port map, an XML document with a DeviceList of Device elements, as one entry of a
 * secured archive and edits it through an XML accessor. Outside a pass, Mutate locks the archive,
 * loads the document if the loaded one is out of date, runs the operation's steps and stores the
 * whole text again. Inside a pass, operations borrow one parsed copy shared by the process, and
 * the last EndPass writes it once. An index by port id spares path searches; it follows a change
 * of one device or is dropped. Where both locks are held, the pass's mutex is taken before the
 * archive's lock.
 */
#include "PortMapCore.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include "ContentXml.h"
#include "PortMap.h"
#include "PortMapChanges.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/PlatformServices.h"
#include "common/XmlText.h"
#include "fs/fs.h"
#include "common/ComText.h"
#include "xml/msxml.h"

namespace portmap {
namespace {

using qv::MakeBstr;

// The longest wait for the archive's lock, 64 seconds. Running into it is the one lock failure
// that PlaceFirstDocument does not try again.
constexpr ULONG kLockTimeoutMs = 64000;
constexpr char16_t kEntry[] = u"PortMap";
// The root is PortMap, and the paths used below start from it, hence their ./DeviceList.
constexpr char16_t kEmptyMap[] = u"<PortMap><DeviceList></DeviceList></PortMap>";
constexpr char16_t kFirstDocument[] = u" <?xml version=\"1.0\" ?><PortMap><DeviceList></DeviceList></PortMap>";
// Between the elements of a multi-node read: a character no parsed XML
// document can hold, so no device text can split a result.
constexpr char16_t kDelimiter[] = u"\u0001";

// "./DeviceList/Device[./PortID = <literal>]"
std::u16string DevicePath(std::u16string_view portId) {
    // A device matches when one of its PortID children has this string value, and several devices
    // may match. The index has to give the same answer, which is why PlainText works out the
    // string value and refuses what it cannot.
    return u"./DeviceList/Device[./PortID = " + qv::XPathLiteral(portId) + u"]";
}

// The string value of a serialized element of the name that holds character
// data only ("<PortID>text</PortID>" or "<PortID/>"); nullopt for anything else.
std::optional<std::u16string> PlainText(std::u16string_view xml, std::u16string_view name) {
    const std::u16string open = u"<" + std::u16string(name) + u">", close = u"</" + std::u16string(name) + u">";
    // The empty form of the element. For PortID it is 9 characters long: the 6 of the name and 3
    // for the two brackets and the slash.
    if (xml.size() == name.size() + 3 && xml.substr(0, open.size() - 1) == std::u16string_view(open).substr(0, open.size() - 1) &&
        xml.substr(name.size() + 1) == u"/>")
        return std::u16string();
    const std::u16string_view kOpen = open, kClose = close;
    // The text must start with the bare opening tag, so an element with attributes ends here with
    // nullopt. The size test keeps the two tags from overlapping: for PortID at least 8 + 9 = 17
    // characters are needed.
    if (xml.size() < kOpen.size() + kClose.size() || xml.substr(0, kOpen.size()) != kOpen ||
        xml.substr(xml.size() - kClose.size()) != kClose)
        return std::nullopt;
    std::u16string_view inner = xml.substr(kOpen.size(), xml.size() - kOpen.size() - kClose.size());
    std::u16string out;
    for (size_t i = 0; i < inner.size(); ++i) {
        char16_t c = inner[i];
        // Markup inside the element, such as a child, a comment or a CDATA section, is not worked
        // out here.
        if (c == u'<') return std::nullopt;
        if (c != u'&') {
            out += c;
            continue;
        }
        size_t end = inner.find(u';', i);
        if (end == std::u16string_view::npos) return std::nullopt;
        std::u16string_view ref = inner.substr(i + 1, end - i - 1);
        // The reference is used up to its semicolon; the loop's increment then goes on with the
        // character after it.
        i = end;
        static const struct { std::u16string_view name; char16_t c; } kNamed[] = {
            {u"lt", u'<'}, {u"gt", u'>'}, {u"amp", u'&'}, {u"quot", u'"'}, {u"apos", u'\''}};
        bool named = false;
        for (const auto& n : kNamed)
            if (ref == n.name) {
                out += n.c;
                named = true;
            }
        if (named) continue;
        // What is left must be a numeric reference: #65 and #x41 both give the letter A. Any other
        // entity name gives nullopt, since its value is not known here.
        if (ref.size() < 2 || ref[0] != u'#') return std::nullopt;
        const bool hex = ref[1] == u'x';
        std::u16string_view digits = ref.substr(hex ? 2 : 1);
        // Six digits are enough for the highest code point in hex, 10FFFF, and keep v far from
        // overflow. A longer reference is refused, even one padded with zeros.
        if (digits.empty() || digits.size() > 6) return std::nullopt;
        char32_t v = 0;
        for (char16_t d : digits) {
            int x = d >= u'0' && d <= u'9' ? d - u'0'
                    : hex && d >= u'a' && d <= u'f' ? d - u'a' + 10
                    : hex && d >= u'A' && d <= u'F' ? d - u'A' + 10 : -1;
            if (x < 0) return std::nullopt;
            v = v * (hex ? 16 : 10) + static_cast<char32_t>(x);
        }
        // Values beyond Unicode and lone surrogates are no characters, so the text is refused
        // rather than stored broken.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
        if (v >= 0x10000) {
            // A code point above FFFF becomes a surrogate pair. For 1F600, less 10000 leaves F600:
            // its upper bits are 3D, giving D83D, and its lower ten bits are 200, giving DE00.
            out += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(v);
        }
    }
    return out;
}

// Reads list (a device list's IContentXML) from the element, as its text would.
HRESULT ReadListTree(xmlNodePtr element, void* list) {
    // The callback GetMatchingDevices hands to ReadTree. The pointer passed along with it must be
    // an IContentXML pointer and no other interface of the list, because the cast from void cannot
    // adjust it.
    return content::ReadElement(static_cast<IContentXML*>(list), element);
}

bool FileExists(const std::u16string& path) {
    struct stat st;
    // Only a regular file counts; a folder of that name, or a path that cannot be examined, is
    // reported as not there.
    return stat(qv::fs::NativePath(qv::ToUtf8(path)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The log and error texts of one operation. contents is a format with one %S for the document, and
// error a format with one %d for the result code; the other texts are printed as they are.
struct PortMapCore::OpTexts {
    const char* readFailure;
    const char* contents;  // null: none logged
    const char* loadFailure;
    const char* loaded;
    const char* error;
};

// The archive's lock for one scope. A missing archive still leaves the lock
// held: creating it is the holder's business.
class PortMapCore::ArchiveLock {
public:
    // The archive is used at once and must not be null. The constructor checks it before
    // PlaceFirstDocument, and the operations go through RequireObjects first. Callers must ask
    // held() before touching the archive, as a failed lock does not throw.
    explicit ArchiveLock(ISecuredArchive* archive) : archive_(archive) {
        result_ = archive_->LockArchive(kLockTimeoutMs);
        held_ = SUCCEEDED(result_) || result_ == QV_E_INVALID_ARCHIVE_FILE;
        if (!held_) QV_LOG(2, "PMC: the port map's archive could not be locked: 0x%x", static_cast<unsigned>(result_));
    }
    ~ArchiveLock() { Release(); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    // May be called more than once: held_ is cleared, so the destructor does not unlock a second
    // time.
    void Release() {
        if (held_) archive_->UnlockArchive();
        held_ = false;
    }
    bool held() const { return held_; }
    HRESULT result() const { return result_; }

private:
    // Borrowed without a reference of its own, so the archive must outlive the lock.
    ISecuredArchive* archive_;
    HRESULT result_;
    bool held_;
};

// Failures to create or set up the objects are logged here, and the two creation results are kept;
// RequireObjects raises them at the first operation.
PortMapCore::PortMapCore() {
    hrArchive_ = qv::CreateByProgId(u"RADIZ.SecuredArchiveMgr", archive_);
    hrAccess_ = qv::CreateByProgId(u"RADIZ.XMLSimpleAccessor", accessor_);
    QV_LOG(4, "PMC::constructor, hrArchive: 0x%x  hrAccess: 0x%x.", static_cast<unsigned>(hrArchive_),
           static_cast<unsigned>(hrAccess_));
    folder_ = GetAppDataProductFolder().str();
    QV_LOG(4, "PortMapCore::PortMapCore() - working directory: %s", qv::ToUtf8(folder_).c_str());
    archivePath_ = folder_ + u"PortInfoArchive";
    // This has to come before PlaceFirstDocument. Once an empty map lies at this path, FileExists
    // is true and an old archive would no longer be taken over.
    if (!FileExists(archivePath_)) MigrateOldArchive();
    QV_LOG(4, "PortMapCore::PortMapCore() - full path to secured archive: %S", archivePath_.c_str());
    if (!archive_ || !accessor_) {
        QV_LOG(2, "PMC::constructor, create simple accessor or create secured archive failed");
        return;
    }
    // The index cuts multi-node reads apart at this character, so BuildIndex gives up when it
    // could not be set, and lookups stay with path searches.
    delimiterSet_ = SUCCEEDED(accessor_->put_delimiter(MakeBstr(kDelimiter)));
    if (!delimiterSet_) QV_LOG(2, "PMC::constructor, put_delimiter failed.");
    if (FAILED(archive_->put_archive(MakeBstr(archivePath_)))) {
        QV_LOG(2, "PMC::constructor, put_archive failed.");
        return;
    }
    PlaceFirstDocument();
}

PortMapCore::~PortMapCore() {
    archive_.reset();
    accessor_.reset();
}

// Copies an archive from the program's own folder into the application data folder. The folder is
// that of the module Fendrel2 or, if that one is not found, of the module a null name stands for.
// Failed copies are only logged, and PlaceFirstDocument then deals with whatever is at the new
// path.
void PortMapCore::MigrateOldArchive() {
    QV_LOG(1, "There is no archive in the Application Data folder, checking for old ones");
    CPWStringBuffer module;
    if (GetModuleFilePath("Fendrel2", module) == 0) GetModuleFilePath(nullptr, module);
    std::u16string old = module.str();
    size_t cut = old.find_last_of(u"\\/");
    // The separator is kept, so the file name can be appended directly. A path without a separator
    // gives an empty folder, which ends the migration below.
    old = cut == std::u16string::npos ? std::u16string() : old.substr(0, cut + 1);
    const std::u16string oldArchive = old + u"PortInfoArchive";
    const std::u16string oldSig = oldArchive + u".sig";
    QV_LOG(1, "Checking for %s and %s", qv::ToUtf8(oldArchive).c_str(), qv::ToUtf8(oldSig).c_str());
    // The archive and its .sig file are taken over as a pair; with one of them missing, nothing is
    // copied.
    if (old.empty() || !FileExists(oldArchive) || !FileExists(oldSig)) return;
    const std::u16string newSig = archivePath_ + u".sig";
    QV_LOG(1, "Old archives found, lets copy them");
    QV_LOG(1, "Files will be %s and %s", qv::ToUtf8(archivePath_).c_str(), qv::ToUtf8(newSig).c_str());
    // TRUE makes the copy fail if the target already exists, so a file that has appeared there in
    // the meantime is not overwritten.
    BOOL a = CopyFileW(oldArchive.c_str(), archivePath_.c_str(), TRUE);
    QV_LOG(1, "Copy status for Archive: %s", a ? "Success" : "Error");
    BOOL s = CopyFileW(oldSig.c_str(), newSig.c_str(), TRUE);
    QV_LOG(1, "Copy status for Archive Sig: %s", s ? "Success" : "Error");
}

// The state of the process's pass, shared by all PortMapCore objects. Every field is read and
// written with lock held.
struct PortMapCore::Pass {
    std::mutex lock;
    // Counts the BeginPass calls not yet matched by EndPass. Zero together with dirty means that a
    // pass has ended but its write failed.
    int open = 0;
    std::u16string path;             // the archive the pass is over
    bool dirty = false;              // the working copy holds changes not yet written
    // The copy is made when the pass opens and kept while it is open or dirty.
    std::u16string base;             // the stored document the copy started from
    std::optional<Stamp> baseStamp;  // and its entry
    std::u16string doc;              // the working copy's text, while docCurrent
    bool docCurrent = false;
    // During a Borrow this field holds the borrowing object's own accessor, and the object holds
    // the copy.
    qv::ComPtr<IXMLSimpleAccessor> shared;  // the working copy, parsed
    unsigned long generation = 0;    // counts the copy's changes
    // The port-id index over the copy, kept from one operation to the next
    // and brought up to date with each change of one device.
    std::optional<PortIndex> index;
    int pathLookups = 0;
};

// Lends the pass's accessor, index and lookup count to one core for one operation, so that the
// steps run the same code inside and outside a pass. The pass's lock must be held for the whole
// life of the object, because the swap leaves the pass without its copy.
class PortMapCore::Borrow {
public:
    Borrow(PortMapCore* core, Pass& pass, bool mutating)
        : core_(core), pass_(pass), mutating_(mutating), before_(pass.generation) {
        std::swap(core_->accessor_, pass_.shared);
        std::swap(core_->index_, pass_.index);
        std::swap(core_->pathLookups_, pass_.pathLookups);
    }
    ~Borrow() {
        // True when the steps changed the copy but did not get as far as
        // putAccessorContentInSecuredArchive, which would have raised the generation. Example: Add
        // removes a device of the same friendly name and then finds the map full; the text kept by
        // KeepUndo is loaded again and the removed device is back.
        if (mutating_ && !core_->untouched_ && core_->changed_ && pass_.generation == before_) {
            if (pass_.docCurrent) {
                core_->accessor_->LoadXML(MakeBstr(pass_.doc));
            } else {
                QV_LOG(1, "PMC: an unwritten change of the pass's map cannot be undone; it is kept.");
                pass_.dirty = true;
                ++pass_.generation;
            }
            core_->DropIndex();
        }
        // Swapped back last: the undo above works on the copy through the core's accessor_.
        std::swap(core_->accessor_, pass_.shared);
        std::swap(core_->index_, pass_.index);
        std::swap(core_->pathLookups_, pass_.pathLookups);
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

private:
    PortMapCore* core_;
    Pass& pass_;
    bool mutating_;
    unsigned long before_;
};

// There is one pass per process, whichever archive an object works on, so callers lock it and
// compare its path before they use the copy.
PortMapCore::Pass& PortMapCore::ProcessPass() {
    static auto* pass = new Pass;  // never destroyed: a late operation may still look at it
    return *pass;
}

// Makes sure that the archive holds a map that can be read. It reports failures to the log alone;
// an operation that needs the map meets them again and raises them.
void PortMapCore::PlaceFirstDocument() {
    // Inside this process's pass over the map, a stored entry that is still
    // the one the pass read is readable: the many objects a pass makes need
    // not read it whole again, one after the other under the archive's lock.
    std::optional<Stamp> passRead;
    {
        Pass& pass = ProcessPass();
        // Only the stamp is taken out under the pass's lock, so other threads are not held up
        // while this one waits for the archive.
        std::lock_guard<std::mutex> g(pass.lock);
        if (pass.path == archivePath_ && pass.open > 0) passRead = pass.baseStamp;
    }
    // Under the lock: reads the map, or places an empty one when it cannot.
    auto place = [&]() {
        qv::Bstr doc;
        // The stamp is compared only if the pass supplied one. If the stored entry has changed
        // since, or its stamp cannot be read, the map is read in full.
        HRESULT hr = passRead && StoredStamp() == passRead ? S_OK : getSecuredArchiveContents(doc);
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::constructor, getSecuredArchiveContents failed, putting empty one in secured archive.");
            hr = placeSecuredArchiveContents(MakeBstr(kFirstDocument));
            if (SUCCEEDED(hr))
                QV_LOG(4, "PMC::constructor, put empty port map in the secured archive.");
            else
                QV_LOG(2, "PMC::constructor, placeSecuredArchiveContents for empty map failed.");
        } else {
            QV_LOG(4, "PMC::constructor,a port map has already been placed in the secured archive.");
        }
        return hr;
    };
    HRESULT hr = S_OK, refused = S_OK;
    bool held = false, again = false;
    {
        ArchiveLock lock(archive_.get());
        // A corrupt map that the archive component has just set aside is
        // missing on the second try, and gets a fresh map below.
        again = !lock.held() && lock.result() != HRESULT_FROM_WIN32(WAIT_TIMEOUT);
        held = lock.held();
        refused = lock.result();
        if (held) hr = place();
    }
    // The first lock object is gone by now, so the second attempt asks for the lock anew. A
    // timeout is left out, as trying again could double the 64 seconds.
    if (again) {
        ArchiveLock lock(archive_.get());
        held = lock.held();
        refused = lock.result();
        if (held) hr = place();
    }
    if (!held) {
        QV_LOG(2, "PMC::constructor, error code:%d see log messages", static_cast<int>(refused));
        return;
    }
    if (FAILED(hr)) QV_LOG(2, "PMC::constructor, error code:%d see log messages", static_cast<int>(hr));
}

// ---- reading and writing the document -------------------------------------------

HRESULT PortMapCore::getSecuredArchiveContents(qv::Bstr& out) {
    QV_LOG(3, "Entering PMC::getSecuredArchiveContents.");
    HRESULT hr = archive_->GetStream(MakeBstr(kEntry), kArchiveUtf8, out.put());
    // A success without text counts as a failure, so that a caller can rely on having a document
    // whenever this succeeds.
    if (SUCCEEDED(hr) && out.null()) hr = E_FAIL;
    if (FAILED(hr))
        QV_LOG(2, "PMC::getSecuredArchiveContents, GetStream failed!");
    else
        QV_LOG(5, "PMC::getSecuredArchiveContents, GetStream succeeded!  content: %S", out.get());
    QV_LOG(3, "Exiting PMC::getSecuredArchiveContents.");
    return hr;
}

HRESULT PortMapCore::placeSecuredArchiveContents(BSTR xml) {
    QV_LOG(3, "Entering PMC::placeSecuredArchiveContents.  \ncontent: %S", xml);
    // Cleared before the write: should AddStream fail halfway, the text remembered from the last
    // write can no longer be matched to the entry.
    written_.reset();
    HRESULT hr = archive_->AddStream(MakeBstr(kEntry), xml, kArchiveNoEnvelope);
    // Also after a failure: what readers kept is checked again, never wrongly kept.
    NotePortMapChange();
    if (FAILED(hr)) QV_LOG(2, "PMC::placeSecuredArchiveContents, AddStream failed!");
    QV_LOG(3, "Exiting PMC::placeSecuredArchiveContents.");
    return hr;
}

HRESULT PortMapCore::putAccessorContentInSecuredArchive() {
    QV_LOG(3, "Entering PMC::putAccessorContentInSecuredArchive.");
    // Set by RunSteps for an operation inside a pass. Nothing goes to the archive then; the change
    // is only marked for the pass's end.
    if (deferTo_) {
        // The pass's copy holds the change already; its end writes the copy
        // as text once, made here only for the log.
        deferTo_->docCurrent = false;
        if (LogAdmits(4)) {
            qv::Bstr xml;
            if (accessor_->XMLGet(MakeBstr(u"/"), 8, xml.put()) == S_OK) {
                QV_LOG(4, "PMC::putAccessorContentInSecuredArchive,XMLGet whole content succeeded, is: %S", xml.get());
                deferTo_->doc = xml.str();
                deferTo_->docCurrent = true;
            }
        }
        deferTo_->dirty = true;
        // Tells the Borrow around this operation that the change is complete and must not be
        // undone.
        ++deferTo_->generation;
        QV_LOG(3, "Exiting PMC::putAccessorContentInSecuredArchive.");
        return S_OK;
    }
    qv::Bstr xml;
    HRESULT hr = accessor_->XMLGet(MakeBstr(u"/"), 8, xml.put());
    if (hr != S_OK) {
        QV_LOG(2, "PMC::putAccessorContentInSecuredArchive, XMLGet failed.!");
        QV_LOG(3, "Exiting PMC::putAccessorContentInSecuredArchive.");
        // S_FALSE means that nothing was found. Returned as it is, it would pass for success, so
        // it becomes E_FAIL.
        return FAILED(hr) ? hr : E_FAIL;
    }
    QV_LOG(4, "PMC::putAccessorContentInSecuredArchive,XMLGet whole content succeeded, is: %S", xml.get());
    hr = placeSecuredArchiveContents(xml);
    if (SUCCEEDED(hr)) {
        QV_LOG(4, "PMC::putAccessorContentInSecuredArchive, placeSecuredArchiveContents succeeded!");
        // Still under the archive's lock: the stored entry is this text.
        if (std::optional<Stamp> stamp = StoredStamp()) written_ = Written{*stamp, std::move(xml)};
    } else
        QV_LOG(2, "PMC::putAccessorContentInSecuredArchive, placeSecuredArchiveContents failed!");
    QV_LOG(3, "Exiting PMC::putAccessorContentInSecuredArchive.");
    return hr;
}

// ---- the shared frame of every operation -----------------------------------------

void PortMapCore::RequireObjects() const {
    if (!archive_) qv::Fail(FAILED(hrArchive_) ? hrArchive_ : E_FAIL, "PMC: no secured archive object");
    if (!accessor_) qv::Fail(FAILED(hrAccess_) ? hrAccess_ : E_FAIL, "PMC: no XML accessor object");
}

// Does not return. hr may also be S_FALSE, for a query without match; the exception carries it on,
// and CPM's Call turns it back into a plain result. A text longer than the buffer is cut off.
void PortMapCore::Raise(const OpTexts& texts, HRESULT hr) {
    char text[160];
    std::snprintf(text, sizeof text, texts.error, static_cast<int>(hr));
    QV_LOG(2, "%s", text);
    throw CPException(text, hr);
}

HRESULT PortMapCore::Load(const OpTexts& texts, const qv::Bstr& doc) {
    if (texts.contents) QV_LOG(4, texts.contents, doc.get());
    // The index describes the document about to be replaced, so it goes even if the load then
    // fails.
    DropIndex();
    HRESULT hr = accessor_->LoadXML(doc);
    if (FAILED(hr)) {
        QV_LOG(2, "%s", texts.loadFailure);
        return hr;
    }
    QV_LOG(4, "%s", texts.loaded);
    return S_OK;
}

// Three values that tell one stored state of the entry from another without reading it. DOS times
// advance in steps of two seconds, so for two quick writes it is the CRC and the size that differ.
// nullopt means that the state is not known, and callers then read the entry.
std::optional<PortMapCore::Stamp> PortMapCore::StoredStamp() {
    const qv::Bstr entry = MakeBstr(kEntry);
    ULONG values[3];
    const ULONG items[3] = {2, 4, 1};  // CRC-32, uncompressed size, DOS date and time
    for (int i = 0; i < 3; ++i) {
        qv::Variant v;
        if (FAILED(archive_->GetFileInfoItem(entry, items[i], v.put())) || v.v.vt != VT_UI4) return std::nullopt;
        values[i] = v.v.ulVal;
    }
    return Stamp{values[0], values[1], values[2]};
}

// Brings the accessor to the stored document by the cheapest way: nothing to do if it is already
// loaded, else the text this object wrote last, else a read of the archive. The caller holds the
// archive's lock, so the stamp taken first still fits the text read after it.
HRESULT PortMapCore::ReadDocument(const OpTexts& texts) {
    std::optional<Stamp> stamp = StoredStamp();
    // The test for a stamp comes first because two empty optionals compare equal, and an unknown
    // entry would then pass for the loaded one.
    if (stamp && loaded_ == stamp) {
        QV_LOG(5, "PMC: the stored port map is the one already loaded.");
        return S_OK;
    }
    // From here until the load succeeds, the accessor is not known to match the store; an early
    // return leaves it that way.
    loaded_.reset();
    qv::Bstr read;
    const qv::Bstr* doc = &read;
    HRESULT hr = S_OK;
    // The usual case after an own change: RunSteps has cleared loaded_, but the text written is
    // still at hand and only needs parsing.
    if (stamp && written_ && written_->stamp == *stamp) {
        QV_LOG(5, "PMC: the stored port map is the one this object wrote last.");
        doc = &written_->doc;
    } else {
        hr = getSecuredArchiveContents(read);
    }
    if (FAILED(hr)) {
        // An unreadable map is an error, not an empty success.
        QV_LOG(2, "%s", texts.readFailure);
        return hr;
    }
    hr = Load(texts, *doc);
    if (SUCCEEDED(hr)) loaded_ = stamp;
    return hr;
}

// Whether operations on this archive must use the pass's copy. A copy that is dirty with no pass
// open still counts, since its changes are not in the store yet. The caller holds the pass's lock.
bool PortMapCore::Covers(const Pass& pass) const { return pass.path == archivePath_ && (pass.open > 0 || pass.dirty); }

template <class Steps> HRESULT PortMapCore::RunSteps(Steps&& steps, Pass* pass) {
    // The steps say when they changed the accessor's document (also before
    // they throw), and when they left it as loaded after all.
    untouched_ = false;
    changed_ = false;
    indexFollows_ = false;
    deferTo_ = pass;
    // A destructor does the tidying, so it also runs when the steps throw. The flags themselves
    // stay set, because Borrow's destructor reads them afterwards.
    struct Changed {
        PortMapCore* core;
        ~Changed() {
            core->deferTo_ = nullptr;
            if (core->untouched_ || !core->changed_) return;
            // The accessor no longer holds the document as it was loaded, so the next operation
            // outside a pass must load it again, whether or not the change was stored.
            core->loaded_.reset();
            // The index survives only if IndexAppended, IndexReplaced or IndexRemoved brought it
            // up to date.
            if (!core->indexFollows_) core->DropIndex();
        }
    } changed{this};
    return steps();
}

// The frame of every changing operation: it finds the right copy of the map, runs the steps on it
// and raises their failure. The steps must set changed_ when they alter the accessor's document,
// and call putAccessorContentInSecuredArchive to keep the change.
template <class Steps> void PortMapCore::Mutate(const OpTexts& texts, Steps&& steps) {
    RequireObjects();
    HRESULT hr;
    Pass& pass = ProcessPass();
    std::unique_lock<std::mutex> passLock(pass.lock);
    const bool inPass = Covers(pass);
    // Outside a pass the archive's lock is enough. Keeping the mutex would make all objects of the
    // process wait for one another, also those on other archives.
    if (!inPass) passLock.unlock();
    if (inPass) {
        // The inner scope matters: the copy must be back in the pass before WritePass below, which
        // reads it from there.
        Borrow borrowed(this, pass, true);
        hr = RunSteps(steps, &pass);
    } else {
        ArchiveLock lock(archive_.get());
        // A lock that was not obtained leaves its failure in hr, and the steps do not run.
        hr = lock.held() ? ReadDocument(texts) : lock.result();
        if (SUCCEEDED(hr)) hr = RunSteps(steps, nullptr);
    }
    // A copy left over from a pass whose write failed goes out with the next change.
    if (inPass && pass.open == 0 && pass.dirty) WritePass(pass);
    if (FAILED(hr)) Raise(texts, hr);
}

namespace {
const char kPassTexts[] = "PMC::EndPass, error code:%d see log messages";
}  // namespace

// Lists the texts of the devices in the accessor's document under each of their port ids, in
// document order. A device with two ids appears under both, one without an id not at all. The
// texts are copies, so they outlast the next Load, which drops the index.
bool PortMapCore::DevicesById(std::unordered_map<std::u16string, std::vector<std::u16string>>& out) {
    BuildIndex();
    if (!index_->usable) return false;
    for (const auto& [id, at] : index_->byPortId)
        for (size_t i : at) out[id].push_back(index_->devices[i]);
    return true;
}

// Stores the pass's copy and drops it, or returns false and leaves it dirty for a later try. The
// caller holds the pass's lock, no Borrow is alive, and no pass is open any more.
bool PortMapCore::WritePass(Pass& pass) {
    static const OpTexts kTexts{"PMC::EndPass, get existing SAM content failed.", nullptr, "PMC::EndPass, LoadXML failed!",
                                "PMC::EndPass, LoadXML succeeded", kPassTexts};
    ArchiveLock lock(archive_.get());
    if (!lock.held()) return false;
    // Whatever the accessor holds from here on is none of the loaded documents.
    struct Forget {
        // The merge loads several documents into the object's own accessor, so neither loaded_ nor
        // the index may outlive this call.
        PortMapCore* core;
        ~Forget() {
            core->loaded_.reset();
            core->DropIndex();
        }
    } forget{this};
    if (!pass.docCurrent) {
        qv::Bstr text;
        HRESULT got = pass.shared ? pass.shared->XMLGet(MakeBstr(u"/"), 8, text.put()) : E_FAIL;
        if (got != S_OK) {
            QV_LOG(2, "PMC::EndPass, the pass's map could not be read: 0x%x; it is kept.", static_cast<unsigned>(got));
            return false;
        }
        pass.doc = text.str();
        pass.docCurrent = true;
    }
    std::optional<Stamp> now = StoredStamp();
    HRESULT hr;
    // An unchanged stamp means that the store still holds what the pass started from, and the copy
    // can replace it whole. The test of now keeps two unknown stamps from counting as equal.
    if (now && now == pass.baseStamp) {
        hr = placeSecuredArchiveContents(MakeBstr(pass.doc));
    } else {
        // Another process wrote the map during the pass: the devices the pass
        // changed, added or removed replace theirs in what it wrote.
        QV_LOG(2, "PMC::EndPass, the stored map changed during the pass; merging the pass's devices into it.");
        std::unordered_map<std::u16string, std::vector<std::u16string>> before, after;
        qv::Bstr stored;
        // The order matters, as all three documents go through one accessor: the pass's start,
        // then its result, and last the stored map, which stays loaded for the edits below.
        bool merge = SUCCEEDED(Load(kTexts, MakeBstr(pass.base))) && DevicesById(before) &&
                     SUCCEEDED(Load(kTexts, MakeBstr(pass.doc))) && DevicesById(after) &&
                     SUCCEEDED(getSecuredArchiveContents(stored)) && SUCCEEDED(Load(kTexts, stored));
        if (merge) {
            auto replace = [&](const std::u16string& id, const std::vector<std::u16string>& devices) {
                const qv::Bstr path = MakeBstr(DevicePath(id)), empty = MakeBstr(u"");
                // Each round takes out devices with the id until none is found, because several
                // may share it. The pass's versions are then appended at the end of the list.
                while (accessor_->XMLSet(path, empty, 3) == S_OK) {
                }
                for (const std::u16string& d : devices) accessor_->XMLSet(MakeBstr(u"./DeviceList"), MakeBstr(d), 2);
            };
            static const std::vector<std::u16string> kNone;
            // Example: the pass began with A and B, changed A, removed B and added C. A and C are
            // written from the copy, B is taken out, and a device D that the other process stored
            // meanwhile stays.
            for (const auto& [id, devices] : after) {
                auto it = before.find(id);
                if (it == before.end() || it->second != devices) replace(id, devices);
            }
            for (const auto& [id, devices] : before)
                if (!after.count(id)) replace(id, kNone);
            // No steps are running, so deferTo_ is null and this writes to the archive itself.
            hr = putAccessorContentInSecuredArchive();
        } else {
            QV_LOG(2, "PMC::EndPass, the maps could not be merged; the pass's map is written as it is.");
            hr = placeSecuredArchiveContents(MakeBstr(pass.doc));
        }
    }
    if (FAILED(hr)) {
        QV_LOG(2, "PMC::EndPass, the pass's map could not be written: 0x%x; it is kept.", static_cast<unsigned>(hr));
        return false;
    }
    // Only after the write succeeded; until then this copy is the one place where the pass's
    // changes exist.
    DropCopy(pass);
    return true;
}

// Opens a pass, or joins the one already open over the same archive. The first call reads the
// store; a copy left dirty by a failed write is taken up again instead, so its changes are not
// lost.
void PortMapCore::BeginPass() {
    static const OpTexts kTexts{"PMC::BeginPass, get existing SAM content failed.", nullptr, "PMC::BeginPass, LoadXML failed!",
                                "PMC::BeginPass, LoadXML succeeded", "PMC::BeginPass, error code:%d see log messages"};
    RequireObjects();
    Pass& pass = ProcessPass();
    std::lock_guard<std::mutex> g(pass.lock);
    if (pass.path != archivePath_) {
        // There is room for one copy, so passes over two archives cannot be open together.
        if (pass.open > 0) qv::Fail(E_UNEXPECTED, "PMC::BeginPass, a pass over another map is open");
        if (pass.dirty) QV_LOG(1, "PMC::BeginPass, the unwritten pass of another map is given up");
        DropCopy(pass);
        pass.path = archivePath_;
    }
    if (pass.open == 0 && !pass.dirty) {
        // One read of the store for the whole pass.
        ArchiveLock lock(archive_.get());
        if (!lock.held()) Raise(kTexts, lock.result());
        qv::Bstr stored;
        HRESULT hr = getSecuredArchiveContents(stored);
        qv::ComPtr<IXMLSimpleAccessor> shared;
        // The pass gets an accessor of its own, as the copy has to live on when the object that
        // opened the pass is gone.
        if (SUCCEEDED(hr)) hr = qv::CreateByProgId(u"RADIZ.XMLSimpleAccessor", shared);
        if (SUCCEEDED(hr) && delimiterSet_) hr = shared->put_delimiter(MakeBstr(kDelimiter));
        if (SUCCEEDED(hr)) hr = shared->LoadXML(stored);
        // Raised before any part of the copy is set and before the count goes up, so a failed call
        // needs no EndPass.
        if (FAILED(hr)) Raise(kTexts, hr);
        pass.base = pass.doc = stored.str();
        pass.docCurrent = true;
        // Taken under the same lock as the text, so the two belong together. WritePass compares it
        // to see whether another process has written since.
        pass.baseStamp = StoredStamp();
        pass.shared = shared;
        pass.index.reset();
        pass.pathLookups = 0;
    }
    // Counted last, when the copy is ready for use.
    ++pass.open;
}

// Forgets the copy but leaves path, open and generation alone; they belong to the pass, not to its
// copy.
void PortMapCore::DropCopy(Pass& pass) {
    pass.dirty = false;
    pass.doc.clear();
    pass.docCurrent = false;
    pass.shared.reset();
    pass.base.clear();
    pass.baseStamp.reset();
    pass.index.reset();
    pass.pathLookups = 0;
}

// Closes one level of the pass; the last one writes the copy if it was changed. A call without a
// pass open over this archive does nothing.
void PortMapCore::EndPass() {
    RequireObjects();
    Pass& pass = ProcessPass();
    std::lock_guard<std::mutex> g(pass.lock);
    if (pass.path != archivePath_ || pass.open == 0) return;
    if (--pass.open > 0) return;
    if (!pass.dirty) {
        DropCopy(pass);
        return;
    }
    // The copy stays dirty and keeps covering the archive. The next operation on it, or the end of
    // the next pass, tries the write again.
    if (!WritePass(pass)) qv::Fail(E_FAIL, "PMC::EndPass, the pass's map could not be written; it is kept");
}

// ---- the operations ------------------------------------------------------------------

bool PortMapCore::removeBasedonFriendlyName(std::u16string_view name, std::u16string_view portId) {
    // In XPath, != holds if any PortID of the device differs. A device with the ids P1 and P2 is
    // therefore found when portId is P1, and a device without a PortID is not found at all.
    const qv::Bstr path = MakeBstr(u"./DeviceList/Device[./FriendlyName = " + qv::XPathLiteral(name) +
                                   u"][./PortID != " + qv::XPathLiteral(portId) + u"]");
    QV_LOG(4, "PMC::removeBasedonFriendlyName, CPPathRemDevice: %S", path.get());
    if (!MayHoldNameBesides(name, portId)) return false;
    // Without an index that knows the names, a read tells whether there is
    // anything to remove before the copy is kept for undoing it.
    if (!(index_ && index_->usable && index_->namesUsable)) {
        qv::Bstr found;
        if (accessor_->XMLGet(path, 1, found.put()) == S_FALSE) return false;
    }
    // Must come before the first removal, because afterwards the text of the old state can no
    // longer be made.
    KeepUndo();
    const qv::Bstr empty = MakeBstr(u"");
    bool removed = false;
    // Goes on until nothing matches, as several devices may bear the name. The flag is set in each
    // round, so that an exception in a later one still finds the change recorded.
    while (accessor_->XMLSet(path, empty, 3) == S_OK) {
        removed = true;
        changed_ = true;
        DropIndex();
    }
    return removed;
}

// False is a firm no, true only means that the document has to be asked. The inner test is the
// same as that of the path: any id other than portId counts.
bool PortMapCore::MayHoldNameBesides(std::u16string_view name, std::u16string_view portId) {
    if (!index_ || !index_->usable || !index_->namesUsable) return true;
    auto it = index_->byName.find(std::u16string(name));
    if (it == index_->byName.end()) return false;
    for (size_t i : it->second)
        for (const std::u16string& id : index_->ids[i])
            if (id != portId) return true;
    return false;
}

// Saves the copy's text inside a pass so that Borrow can go back to it. Outside a pass nothing is
// needed: the store still holds the old map, and the next operation loads it again. If the text
// cannot be made, Borrow keeps the change instead.
void PortMapCore::KeepUndo() {
    if (!deferTo_ || deferTo_->docCurrent) return;
    qv::Bstr xml;
    if (accessor_->XMLGet(MakeBstr(u"/"), 8, xml.put()) != S_OK) return;
    deferTo_->doc = xml.str();
    deferTo_->docCurrent = true;
}

void PortMapCore::DropIndex() {
    index_.reset();
    // The count starts again with each new state of the document. A map that changes between
    // lookups thus stays with path searches and does not pay for an index each time.
    pathLookups_ = 0;
}

namespace {
// A device, its port ids and its friendly names, two pieces a node: its
// name and its text.
std::u16string EntriesPath(std::u16string_view device) {
    const std::u16string d(device);
    // ReadEntries relies on the document order of the result: each device comes before its own ids
    // and names, and these come before the next device.
    return d + u" | " + d + u"/PortID | " + d + u"/FriendlyName";
}

// The device at a place of the list, counted from 1.
std::u16string NthDevice(size_t n) { return u"./DeviceList/Device[" + qv::ToUtf16(std::to_string(n)) + u"]"; }

void AddPlace(std::vector<size_t>& at, size_t place) {
    // Keeps the list sorted and without duplicates; TakePlace searches it by halves and depends on
    // that.
    auto it = std::lower_bound(at.begin(), at.end(), place);
    if (it == at.end() || *it != place) at.insert(it, place);
}
}  // namespace

// Reads name and text in turn and enters them into the index, the first device at place first.
// With first = 4, the pieces Device, its text, PortID and the element holding P1 set devices[4],
// add P1 to ids[4] and put 4 under P1. On false the index may be half filled and must not be used.
bool PortMapCore::ReadEntries(std::u16string_view all, size_t first, PortIndex& into) {
    std::u16string_view rest = all;
    size_t place = first;
    bool any = false;
    for (;;) {
        size_t a = rest.find(kDelimiter[0]);
        if (a == std::u16string_view::npos) return false;
        std::u16string_view name = rest.substr(0, a);
        size_t b = rest.find(kDelimiter[0], a + 1);
        std::u16string_view text = rest.substr(a + 1, b == std::u16string_view::npos ? std::u16string_view::npos : b - a - 1);
        if (name == u"Device") {
            // Only from the second device on does the place advance, so the first one lands
            // exactly at first.
            if (any) ++place;
            any = true;
            // Grown only when needed: for a replaced device the place exists already and is
            // overwritten.
            if (into.devices.size() <= place) {
                into.devices.resize(place + 1);
                into.ids.resize(place + 1);
            }
            into.devices[place] = std::u16string(text);
        } else if (name == u"PortID" && any) {
            std::optional<std::u16string> id = PlainText(text, u"PortID");
            // One id that cannot be worked out spoils the whole index, since a lookup could then
            // miss a device that the path search finds.
            if (!id) return false;
            // A device with the id twice is one match.
            AddPlace(into.byPortId[*id], place);
            into.ids[place].push_back(std::move(*id));
        } else if (name == u"FriendlyName" && any) {
            // An unreadable name costs less: it only rules out answers by friendly name, while
            // lookups by port id stay correct.
            std::optional<std::u16string> n = PlainText(text, u"FriendlyName");
            if (n)
                AddPlace(into.byName[*n], place);
            else
                into.namesUsable = false;
        } else {
            return false;
        }
        if (b == std::u16string_view::npos) break;
        rest = rest.substr(b + 1);
    }
    return true;
}

void PortMapCore::BuildIndex() {
    // Left in place even if the building fails. An index that is present but not usable keeps
    // FindByPortId from trying again on the same document.
    index_.emplace();
    if (!delimiterSet_) return;
    qv::Bstr lists;
    HRESULT hr = accessor_->XMLGet(MakeBstr(u"./DeviceList"), 1, lists.put());
    // Places are turned into paths such as ./DeviceList/Device[3], and XPath counts these per
    // parent. With two lists such a path could mean two devices, so changes then drop the index
    // instead of following.
    const bool oneList = hr == S_OK && lists.view() == u"DeviceList";
    qv::Bstr all;
    hr = accessor_->XMLGet(MakeBstr(EntriesPath(u"./DeviceList/Device")), 1 | 8, all.put());
    // A map without devices is a valid index that finds nothing.
    if (hr == S_FALSE) {
        index_->usable = true;
        index_->oneList = oneList;
        return;
    }
    if (hr != S_OK) return;
    PortIndex built;
    if (!ReadEntries(all.view(), 0, built)) return;
    built.usable = true;
    built.oneList = oneList;
    qv::Bstr every;
    // Compares the number of Device elements at any depth with those in the list: three names are
    // parted by two delimiters, hence the + 1. When they agree, a search by .//Device sees the
    // same devices as the index.
    if (accessor_->XMLGet(MakeBstr(u".//Device"), 1, every.put()) == S_OK)
        built.onlyDevices = static_cast<size_t>(std::count(every.view().begin(), every.view().end(), kDelimiter[0])) + 1 ==
                            built.devices.size();
    *index_ = std::move(built);
}

// The place, counted from 0, of the first device with the id. Without an answer the caller skips
// the index update, and RunSteps drops the index after the change.
std::optional<size_t> PortMapCore::IndexedPlace(std::u16string_view portId) const {
    if (!index_ || !index_->usable || !index_->oneList) return std::nullopt;
    auto it = index_->byPortId.find(std::u16string(portId));
    if (it == index_->byPortId.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

namespace {
// Takes place out of every list, the places after it moving one down.
void TakePlace(std::unordered_map<std::u16string, std::vector<size_t>>& lists, size_t place, bool shift) {
    for (auto it = lists.begin(); it != lists.end();) {
        // Example for place 2 and the list 1, 2, 4: with shift it becomes 1, 3, without it 1, 4.
        // Without shift the place stays in use, for a device that was replaced.
        std::vector<size_t>& at = it->second;
        auto found = std::lower_bound(at.begin(), at.end(), place);
        if (found != at.end() && *found == place) found = at.erase(found);
        if (shift)
            for (; found != at.end(); ++found) --*found;
        // Empty lists must go, because FindByPortId takes the mere presence of an id for a match.
        if (at.empty())
            it = lists.erase(it);
        else
            ++it;
    }
}
}  // namespace

// Checks the number of devices with two reads: the last expected one exists and the one after it
// does not. For 0 only the second read is made.
bool PortMapCore::DevicesAre(size_t count) {
    qv::Bstr name;
    return (count == 0 || accessor_->XMLGet(MakeBstr(NthDevice(count)), 1, name.put()) == S_OK) &&
           accessor_->XMLGet(MakeBstr(NthDevice(count + 1)), 1, name.put()) == S_FALSE;
}

// Enters the device that was just added to the end of the list. Paths count from 1 and places from
// 0, so with 5 devices known the new one is Device[6] at place 5. Any doubt drops the index, which
// costs time but no correctness.
void PortMapCore::IndexAppended() {
    if (!index_ || !index_->usable || !index_->oneList) return DropIndex();
    const size_t count = index_->devices.size();
    qv::Bstr read;
    // What was appended may be no device.
    if (!DevicesAre(count + 1) || accessor_->XMLGet(MakeBstr(EntriesPath(NthDevice(count + 1))), 1 | 8, read.put()) != S_OK ||
        !ReadEntries(read.view(), count, *index_) || index_->devices.size() != count + 1)
        return DropIndex();
    // The search starts at 1 to pass over the device's own tag. A nested Device would be found by
    // .//Device but is not in the index.
    if (index_->devices.back().find(u"<Device", 1) != std::u16string::npos) index_->onlyDevices = false;
    indexFollows_ = true;
}

// Reads the device at this place again after it was rewritten. Its old ids and names are taken out
// first, since ReadEntries only adds.
void PortMapCore::IndexReplaced(size_t at) {
    if (!index_ || !index_->usable || !index_->oneList || at >= index_->devices.size()) return DropIndex();
    TakePlace(index_->byPortId, at, false);
    TakePlace(index_->byName, at, false);
    index_->ids[at].clear();
    qv::Bstr read;
    // The new text may have been no device, or more than one, and the places behind it would then
    // be wrong.
    if (!DevicesAre(index_->devices.size()) ||
        accessor_->XMLGet(MakeBstr(EntriesPath(NthDevice(at + 1))), 1 | 8, read.put()) != S_OK ||
        !ReadEntries(read.view(), at, *index_) || index_->devices.size() != index_->ids.size())
        return DropIndex();
    if (index_->devices[at].find(u"<Device", 1) != std::u16string::npos) index_->onlyDevices = false;
    indexFollows_ = true;
}

// Needs no read: the places behind the removed device move down by one. namesUsable and
// onlyDevices are left as they are; if the removed device was the reason they are false, only
// speed is lost.
void PortMapCore::IndexRemoved(size_t at) {
    if (!index_ || !index_->usable || !index_->oneList || at >= index_->devices.size()) return DropIndex();
    TakePlace(index_->byPortId, at, true);
    TakePlace(index_->byName, at, true);
    index_->devices.erase(index_->devices.begin() + static_cast<std::ptrdiff_t>(at));
    index_->ids.erase(index_->ids.begin() + static_cast<std::ptrdiff_t>(at));
    indexFollows_ = true;
}

// Gives the text of the devices with the id, several parted by the delimiter, or S_FALSE for none.
// The index and the path search give the same form, so callers need not know which one answered.
HRESULT PortMapCore::FindByPortId(std::u16string_view portId, qv::Bstr& out) {
    if (!index_) {
        // Building the index costs about ten lookups by path: a document
        // that is read for a few lookups only is searched by path.
        constexpr int kPathLookups = 8;
        // The first eight lookups on a document go by path, and the ninth builds the index.
        if (pathLookups_ < kPathLookups) {
            ++pathLookups_;
            return accessor_->XMLGet(MakeBstr(DevicePath(portId)), 8, out.put());
        }
        BuildIndex();
    }
    if (!index_->usable) return accessor_->XMLGet(MakeBstr(DevicePath(portId)), 8, out.put());
    auto it = index_->byPortId.find(std::u16string(portId));
    if (it == index_->byPortId.end()) {
        out = qv::Bstr();
        return S_FALSE;
    }
    std::u16string text;
    for (size_t i : it->second) {
        if (!text.empty()) text += kDelimiter;
        text += index_->devices[i];
    }
    out = MakeBstr(text);
    return S_OK;
}

// Adds a device unless its port id is already in the map. Other devices with the same friendly
// name are taken out first.
void PortMapCore::Add(IContent* record) {
    static const OpTexts kTexts{"PMC::Add, get existing SAM content.", "PMC::Add(), got secured archive contents: %S",
                                "PMC::Add, LoadXML failed!", "PMC::Add, LoadXML succeeded",
                                "PMC::Add, error code:%d see log messages"};
    if (!record) Raise(kTexts, E_POINTER);
    Mutate(kTexts, [&]() -> HRESULT {
        qv::Bstr portId;
        HRESULT hr = record->get_PortID(portId.put());
        if (FAILED(hr)) return hr;
        QV_LOG(4, "PMC::Add, CPPortID: %S", portId.get());
        qv::Bstr name;
        bool removed = false;
        if (SUCCEEDED(record->get_FriendlyName(name.put())) && !name.view().empty()) {
            try {
                removed = removeBasedonFriendlyName(name.view(), portId.view());
            } catch (const std::exception&) {
                QV_LOG(1, "PMC::Add(), Got exception while doing removeBasedonFriendlyName");
                removed = true;  // it may have removed some
            }
        }
        const qv::Bstr path = MakeBstr(DevicePath(portId.view()));
        qv::Bstr found;
        hr = FindByPortId(portId.view(), found);
        if (FAILED(hr)) return hr;
        if (hr == S_OK) {
            QV_LOG(4, "PMC::Add, selected device is already there.");
            // With nothing removed the document is still the one loaded, so it and its index stay
            // valid for the next operation.
            untouched_ = !removed;
            return S_OK;
        }
        QV_LOG(4, "PMC::Add, CPPathGetDevice: %S", path.get());
        // A device list carries at most this many devices: a longer map
        // could not be handed out whole.
        qv::Bstr last;
        // Asks for the device at the limit itself: if the limit were 3, Device[3] would exist as
        // soon as three are stored, and a fourth would be refused.
        const std::u16string limit = u"./DeviceList/Device[" + qv::ToUtf16(std::to_string(kPortMapMaxDevices)) + u"]";
        // Fewer devices in all than the limit: no list reaches it.
        const bool below = index_ && index_->usable && index_->devices.size() < kPortMapMaxDevices;
        if (!below && accessor_->XMLGet(MakeBstr(limit), 1, last.put()) == S_OK) {
            QV_LOG(1, "PMC::Add, the port map already holds %u devices; the device is not added.", kPortMapMaxDevices);
            // Devices removed above are not lost: outside a pass nothing has been written, and
            // inside one Borrow puts the old text back.
            return QV_E_PORTMAP_FULL;
        }
        qv::ComPtr<IContentXML> xmlForm;
        hr = record->QueryInterface(IID_IContentXML, xmlForm.put_void());
        if (FAILED(hr)) return hr;
        qv::Bstr xml;
        hr = xmlForm->ToXML(xml.put());
        if (FAILED(hr)) return hr;
        hr = accessor_->XMLSet(MakeBstr(u"./DeviceList"), xml, 2);
        QV_LOG(4, "PMC::Add, deviceContentXML: %S", xml.get());
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::Add, XMLSet failed!");
            return hr;
        }
        // Set before the index and the store are touched, so that a failure from here on still
        // marks the accessor's document as changed.
        changed_ = true;
        IndexAppended();
        QV_LOG(4, "PMC::Add, XMLSet succeeded!");
        return putAccessorContentInSecuredArchive();
    });
}

// The stored device of path as a new record.
static HRESULT StoredRecord(const qv::Bstr& xml, qv::ComPtr<IContent>& out) {
    // out is set only when all steps have succeeded, so a caller sees either a complete record or
    // none.
    CPComPtr<IContent> made;
    HRESULT hr = qv::CreateByProgId(u"RADIZ.DeviceContent.1", made);
    if (FAILED(hr)) return hr;
    qv::ComPtr<IContentXML> form;
    hr = made->QueryInterface(IID_IContentXML, form.put_void());
    if (FAILED(hr)) return hr;
    hr = form->FromXML(xml);
    if (FAILED(hr)) return hr;
    out = made.Get();
    return S_OK;
}

// Does one of two things. A record with nothing but its port id takes the whole device out; one
// with more set has RemoveWhatIsSet applied to the stored device, which is then written back. A
// port id that is not in the map is no error, and nothing is written.
void PortMapCore::Remove(IContent* record) {
    static const OpTexts kTexts{"PMC::Remove, get existing SAM content failed.", "PMC::Remove, got secured archive contents: %S",
                                "PMC::Remove, LoadXML failed!", "PMC::Remove, LoadXML succeeded",
                                "PMC::Remove, error code:%d see log messages"};
    if (!record) Raise(kTexts, E_POINTER);
    Mutate(kTexts, [&]() -> HRESULT {
        qv::Bstr portId;
        HRESULT hr = record->get_PortID(portId.put());
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
        QV_LOG(4, "PMC::Remove, CPPortID: %S", portId.get());
        const qv::Bstr path = MakeBstr(DevicePath(portId.view()));
        QV_LOG(4, "PMC::Remove, CPPathRemDevice: %S", path.get());
        qv::Bstr stored;
        hr = FindByPortId(portId.view(), stored);
        if (hr != S_OK) {
            QV_LOG(2, "PMC::Remove, XMLGet failed!");
            return FAILED(hr) ? hr : S_OK;
        }
        QV_LOG(4, "PMC::Remove, XMLGet succeeded!");
        QV_LOG(4, "PMC::Remove, deviceContentXML: %S", stored.get());
        qv::ComPtr<IDeviceContent> query;
        hr = record->QueryInterface(IID_IDeviceContent, query.put_void());
        if (FAILED(hr)) return hr;
        VARIANT_BOOL nothing = VARIANT_FALSE, onlyPort = VARIANT_FALSE;
        query->NothingSet(&nothing);
        hr = query->OnlyPortIDSet(&onlyPort);
        if (FAILED(hr)) return hr;
        // Looked up before the edit, while the index still describes the document that the path is
        // applied to.
        const std::optional<size_t> place = IndexedPlace(portId.view());
        if (nothing == VARIANT_TRUE && onlyPort == VARIANT_TRUE) {
            QV_LOG(4, "PMC::Remove, in PortID only set if");
            hr = accessor_->XMLSet(path, MakeBstr(u""), 3);
            if (SUCCEEDED(hr)) {
                changed_ = true;
                if (place) IndexRemoved(*place);
            }
        } else {
            QV_LOG(4, "PMC::Remove, in more than just PortID set if");
            qv::ComPtr<IContent> device;
            hr = StoredRecord(stored, device);
            if (FAILED(hr)) return hr;
            qv::ComPtr<IDeviceContent> target = device.As<IDeviceContent>();
            if (!target) return E_NOINTERFACE;
            hr = target->RemoveWhatIsSet(query.get());
            if (FAILED(hr)) return hr;
            qv::Bstr xml;
            hr = device.As<IContentXML>()->ToXML(xml.put());
            if (FAILED(hr)) return hr;
            hr = accessor_->XMLSet(path, xml, 3);
            if (SUCCEEDED(hr)) {
                changed_ = true;
                if (place) IndexReplaced(*place);
            }
        }
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::Remove, Setting removed device xml failed!");
            return S_OK;
        }
        QV_LOG(4, "PMC::Remove, XMLSet succeeded!");
        return putAccessorContentInSecuredArchive();
    });
}

// Applies the record's set values to the stored device with the same port id and takes its
// friendly name away from other devices. A port id that is not in the map is no error and adds
// nothing.
void PortMapCore::Update(IContent* record) {
    static const OpTexts kTexts{"PMC::Update, get existing SAM content failed.", "PMC::Update, got secured archive contents: %S",
                                "PMC::Update, LoadXML failed!", "PMC::Update, LoadXML succeeded",
                                "PMC::Update, error code:%d see log messages"};
    if (!record) Raise(kTexts, E_POINTER);
    Mutate(kTexts, [&]() -> HRESULT {
        qv::Bstr portId;
        HRESULT hr = record->get_PortID(portId.put());
        if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
        QV_LOG(4, "PMC::Update, CPPortID: %S", portId.get());
        const qv::Bstr path = MakeBstr(DevicePath(portId.view()));
        QV_LOG(4, "PMC::Update, CPPathUpdateDevice: %S", path.get());
        qv::Bstr stored;
        hr = FindByPortId(portId.view(), stored);
        if (hr != S_OK) {
            QV_LOG(2, "PMC::Update, XMLGet failed!");
            return FAILED(hr) ? hr : S_OK;
        }
        QV_LOG(4, "PMC::Update, XMLGet succeeded!");
        QV_LOG(4, "PMC::Update, deviceContentXML: %S", stored.get());
        qv::ComPtr<IDeviceContent> query;
        hr = record->QueryInterface(IID_IDeviceContent, query.put_void());
        if (FAILED(hr)) return hr;
        qv::ComPtr<IContent> device;
        hr = StoredRecord(stored, device);
        if (FAILED(hr)) return hr;
        qv::ComPtr<IDeviceContent> target = device.As<IDeviceContent>();
        if (!target) return E_NOINTERFACE;
        // Works on a separate record made from the stored text, so the document is untouched if
        // this fails.
        hr = target->UpdateWhatIsSet(query.get());
        if (FAILED(hr)) return hr;
        qv::Bstr name;
        if (FAILED(record->get_FriendlyName(name.put()))) QV_LOG(1, "PMC::Update, Get Friendly name threw an exception");
        QV_LOG(4, "PMC::Update, Going to delete entries with friendly name: %S", name.get() ? name.get() : u"");
        bool removed = false;
        if (!name.view().empty()) {
            try {
                removed = removeBasedonFriendlyName(name.view(), portId.view());
                QV_LOG(4, "PMC::Update, Removed Friendly name %S", name.get());
            } catch (const std::exception&) {
                QV_LOG(1, "PMC::Update, removeBasedonFriendlyName threw an exception");
                removed = true;  // it may have removed some
            }
        }
        qv::Bstr xml;
        hr = device.As<IContentXML>()->ToXML(xml.put());
        if (FAILED(hr)) return hr;
        // A document that would be stored as it is stored now is not
        // written again.
        if (!removed && xml.view() == stored.view()) {
            QV_LOG(4, "PMC::Update, the stored device is unchanged.");
            untouched_ = true;
            return S_OK;
        }
        // After a removal the index is gone and there is no place; RunSteps then leaves the next
        // lookups to start afresh.
        const std::optional<size_t> place = IndexedPlace(portId.view());
        hr = accessor_->XMLSet(path, xml, 3);
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::Update, Setting updated device xml failed!");
            return S_OK;
        }
        changed_ = true;
        QV_LOG(4, "PMC::Update, XMLSet succeeded!");
        qv::Bstr now;
        // The record's text may differ from the stored one in form alone. Read back from the
        // document, both are written by the same accessor, so equal texts now mean that nothing
        // really changed and the write can be spared.
        if (!removed && accessor_->XMLGet(path, 8, now.put()) == S_OK && now.view() == stored.view()) {
            QV_LOG(4, "PMC::Update, the stored device is unchanged.");
            untouched_ = true;
            return S_OK;
        }
        if (place) IndexReplaced(*place);
        return putAccessorContentInSecuredArchive();
    });
}

// Empties the map. Outside a pass Mutate loads the stored map first, so one that cannot be read
// raises an error and is not cleared.
void PortMapCore::scrubAllPorts() {
    static const OpTexts kTexts{"PMC::scrubAllPorts, create XMLSimpleAccessor failed.", nullptr,
                                "PMC::scrubAllPorts, LoadXML failed!", "PMC::scrubAllPorts, LoadXML succeeded.",
                                "PMC::scrubAllPorts, error code:%d see log messages"};
    QV_LOG(3, "Entering PMC::scrubAllPorts()");
    Mutate(kTexts, [&]() -> HRESULT {
        // The accessor cannot replace the document element in place; loading
        // the empty map gives the same document.
        KeepUndo();
        // Set before the load, because a load that fails may already have cost the old document.
        changed_ = true;
        HRESULT hr = accessor_->LoadXML(MakeBstr(kEmptyMap));
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::scrubAllPorts, Setting scrubbed port info xml failed!");
            return S_OK;
        }
        QV_LOG(4, "PMC::scrubAllPorts, XMLSet succeeded!");
        return putAccessorContentInSecuredArchive();
    });
}

// Answers by what the record has set: the port id alone gives that device, nothing at all gives
// the whole list, and anything else becomes a path query. The caller gets the list only on
// success. No match is raised as S_FALSE, but an empty map asked for everything gives an empty
// list.
void PortMapCore::GetMatchingDevices(IContent* record, IIterator** list) {
    static const OpTexts kTexts{"PMC::GetMatchingDevices, get existing SAM content failed.",
                                "PMC::GetMatchingDevices, got secured archive contents: %S",
                                "PMC::GetMatchingDevices, LoadXML failed!", "PMC::GetMatchingDevices, LoadXML succeeded",
                                "PMC::GetMatchingDevices, error code:%d see log messages"};
    if (!record || !list) Raise(kTexts, E_POINTER);
    RequireObjects();
    HRESULT hr = S_OK;
    // The archive's lock covers the read alone; a pass's lock, the whole
    // use of its working copy.
    Pass& pass = ProcessPass();
    std::unique_lock<std::mutex> passLock(pass.lock);
    // Changes left from a failed write are stored first if possible. The copy is then gone and the
    // map is read from the store; otherwise the query is answered from the copy.
    if (Covers(pass) && pass.open == 0 && pass.dirty) WritePass(pass);
    // Declared after passLock, so that it is destroyed first and the copy is back in the pass
    // before the mutex is released.
    std::optional<Borrow> borrowed;
    if (Covers(pass)) {
        borrowed.emplace(this, pass, false);
    } else {
        passLock.unlock();
        ArchiveLock lock(archive_.get());
        hr = lock.held() ? ReadDocument(kTexts) : lock.result();
    }
    if (FAILED(hr)) Raise(kTexts, hr);

    auto selected = [&](HRESULT r, const qv::Bstr& xml) {
        if (r == S_OK) {
            QV_LOG(4, "PMC::GetMatchingDevices, XMLGet succeeded!");
            QV_LOG(4, "PMC::GetMatchingDevices, deviceContentXML: %S", xml.get());
            return;
        }
        QV_LOG(2, "PMC::GetMatchingDevices, XMLGet failed!");
        // S_FALSE comes this way too and ends the query as a result without match.
        Raise(kTexts, r);
    };
    auto newList = [&]() {
        CPComPtr<IIterator> made;
        HRESULT r = qv::CreateByProgId(u"RADIZ.DeviceList.1", made);
        if (FAILED(r)) Raise(kTexts, r);
        return qv::ComPtr<IIterator>(made.Get());
    };

    qv::Bstr portId;
    record->get_PortID(portId.put());
    QV_LOG(4, "PMC::GetMatchingDevices, portID[%S]", portId.get() ? portId.get() : u"");
    qv::ComPtr<IDeviceContent> query;
    VARIANT_BOOL nothing = VARIANT_FALSE, onlyPort = VARIANT_FALSE;
    // A record that cannot say what it has set is handled by the general query at the end.
    bool matchAll = FAILED(record->QueryInterface(IID_IDeviceContent, query.put_void())) || FAILED(query->NothingSet(&nothing));
    if (!matchAll && nothing == VARIANT_TRUE) {
        hr = query->OnlyPortIDSet(&onlyPort);
        if (FAILED(hr)) Raise(kTexts, hr);
        qv::Bstr xml;
        if (onlyPort == VARIANT_TRUE) {
            QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice, getting a device, matching portID");
            QV_LOG(4, "PMC::GetMatchingDevices, CPPortID: %S", portId.get());
            const qv::Bstr path = MakeBstr(DevicePath(portId.view()));
            QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice: %S", path.get());
            selected(FindByPortId(portId.view(), xml), xml);
            qv::ComPtr<IContent> device;
            hr = StoredRecord(xml, device);
            if (FAILED(hr)) Raise(kTexts, hr);
            qv::ComPtr<IIterator> result = newList();
            hr = result->Add(device.get());
            if (FAILED(hr)) Raise(kTexts, hr);
            *list = result.detach();
            return;
        }
        QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice, getting entire device list");
        qv::ComPtr<IIterator> result = newList();
        qv::ComPtr<IContentXML> form = result.As<IContentXML>();
        if (!form) Raise(kTexts, E_NOINTERFACE);
        // The list reads the accessor's parsed tree; the text is made and
        // parsed again only where the tree cannot be handed over.
        qv::ComPtr<IUnknown> found;
        qv::ComPtr<IXMLNodeSelect> select = accessor_.As<IXMLNodeSelect>();
        qv::ComPtr<IXMLNodeTree> tree;
        if (select && select->SelectNode(MakeBstr(u"./DeviceList"), found.put()) == S_OK && found)
            tree = found.As<IXMLNodeTree>();
        if (tree) {
            QV_LOG(4, "PMC::GetMatchingDevices, XMLGet succeeded!");
            if (LogAdmits(4)) {
                qv::ComPtr<IXMLDOMNode> node = found.As<IXMLDOMNode>();
                if (node) node->get_xml(xml.put());
                QV_LOG(4, "PMC::GetMatchingDevices, deviceContentXML: %S", xml.get());
            }
            // The list fills itself from the tree during this call; ReadListTree receives form's
            // pointer as its second argument.
            tree->ReadTree(&ReadListTree, form.get());
        } else {
            selected(accessor_->XMLGet(MakeBstr(u"./DeviceList"), 8, xml.put()), xml);
            form->FromXML(xml);
        }
        *list = result.detach();
        return;
    }

    QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDevice, getting a device, matching all set");
    // Searches at any depth, unlike the lookups by port id. If no condition is added below, every
    // Device is found.
    std::u16string pathText = u".//Device";
    if (query) {
        qv::Bstr part;
        if (SUCCEEDED(query->BuildComplexXPath(query.get(), part.put()))) pathText += part.view();
    }
    const qv::Bstr path = MakeBstr(pathText);
    QV_LOG(4, "PMC::GetMatchingDevices, CPPathGetDeviceComplex: %S", path.get());
    qv::Bstr xml;
    // A query by friendly name alone is answered from the index when it
    // knows every device and every name.
    qv::Bstr name;
    if (index_ && index_->usable && index_->namesUsable && index_->onlyDevices &&
        SUCCEEDED(record->get_FriendlyName(name.put())) && !name.view().empty() &&
        pathText == u".//Device[FriendlyName = " + qv::XPathLiteral(name.view()) + u"]") {
        auto it = index_->byName.find(name.str());
        std::u16string text;
        if (it != index_->byName.end())
            for (size_t i : it->second) {
                if (!text.empty()) text += kDelimiter;
                text += index_->devices[i];
            }
        // The same result that XMLGet would give, so selected treats an unknown name alike on both
        // ways.
        const HRESULT found = text.empty() ? S_FALSE : S_OK;
        xml = text.empty() ? qv::Bstr() : MakeBstr(text);
        selected(found, xml);
    } else {
        selected(accessor_->XMLGet(path, 8, xml.put()), xml);
    }
    qv::ComPtr<IIterator> result = newList();
    hr = S_OK;
    std::u16string_view all = xml.view();
    // Takes the joined texts apart, one device each. For two one-letter texts a and b the whole
    // has 3 characters: the first round takes 0 to 1, the second 2 to 3, and start = 4 ends the
    // loop.
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(kDelimiter[0], start);
        if (end == std::u16string_view::npos) end = all.size();
        qv::ComPtr<IContent> device;
        hr = StoredRecord(MakeBstr(all.substr(start, end - start)), device);
        if (SUCCEEDED(hr)) hr = result->Add(device.get());
        start = end + 1;
    }
    *list = result.detach();
}

}  // namespace portmap
