#include "MetricsStore.h"
#include <algorithm>
#include <filesystem>
#include "DateTime.h"
#include "SupportHelpers.h"
#include "SupportStores.h"
#include "XmlFilters.h"
#include "common/XMLWriter.h"

namespace qv::support {
namespace {

struct File {
    bool rooted = false;
    std::u16string pm;
    std::vector<MetricsEvent> events;
};

class Reader : public SaxHandler {
public:
    Reader(const std::string& path, File& file) : path_(path), file_(file) {}
    HRESULT OnStartElement(std::u16string_view name, ISAXAttributes* attributes) override {
        if (name == u"Evs") {
            file_.rooted = true;
            file_.pm = AttributeValue(attributes, u"PM");
            if (MetricsStore::ModelFile(file_.pm) != path_) return MetricsStore::kWrongModel;
        } else if (name == u"Ev") {
            file_.events.push_back({});
            file_.events.back().model = file_.pm;
        } else if (name == u"ED") {
            ed_ = AttributeValue(attributes, u"name");
        }
        return S_OK;
    }
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override {
        if (file_.events.empty()) return S_OK;
        MetricsEvent& e = file_.events.back();
        if (name == u"T") e.type = text;
        else if (name == u"TS") e.stamp = text;
        else if (name == u"CID") e.collectionId = text;
        else if (name == u"Loc") e.locale = text;
        else if (name == u"App") e.application = text;
        else if (name == u"OS") e.os = text;
        else if (name == u"ED" && ed_ == u"ErrorCode") e.errorCode = text;
        else if (name == u"ED" && ed_ == u"FailureStep") e.stepFailure = text;
        return S_OK;
    }

private:
    const std::string& path_;
    File& file_;
    std::u16string ed_;
};

std::string Write(const File& file) {
    return WrittenDocument([&](XMLWriter& w) {
        w.StartElement(u"Evs");
        w.WriteAttribute(u"PM", file.pm);
        for (const MetricsEvent& e : file.events) {
            w.StartElement(u"Ev");
            w.WriteTextElement(u"T", e.type);
            w.WriteTextElement(u"TS", e.stamp);
            w.WriteTextElement(u"CID", e.collectionId);
            w.WriteTextElement(u"Loc", e.locale);
            w.WriteTextElement(u"App", e.application);
            w.WriteTextElement(u"OS", e.os);
            for (auto [what, text] : {std::pair{u"ErrorCode", &e.errorCode}, std::pair{u"FailureStep", &e.stepFailure}}) {
                if (text->empty()) continue;
                w.StartElement(u"ED");
                w.WriteAttribute(u"name", what);
                w.WriteString(*text);
                w.EndElement();
            }
            w.EndElement();
        }
        w.EndElement();
    });
}

const ProtectedFile kSealed(MetricsStore::kDescription);

HRESULT Load(const std::string& path, File& file, bool* moved = nullptr) {
    Reader reader(path, file);
    return ParseStoreFile(kSealed, path, reader, moved);
}

std::vector<std::string> Files(const std::u16string* model) {
    return model ? std::vector<std::string>{MetricsStore::ModelFile(*model)} : StoreFiles(MetricsStore::Folder());
}

}  // namespace

std::string MetricsStore::Folder() { return StorePath({u"qvpsem"}); }
std::string MetricsStore::ModelFile(std::u16string_view model) { return StorePath({u"qvpsem", ModelWord(model)}); }

HRESULT MetricsStore::Log(MetricsEvent event) {
    if (event.type.empty() || event.collectionId.empty() || event.locale.empty()) return E_INVALIDARG;
    event.stamp = DateTime::Now().Format(u"YYYYMMDDHHmmSSTTTTT");
    event.os = OperatingSystemName();
    std::string path = ModelFile(event.model);
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    File file;
    bool moved = false;
    HRESULT hr = Load(path, file, &moved);
    if (FAILED(hr)) return hr == kWrongModel ? hr : kWrongModel;
    if (!file.rooted) {
        file.pm = event.model;
        if (FAILED(EnsureDirectoryExists(Folder()))) return kWriteFailed;
    }
    event.model = file.pm;
    file.events.push_back(std::move(event));
    if (FAILED(kSealed.Write(path, Write(file)))) return kWriteFailed;
    return moved ? kMovedAside : S_OK;
}

HRESULT MetricsStore::Events(const std::u16string* model, std::vector<MetricsEvent>& out) {
    out.clear();
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    std::vector<std::string> files = Files(model);
    std::map<std::string, std::vector<MetricsEvent>> read;
    bool any = files.empty();
    for (const std::string& path : files) {
        File file;
        if (FAILED(Load(path, file))) continue;
        any = true;
        out.insert(out.end(), file.events.begin(), file.events.end());
        read[path] = std::move(file.events);
    }
    if (!any) return kUnreadable;
    if (!model) {
        sent_ = std::move(read);
        remembered_ = true;
    }
    return S_OK;
}

HRESULT MetricsStore::Clear(const std::u16string* model) {
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    HRESULT result = S_OK;
    std::error_code ec;
    if (model || !remembered_) {
        for (const std::string& path : Files(model))
            if (!std::filesystem::remove(path, ec)) result = kDeleteFailed;
        return result;
    }
    // Only what was read goes: what was logged since stays for the next report.
    for (auto& [path, sent] : sent_) {
        File file;
        if (FAILED(Load(path, file))) {
            result = kDeleteFailed;
            continue;
        }
        for (const MetricsEvent& e : sent) {
            auto it = std::find(file.events.begin(), file.events.end(), e);
            if (it != file.events.end()) file.events.erase(it);
        }
        if (file.events.empty() ? !std::filesystem::remove(path, ec) && std::filesystem::exists(path)
                                : FAILED(kSealed.Write(path, Write(file))))
            result = kDeleteFailed;
    }
    sent_.clear();
    remembered_ = false;
    return result;
}

}  // namespace qv::support
