#include "PrescriptionsStore.h"
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include "DateTime.h"
#include "RegisteredApplications.h"
#include "SupportHelpers.h"
#include "SupportStores.h"
#include "XmlFilters.h"
#include "base/strconv.h"
#include "common/XMLWriter.h"
#include "crypto/sealed.h"
#include "xml/msxml.h"

namespace qv::support {
namespace {

struct Sol {
    std::u16string sid;
    std::vector<Prescription> entries;
};

struct Doc {
    bool rooted = false;
    std::u16string app, pm;
    std::vector<Sol> sols;
};

std::string InboxFolder(const std::u16string& app) { return StorePath({u"qvpsInbox." + app}); }

// Reads a whole file into a Doc, refusing one whose root names another place.
class Reader : public SaxHandler {
public:
    Reader(const std::string& path, Doc& doc) : path_(path), doc_(doc) {}
    HRESULT OnStartElement(std::u16string_view name, ISAXAttributes* attributes) override {
        if (name == u"In") {
            doc_.rooted = true;
            doc_.app = AttributeValue(attributes, u"app");
            doc_.pm = AttributeValue(attributes, u"PM");
            if (StorePath({u"qvpsInbox." + doc_.app, ModelWord(doc_.pm)}) != path_) return PrescriptionsStore::kWrongRoot;
        } else if (name == u"Sol") {
            doc_.sols.emplace_back();
        } else if (name == u"Pres" && !doc_.sols.empty()) {
            doc_.sols.back().entries.push_back({doc_.sols.back().sid, {}, 0, doc_.pm, {}});
        }
        return S_OK;
    }
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override {
        if (doc_.sols.empty()) return S_OK;
        Sol& sol = doc_.sols.back();
        if (name == u"SID") {
            sol.sid = text;
            return S_OK;
        }
        if (sol.entries.empty()) return S_OK;
        Prescription& p = sol.entries.back();
        if (name == u"DID") p.deviceId = text;
        else if (name == u"DIDT") p.idType = std::atoi(qv::ToUtf8(text).c_str());
        else if (name == u"TS") p.stamp = text;
        return S_OK;
    }

private:
    const std::string& path_;
    Doc& doc_;
};

void WritePres(XMLWriter& w, const Prescription& p) {
    w.StartElement(u"Pres");
    w.WriteTextElement(u"DID", p.deviceId);
    w.WriteTextElement(u"DIDT", qv::ToUtf16(std::to_string(p.idType)));
    w.WriteTextElement(u"TS", p.stamp);
    w.EndElement();
}

void WriteSol(XMLWriter& w, const Sol& sol) {
    w.StartElement(u"Sol");
    w.WriteTextElement(u"SID", sol.sid);
    for (const Prescription& p : sol.entries) WritePres(w, p);
    w.EndElement();
}

std::string Write(const Doc& doc) {
    return WrittenDocument([&](XMLWriter& w) {
        w.StartElement(u"In");
        w.WriteAttribute(u"app", doc.app);
        w.WriteAttribute(u"PM", doc.pm);
        for (const Sol& sol : doc.sols) WriteSol(w, sol);
        w.EndElement();
    });
}

// A model's file as this process last wrote it: the document, its text and
// where each solution's element ends in that text, so that an addition
// writes the text with one element put in rather than the document anew.
// It stands for the file only while the file's version is the one written.
struct Kept {
    std::string path, version;
    Doc doc;
    std::string text;
    std::vector<size_t> solEnds;  // just past each solution's end tag
};

constexpr std::string_view kSolEnd = "</Sol>";

void WriteWhole(Kept& k) {
    k.text = Write(k.doc);
    k.solEnds.clear();
    // Text is escaped, so the end tag occurs only where an element ends.
    for (size_t at = k.text.find(kSolEnd); at != std::string::npos; at = k.text.find(kSolEnd, at + 1))
        k.solEnds.push_back(at + kSolEnd.size());
    if (k.solEnds.size() != k.doc.sols.size()) k.solEnds.clear();
}

// Brings the text up to the document after the last entry of solution i was
// added (the solution itself when added).
void WriteAdded(Kept& k, size_t i, bool newSol) {
    const size_t before = k.doc.sols.size() - (newSol ? 1 : 0);
    if (k.solEnds.empty() || k.solEnds.size() != before) return WriteWhole(k);
    const Sol& sol = k.doc.sols[i];
    std::string piece = WrittenDocument([&](XMLWriter& w) { newSol ? WriteSol(w, sol) : WritePres(w, sol.entries.back()); });
    size_t at = newSol ? k.solEnds.back() : k.solEnds[i] - kSolEnd.size();
    k.text.insert(at, piece);
    if (newSol) k.solEnds.push_back(at + piece.size());
    else
        for (size_t j = i; j < k.solEnds.size(); ++j) k.solEnds[j] += piece.size();
}

// The files kept, a few, the most recent last.
class KeptFiles {
public:
    // The file kept for path when it is still at version; either way it is
    // kept no longer.
    std::optional<Kept> Take(const std::string& path, const std::string& version) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = std::find_if(files_.begin(), files_.end(), [&](const Kept& k) { return k.path == path; });
        if (it == files_.end()) return std::nullopt;
        std::optional<Kept> found;
        if (!version.empty() && it->version == version) found = std::move(*it);
        files_.erase(it);
        return found;
    }
    void Keep(Kept&& k) {
        std::lock_guard<std::mutex> hold(lock_);
        if (files_.size() == kMost) files_.erase(files_.begin());
        files_.push_back(std::move(k));
    }

private:
    static constexpr size_t kMost = 8;
    std::mutex lock_;
    std::vector<Kept> files_;
};

KeptFiles& TheKeptFiles() {
    static KeptFiles files;
    return files;
}

const ProtectedFile kSealed(PrescriptionsStore::kDescription);

// Reads and parses one file; moved is set when it had to be put aside.
HRESULT Load(const std::string& path, Doc& doc, bool& moved) {
    Reader reader(path, doc);
    return ParseStoreFile(kSealed, path, reader, &moved);
}

bool Matches(const PrescriptionFilter& f, const Prescription& p) {
    if (f.deviceId && qv::LowerAscii(*f.deviceId) != p.deviceId) return false;
    if (f.solutionId && *f.solutionId != p.solutionId) return false;
    if (!f.from.empty() && p.stamp < f.from) return false;
    if (!f.to.empty() && p.stamp > f.to) return false;
    return true;
}

}  // namespace

std::string PrescriptionsStore::Folder() const { return InboxFolder(app_); }
std::string PrescriptionsStore::ModelFile(const std::u16string& model) const {
    return StorePath({u"qvpsInbox." + app_, ModelWord(model)});
}

HRESULT PrescriptionsStore::SetApplication(const std::u16string& name) {
    if (name.empty()) return E_INVALIDARG;
    app_ = name;
    initialized_ = false;
    registered_ = RegisteredApplications::Find(name).has_value();
    return registered_ ? S_OK : kNotRegistered;
}

HRESULT PrescriptionsStore::Check() const {
    if (app_.empty()) return kNoApplication;
    return registered_ ? S_OK : kNotRegistered;
}

HRESULT PrescriptionsStore::Initialize() {
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    if (initialized_) return kAlreadyInitialized;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    if (FAILED(EnsureDirectoryExists(Folder()))) return kNoFolder;
    initialized_ = true;
    return S_OK;
}

HRESULT PrescriptionsStore::Finalize() {
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    if (ec) return kFinalizeFailed;
    initialized_ = false;
    return S_OK;
}

HRESULT PrescriptionsStore::Clear() {
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    {
        StoreLock lock(kMutex, lockMs_);
        if (FAILED(lock.result())) return lock.result();
        for (const std::string& f : StoreFiles(Folder())) {
            std::error_code ec;
            std::filesystem::remove(f, ec);
            if (ec) return kClearFailed;
        }
    }
    Tell(Change::Cleared, nullptr);
    return S_OK;
}

HRESULT PrescriptionsStore::Add(const std::u16string& solutionId, const std::u16string& deviceId, int idType,
                                const std::u16string& model) {
    if (solutionId.empty()) return E_INVALIDARG;
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    Prescription added{solutionId, qv::LowerAscii(deviceId), idType, model, DateTime::Now().Format(u"YYYYMMDDHHmmSS")};
    std::string path = ModelFile(model);
    bool moved = false;
    {
        StoreLock lock(kMutex, lockMs_);
        if (FAILED(lock.result())) return lock.result();
        std::optional<Kept> kept = TheKeptFiles().Take(path, qv::crypto::SealedFileVersion(path));
        const bool wasKept = kept.has_value();
        if (!kept) {
            kept.emplace();
            kept->path = path;
            HRESULT hr = Load(path, kept->doc, moved);
            if (hr == kWrongRoot) return hr;
            if (FAILED(hr)) return kAddParse;
        }
        Doc& doc = kept->doc;
        if (!doc.rooted) {
            doc = {true, app_, model, {}};
            if (FAILED(EnsureDirectoryExists(Folder()))) return kNoFolder;
        }
        added.model = doc.pm;
        size_t i = 0;
        while (i < doc.sols.size() && doc.sols[i].sid != solutionId) ++i;
        const bool newSol = i == doc.sols.size();
        if (newSol) doc.sols.push_back(Sol{solutionId, {}});
        for (const Prescription& p : doc.sols[i].entries)
            if (p.deviceId == added.deviceId) {
                if (wasKept) TheKeptFiles().Keep(std::move(*kept));
                return kAlreadyThere;
            }
        doc.sols[i].entries.push_back(added);
        WriteAdded(*kept, i, newSol);
        if (FAILED(kSealed.Write(path, kept->text))) return kWriteFailed;
        kept->version = qv::crypto::SealedFileVersion(path);
        TheKeptFiles().Keep(std::move(*kept));
    }
    Tell(Change::Added, &added);
    return moved ? kMovedAside : S_OK;
}

HRESULT PrescriptionsStore::Remove(const std::u16string& solutionId, const std::u16string& deviceId) {
    if (solutionId.empty()) return E_INVALIDARG;
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    std::u16string did = qv::LowerAscii(deviceId);
    std::optional<Prescription> removed;
    {
        StoreLock lock(kMutex, lockMs_);
        if (FAILED(lock.result())) return lock.result();
        for (const std::string& path : StoreFiles(Folder())) {
            Doc doc;
            bool moved = false;
            if (FAILED(Load(path, doc, moved))) return kRemoveParse;
            for (auto s = doc.sols.begin(); s != doc.sols.end() && !removed; ++s) {
                if (s->sid != solutionId) continue;
                for (auto e = s->entries.begin(); e != s->entries.end(); ++e)
                    if (e->deviceId == did) {
                        removed = *e;
                        s->entries.erase(e);
                        if (s->entries.empty()) doc.sols.erase(s);
                        break;
                    }
            }
            if (!removed) continue;
            if (FAILED(kSealed.Write(path, Write(doc)))) return kWriteFailed;
            break;
        }
    }
    if (!removed) return kNotFound;
    Tell(Change::Removed, &*removed);
    return S_OK;
}

HRESULT PrescriptionsStore::List(const PrescriptionFilter& filter, std::vector<Prescription>& out) {
    out.clear();
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    std::vector<std::string> files = filter.model ? std::vector<std::string>{ModelFile(*filter.model)} : StoreFiles(Folder());
    bool moved = false;
    for (const std::string& path : files) {
        Doc doc;
        if (FAILED(Load(path, doc, moved))) return kListParse;
        for (const Sol& s : doc.sols)
            for (const Prescription& p : s.entries)
                if (Matches(filter, p)) out.push_back(p);
    }
    return moved ? kMovedAside : S_OK;
}

HRESULT PrescriptionsStore::PrescribedSolutions(std::vector<std::u16string>& out) {
    std::vector<Prescription> all;
    HRESULT hr = List({}, all);
    out.clear();
    for (const Prescription& p : all)
        if (std::find(out.begin(), out.end(), p.solutionId) == out.end()) out.push_back(p.solutionId);
    return hr;
}

}  // namespace qv::support
