// The master alert queue merging 50 local queues of 100 alerts each, one
// MergeQueue per queue as the local queues call it, against the floor:
// libxslt running the same two transforms on the same documents, with the
// stylesheets compiled once.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QVPAlert.h"
#include "QVPDOMFX.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "maq_transforms.h"
#include "qvtest.h"

namespace {

constexpr int kQueues = 50, kAlerts = 100;

std::u16string Device(int i) {
    char id[48];
    snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}", 0x1000 + i, i);
    return qv::ToUtf16(id);
}
std::u16string Alerts(int device) {
    static const char16_t* kBy[] = {u"popup", u"rollup", u"none"};
    static const char16_t* kSeverity[] = {u"Info", u"Warning", u"Fatal", u"PSDiag"};
    std::u16string a;
    for (int k = 0; k < kAlerts; ++k)
        a += u"<Alert id='E" + qv::ToUtf16(std::to_string(k)) + u";" + Device(device) + u"' Viewed='" + (k % 3 ? u"true" : u"false") +
             u"' notifyBy='" + kBy[k % 3] + u"' severity='" + kSeverity[k % 4] + u"'/>";
    return a;
}
void Write(const std::string& path, const std::u16string& text) {
    const std::string bytes = qv::ToUtf8(text);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The tray's master queue and 50 local queues in one document.
class Tray {
public:
    Tray() {
        ok_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        for (const char* m : {"qvxml", "qvluObjects", "qvluBrowser", "qvluDevData", "qvluAlert"})
            ok_ = ok_ && qv::test::RegisterModule(m);
        folder_ = root_.path() + "/config";
        mkdir(folder_.c_str(), 0700);
        mkdir((folder_ + "/transforms").c_str(), 0700);
        Write(folder_ + "/transforms/MAQ-MergeQueue.xsl", alert::test::kMergeQueueXsl);
        Write(folder_ + "/transforms/MAQ-SetAttributes.xsl", alert::test::kSetAttributesXsl);
        std::u16string devices;
        for (int i = 0; i < kQueues; ++i)
            devices += u"<Device id='" + Device(i) + u"'><LocalAlertQueue id='LAQ;" + Device(i) + u"'>" + Alerts(i) +
                       u"</LocalAlertQueue></Device>";
        page_ = u"<Tray id='tray' context='toolbox'><MasterAlertQueue id='MasterAlertQueue' filter='true' archive='FILE:///" +
                qv::ToUtf16(folder_) + u"'/><RollupView id='RollupView'/><AllDevices id='AllDevices'>" + devices +
                u"</AllDevices></Tray>";
    }
    bool ok() const { return ok_; }
    // A fresh document; the local queues' texts as they merge them.
    bool Load(std::vector<qv::Bstr>& queues) {
        doc_ = nullptr;
        if (FAILED(CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()))) return false;
        doc_->put_Properties(eResolveIdRefs | eDisableScripting);
        doc_->put_ModuleMappings(qv::Bstr(u"<Modules><Module id='Tray' progid='ZEZOD.DOMFXGenericObject'/>"
                                          u"<Module id='Device' progid='ZEZOD.DOMFXGenericObject'/>"
                                          u"<Module id='AllDevices' progid='ZEZOD.DOMFXGenericObject'/>"
                                          u"<Module id='RollupView' progid='ZEZOD.DOMFXGenericObject'/>"
                                          u"<Module id='Reference' progid='ZEZOD.DOMFXReference'/>"
                                          u"<Module id='MasterAlertQueue' progid='ZEZOD.DSOMasterAlertQueue'/>"
                                          u"<Module id='LocalAlertQueue' progid='ZEZOD.DSOLocalAlertQueue'/>"
                                          u"<Module id='Alert' progid='ZEZOD.DSOXMLElement'/></Modules>"));
        if (doc_->Load(qv::Bstr(page_)) != S_OK) return false;
        master_ = nullptr;
        auto found = ById(u"MasterAlertQueue");
        if (!found || FAILED(found->QueryInterface(IID_IDSOMasterAlertQueue, master_.put_void()))) return false;
        queues.clear();
        for (int i = 0; i < kQueues; ++i) {
            auto q = ById((u"LAQ;" + Device(i)).c_str());
            qv::Bstr xml;
            if (!q || q->ToXML(eRecurse, xml.put()) != S_OK) return false;
            queues.push_back(std::move(xml));
        }
        return true;
    }
    IDSOMasterAlertQueue* master() { return master_.get(); }
    const std::string& folder() const { return folder_; }
    void Unload() {
        master_ = nullptr;
        qv::ComPtr<IDOMFXObject> top;
        if (doc_) doc_->get_DocumentObject(top.put());
        if (top) top->RemoveAll();
        doc_ = nullptr;
    }

private:
    qv::ComPtr<IDOMFXObject> ById(const char16_t* id) {
        qv::ComPtr<IDOMFXObject> self, found;
        doc_->QueryInterface(IID_IDOMFXObject, self.put_void());
        if (self) self->GetObjectById(qv::Bstr(id), nullptr, VARIANT_FALSE, found.put());
        return found;
    }
    qv::test::ScopedRoot root_;
    bool ok_ = false;
    std::string folder_;
    std::u16string page_;
    qv::ComPtr<IDOMFXDocument> doc_;
    qv::ComPtr<IDSOMasterAlertQueue> master_;
};

Tray& TheTray() {
    static Tray t;
    return t;
}

void BM_MasterQueueMerge(benchmark::State& state) {
    Tray& t = TheTray();
    std::vector<qv::Bstr> queues;
    if (!t.ok() || !t.Load(queues)) {
        state.SkipWithError("the tray document cannot be loaded");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        t.Unload();
        t.Load(queues);
        state.ResumeTiming();
        for (auto& q : queues)
            if (t.master()->MergeQueue(q.get(), 0) != S_OK) state.SkipWithError("MergeQueue failed");
    }
    t.Unload();
}

// The floor: the same input built the same way, both transforms compiled
// once, the count's result written out as the next queue document.
void BM_LibxsltFloor(benchmark::State& state) {
    Tray& t = TheTray();
    std::vector<qv::Bstr> queues;
    if (!t.ok() || !t.Load(queues)) {
        state.SkipWithError("the tray document cannot be loaded");
        return;
    }
    std::vector<std::string> texts;
    for (auto& q : queues) texts.push_back(qv::ToUtf8(q.view()));
    t.Unload();
    auto compile = [](const char16_t* text) {
        const std::string s = qv::ToUtf8(text);
        xmlDocPtr d = xmlReadMemory(s.data(), static_cast<int>(s.size()), nullptr, nullptr, 0);
        return xsltParseStylesheetDoc(d);
    };
    xsltStylesheetPtr merge = compile(alert::test::kMergeQueueXsl), count = compile(alert::test::kSetAttributesXsl);
    for (auto _ : state) {
        std::string master = "<MasterAlertQueue id=\"MasterAlertQueue\" filter=\"true\"/>";
        for (const auto& q : texts) {
            const std::string input = "<MergeLAQintoMAQ>" + master + q + "</MergeLAQintoMAQ>";
            xmlDocPtr in = xmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, nullptr, 0);
            xmlDocPtr merged = xsltApplyStylesheet(merge, in, nullptr);
            xmlDocPtr counted = xsltApplyStylesheet(count, merged, nullptr);
            xmlChar* out = nullptr;
            int n = 0;
            xsltSaveResultToString(&out, &n, counted, count);
            master.assign(reinterpret_cast<char*>(out), n);
            xmlFree(out);
            xmlFreeDoc(counted);
            xmlFreeDoc(merged);
            xmlFreeDoc(in);
        }
        benchmark::DoNotOptimize(master);
    }
    xsltFreeStylesheet(merge);
    xsltFreeStylesheet(count);
}

BENCHMARK(BM_MasterQueueMerge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LibxsltFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
