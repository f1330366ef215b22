// InternalSynchMediumList of 255 media with three profiles each into the
// three queues of one device (the list fetched, written beside the old one
// and swapped in, copied to the other two queues), beside writing the same
// values into the three queues through the print system directly (the
// floor); the goal is within 2 times the floor. InternalGetProfile of a
// 4 MB profile into a file beside the same bytes fetched by the SOAP
// wrapper alone (the floor); the goal is within 1.2 times.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <lcms2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PUService.h"
#include "ZivSvc.h"
#include "bench_root.h"
#include "canned_printer.h"
#include "common/CallByName.h"
#include "profile_bytes.h"
#include "registry/registry.h"
#include "spool/spool.h"
#include "ticket_rig.h"

namespace {

#define NS(path) "http://" QV_COLOUR_SCHEMA_HOST path
const char kAction[] = "http://" QV_COLOUR_SCHEMA_HOST "/PaperManagement/";
const char16_t* const kQueues[] = {u"SyncA", u"SyncB", u"SyncC"};

// A profile of about 4 MB: sRGB with a large private tag.
std::string BigProfile() {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    std::string pad(4u << 20, 'p');
    cmsWriteRawTag(h, static_cast<cmsTagSignature>(0x71767061), pad.data(), static_cast<cmsUInt32Number>(pad.size()));
    return tickettest::ProfileBytes(h);
}

struct Setup {
    Setup() {
        std::string media;
        for (int i = 0; i < 255; ++i) {
            const std::string n = std::to_string(i);
            std::string tickets;
            for (const char* space : {"PRINTER_RGB", "PRINTER_CMYK", "UNDEFINED"})
                tickets += std::string("<e:ProfilingTicket iccName=\"m") + n + "-" + space + ".icc\" uuid=\"u" + n + space +
                           "\" date=\"2008-03-10\"><e:Key><e:GlossEnhancer>OFF</e:GlossEnhancer><e:ColorSpace>" + space +
                           "</e:ColorSpace></e:Key></e:ProfilingTicket>";
            media += "<e:Medium><e:MediumId>m" + n + "</e:MediumId><e:Version>1</e:Version><e:Revision>0</e:Revision>"
                     "<e:CategoryId>c" + std::to_string(i % 8) + "</e:CategoryId><e:Localization language=\"en_US\">"
                     "<e:Name>Coated paper number " + n + "</e:Name></e:Localization>" + tickets + "</e:Medium>";
        }
        printer.Answer("getMediumList", "<pm:GET-MEDIUM-LIST-RESPONSE xmlns:pm=\"" NS("/PaperManagement") "\" xmlns:e=\"" NS(
                                            "/EngineOperations") "\" outcome=\"OK\"><pm:MediumList><e:Version>MEDIUM_LIST_VERSION_7</e:Version>" +
                                            media + "</pm:MediumList></pm:GET-MEDIUM-LIST-RESPONSE>");
        profile = BigProfile();
        gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(profile.data()), profile.size());
        printer.Answer("getProfile", std::string("<GET-PROFILE-RESPONSE xmlns=\"" NS("/PaperManagement") "\" outcome=\"OK\"><ProfileContents>") +
                                         b64 + "</ProfileContents></GET-PROFILE-RESPONSE>");
        g_free(b64);
        if (!printer.listening()) abort();
        tickettest::AddPrinter(address);
        HKEY k = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr) != ERROR_SUCCESS)
            abort();
        const std::u16string backend = u"store";
        RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(backend.c_str()),
                       static_cast<DWORD>((backend.size() + 1) * 2));
        RegCloseKey(k);
        int port = 9100;
        for (const char16_t* name : kQueues) {
            qv::spool::StoreQueue q;
            q.name = name;
            q.port = qv::spool::PortForDeviceUri("socket://192.0.2.7:" + std::to_string(port++));
            q.driver = u"Corvanne Plotara T1200";
            if (qv::spool::StoreAddQueue(q)) abort();
        }
    }
    qv::bench::Root root{"qvxml", "qvliArchives", "qvliTickets", "qvliDevContent", "qvliDevList", "qvliSvcContent",
                         "qvliSvcList", "qvliPortMap", "qvliFinder", "qvliZivArchives", "qvliHostControl", "qvliSoapWrap",
                         "qvliZivStream", "qvliZivSvc", "qvlcIccParams", "qvlcTicketLink"};
    std::string address = "127.91.7.4";
    tickettest::CannedPrinter printer{address};
    std::string profile;
};

Setup& Shared() {
    static Setup setup;
    if (!setup.root.ok()) abort();
    return setup;
}

HANDLE Open(const char16_t* name) {
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE};
    std::u16string n = name;
    HANDLE h = nullptr;
    if (!OpenPrinterW(n.data(), &h, &d)) abort();
    return h;
}

// The list marked old, so the next run rewrites it.
void Outdate() {
    HANDLE h = Open(kQueues[0]);
    const std::u16string old = u"MEDIUM_LIST_VERSION_6";
    SetPrinterDataExW(h, u"PrinterDriverData\\PaperList", u"Version", REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                      static_cast<DWORD>((old.size() + 1) * 2));
    ClosePrinter(h);
}

// No queue of the device holds a list yet.
void Forget() {
    for (const char16_t* q : kQueues) {
        HANDLE h = Open(q);
        DeletePrinterKeyW(h, u"PrinterDriverData\\PaperList");
        ClosePrinter(h);
    }
}

// state.range(0): 1 when the queues hold an older list, 0 when they hold none.
void BM_SynchroniseThreeQueues(benchmark::State& state) {
    Setup& s = Shared();
    tickettest::Ticket t;
    if (t.Bind(s.address) != S_OK) abort();
    t.Set(u"FriendlyName", "SyncA");
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(0)) Outdate();
        else Forget();
        t.Set(u"internalStatus", "0");
        state.ResumeTiming();
        HRESULT hr;
        t.Call(u"InternalSynchMediumList", &hr);
        if (hr != S_OK) state.SkipWithError("the synchronisation failed");
    }
}

void BM_DirectWritesThreeQueues(benchmark::State& state) {
    Shared();
    auto text = [](HANDLE h, const std::u16string& key, const std::u16string& name, const std::string& value) {
        const std::u16string v = qv::ToUtf16(value);
        SetPrinterDataExW(h, key.c_str(), name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * 2));
    };
    auto dword = [](HANDLE h, const std::u16string& key, const char16_t* name, DWORD v) {
        SetPrinterDataExW(h, key.c_str(), name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    };
    for (auto _ : state) {
        for (const char16_t* q : kQueues) {
            HANDLE h = Open(q);
            const std::u16string list = u"PrinterDriverData\\PaperListDirect";
            for (int i = 0; i < 255; ++i) {
                const std::string n = std::to_string(i);
                const std::u16string key = list + u"\\Paper" + qv::ToUtf16(std::to_string(i + 1));
                text(h, key, u"Id", "m" + n);
                text(h, key, u"Name", "Coated paper number " + n);
                text(h, key, u"CategoryId", "c" + std::to_string(i % 8));
                text(h, key, u"OriginalPaperId", "");
                dword(h, key, u"CutterSupport", 0);
                int k = 0;
                for (const char* space : {"PRINTER_RGB", "PRINTER_CMYK", "UNDEFINED"}) {
                    const std::u16string slot = u"Profile" + qv::ToUtf16(std::to_string(++k));
                    text(h, key, slot + u"-uuid", "u" + n + space);
                    text(h, key, slot + u"-Name", "m" + n + "-" + space + ".icc");
                    dword(h, key, (slot + u"-GlossEnhancer").c_str(), 0);
                }
                text(h, key, u"DefaultProfileName", "m" + n + "-PRINTER_RGB.icc");
                dword(h, key, u"ProfileCount", 3);
                text(h, key, u"Version", "1");
            }
            text(h, list, u"Version", "MEDIUM_LIST_VERSION_7");
            dword(h, list, u"PaperCount", 255);
            dword(h, list, u"IsUpdated", 1);
            ClosePrinter(h);
        }
    }
}

void BM_ProfileDownload(benchmark::State& state) {
    Setup& s = Shared();
    tickettest::Ticket t;
    if (t.Bind(s.address) != S_OK) abort();
    t.Set(u"GetProfileRequest.MediumId", "m1");
    t.Set(u"GetProfileRequest.CompletePath", s.root.path() + "/bench.icc");
    for (auto _ : state) {
        t.Set(u"internalStatus", "0");
        HRESULT hr;
        t.Call(u"InternalGetProfile", &hr);
        if (hr != S_OK) state.SkipWithError("the download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.profile.size()));
}

void BM_BareProfileExchange(benchmark::State& state) {
    Setup& s = Shared();
    qv::ComPtr<IPUListServices> list;
    qv::ComPtr<IUnknown> found, made;
    qv::ComPtr<IPUService> service;
    qv::ComPtr<IDispatch> wrapper;
    if (FAILED(qv::CreateByProgId(VIPROGID_PUListServices, list)) ||
        list->GetServiceByAddress(qv::Bstr(qv::ToUtf16(s.address)), found.put()) != S_OK ||
        FAILED(found->QueryInterface(IID_IPUService, service.put_void())) ||
        FAILED(service->CreateServiceInstance(qv::Bstr(u"paper.management"), made.put())) ||
        FAILED(made->QueryInterface(IID_IDispatch, wrapper.put_void())))
        abort();
    const std::u16string action = qv::ToUtf16(kAction) + u"getProfile";
    for (auto _ : state) {
        qv::Args a;
        a.Text(action)
            .Text(u"<PaperManagement:GET-PROFILE-REQUEST xmlns:PaperManagement=\"" NS("/PaperManagement") "\"><PaperManagement:MediumId>m1</PaperManagement:MediumId></PaperManagement:GET-PROFILE-REQUEST>");
        qv::Variant v;
        if (qv::CallByName(wrapper.get(), u"SendSoapRequest", a, DISPATCH_METHOD, v.put()) != S_OK)
            state.SkipWithError("the exchange failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.profile.size()));
}

BENCHMARK(BM_DirectWritesThreeQueues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynchroniseThreeQueues)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareProfileExchange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileDownload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
