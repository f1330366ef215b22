// The master alert queue merging local queues (10 of 100, 1,000 and 10,000
// alerts, and 50 of 100), one MergeQueue per queue as the local queues call
// it, against the floor: libxslt running the same two transforms on the
// same documents, with the stylesheets compiled once. Both sides check that
// the last merge counted every alert.
//
//   taskset -c 0,1 alert_bench --benchmark_repetitions=3
//     --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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

std::u16string Device(int i) {
    char id[48];
    snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}", 0x1000 + i, i);
    return qv::ToUtf16(id);
}
std::u16string Alerts(int device, int count) {
    static const char16_t* kBy[] = {u"popup", u"rollup", u"none"};
    static const char16_t* kSeverity[] = {u"Info", u"Warning", u"Fatal", u"PSDiag"};
    std::u16string a;
    for (int k = 0; k < count; ++k)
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

// The tray's master queue and its local queues in one document.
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
    }
    bool ok() const { return ok_; }
    // A fresh document of that many queues and alerts; the local queues'
    // texts as they merge them.
    bool Load(int queueCount, int alertCount, std::vector<qv::Bstr>& queues) {
        Unload();
        if (queueCount != queueCount_ || alertCount != alertCount_) {
            std::u16string devices;
            for (int i = 0; i < queueCount; ++i)
                devices += u"<Device id='" + Device(i) + u"'><LocalAlertQueue id='LAQ;" + Device(i) + u"'>" + Alerts(i, alertCount) +
                           u"</LocalAlertQueue></Device>";
            page_ = u"<Tray id='tray' context='toolbox'><MasterAlertQueue id='MasterAlertQueue' filter='true' archive='FILE:///" +
                    qv::ToUtf16(folder_) + u"'/><RollupView id='RollupView'/><AllDevices id='AllDevices'>" + devices +
                    u"</AllDevices></Tray>";
            queueCount_ = queueCount;
            alertCount_ = alertCount;
        }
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
        auto found = ById(u"MasterAlertQueue");
        if (!found || FAILED(found->QueryInterface(IID_IDSOMasterAlertQueue, master_.put_void()))) return false;
        queues.clear();
        for (int i = 0; i < queueCount; ++i) {
            auto q = ById((u"LAQ;" + Device(i)).c_str());
            qv::Bstr xml;
            if (!q || q->ToXML(eRecurse, xml.put()) != S_OK) return false;
            queues.push_back(std::move(xml));
        }
        return true;
    }
    IDSOMasterAlertQueue* master() { return master_.get(); }
    // The merged queue's text as the pages read it.
    std::u16string Merged() {
        qv::ComPtr<IDOMFXObject> queue;
        qv::Bstr xml;
        if (master_ && SUCCEEDED(master_->QueryInterface(IID_IDOMFXObject, queue.put_void())))
            queue->ToXML(eRecurse | eResolveReferences, xml.put());
        return xml.str();
    }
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
    int queueCount_ = 0, alertCount_ = 0;
    std::u16string page_;
    qv::ComPtr<IDOMFXDocument> doc_;
    qv::ComPtr<IDSOMasterAlertQueue> master_;
};

Tray& TheTray() {
    static Tray t;
    return t;
}

// Every queue's Info alerts (each fourth) counted once in the merged text.
bool AllCounted(const std::string& text, int queueCount, int alertCount) {
    const size_t at = text.find("numInfo=");
    return at != std::string::npos && std::strtol(text.c_str() + at + 9, nullptr, 10) == queueCount * ((alertCount + 3) / 4);
}

void BM_MasterQueueMerge(benchmark::State& state) {
    const int queueCount = static_cast<int>(state.range(0)), alertCount = static_cast<int>(state.range(1));
    Tray& t = TheTray();
    std::vector<qv::Bstr> queues;
    if (!t.ok() || !t.Load(queueCount, alertCount, queues)) {
        state.SkipWithError("the tray document cannot be loaded");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!t.Load(queueCount, alertCount, queues)) {
            state.SkipWithError("the tray document cannot be loaded");
            break;
        }
        state.ResumeTiming();
        for (auto& q : queues)
            if (t.master()->MergeQueue(q.get(), 0) != S_OK) state.SkipWithError("MergeQueue failed");
    }
    if (!AllCounted(qv::ToUtf8(t.Merged()), queueCount, alertCount)) state.SkipWithError("the merged queue does not hold every alert");
    t.Unload();
}

// The floor: the same input built the same way, both transforms compiled
// once, the count's result written out as the next queue document.
void BM_LibxsltFloor(benchmark::State& state) {
    const int queueCount = static_cast<int>(state.range(0)), alertCount = static_cast<int>(state.range(1));
    Tray& t = TheTray();
    std::vector<qv::Bstr> queues;
    if (!t.ok() || !t.Load(queueCount, alertCount, queues)) {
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
    std::string master;
    for (auto _ : state) {
        master = "<MasterAlertQueue id=\"MasterAlertQueue\" filter=\"true\"/>";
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
    if (!AllCounted(master, queueCount, alertCount)) state.SkipWithError("the merged queue does not hold every alert");
    xsltFreeStylesheet(merge);
    xsltFreeStylesheet(count);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"queues", "alerts"})->Args({10, 100})->Args({10, 1000})->Args({10, 10000})->Args({50, 100});
    b->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_MasterQueueMerge)->Apply(Sizes);
BENCHMARK(BM_LibxsltFloor)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
