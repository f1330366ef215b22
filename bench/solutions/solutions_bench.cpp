// The solutions manager's two costly paths, each beside its floor measured
// in this program:
// - ServerSolutions for a model with 100 new solutions from the simulated
//   support server on loopback (HTTPS), against posting the same requests
//   with the HTTP client and checking the 100 signatures alone;
// - a solution tree of about 200 KB copied to another process and back
//   (the fixture hub's Echo in the test surrogate), against sending its
//   marshal bytes there and back over a Unix socket.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "HttpClient.h"
#include "RegisteredApplications.h"
#include "ServerMessages.h"
#include "SignatureCheck.h"
#include "SolutionsManagerLib.h"
#include "SupportServer.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "com/remote.h"
#include "own_loopback.h"
#include "peer.h"
#include "bound_socket.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "remote_itf.h"
#include "support_sim.h"

namespace {

// Shared by both solution benchmarks: the server is loaded with this many, get_ServerSolutions
// must return exactly this many, and the item rate is scaled by it, so the two rates compare
// solution for solution.
constexpr int kSolutions = 100;
constexpr char16_t kApp[] = u"qvbench";

void SetMachine(const char16_t* name, const std::string& value) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Aurnell", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    // The byte count passed below includes the terminating null, as REG_SZ data should: a value of
    // 5 characters is stored as (5 + 1) * 2 = 12 bytes.
    const std::u16string v = qv::ToUtf16(value);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

// The root, the server with 100 solutions for "Model 1", the settings.
struct Server {
    // Declared first, so the root exists before the constructor registers modules in it and goes
    // away only after sim has been destroyed.
    std::unique_ptr<qv::test::ScopedRoot> root = std::make_unique<qv::test::ScopedRoot>();
    std::string ca, base;
    qv::test::PeerProcess sim;
    solutions::ServerSettings settings;
    Server() {
        for (const char* m : {"qvpsSolutions", "qvpsMetrics", "qvxml"})
            if (!qv::test::RegisterModule(m)) std::abort();
        ca = root->path() + "/ca";
        if (!qv::test::StartSupportSim(sim, ca, qv::test::OwnLoopback(), &base)) std::abort();
        // The reset must come before the puts: a solution left in the simulator would break the
        // exact count that BM_ServerSolutions demands.
        qv::test::SupportSimControl(base, ca, "reset");
        for (int i = 0; i < kSolutions; ++i) {
            // Counting from 1000 keeps the ids equally long, s1000 to s1099.
            // BM_FloorPostsAndSignatureChecks builds the same ids on its own, so both places must
            // change together.
            const std::string id = "s" + std::to_string(1000 + i);
            qv::test::SupportSimControl(base, ca, "put 20260301000000\n" + qv::test::SolutionDoc(id, "Model 1", "t" + id));
        }
        // The address and CA file are kept twice: in settings, which the floor hands to its own
        // client, and in the machine's registry values. Both must name the same server for the
        // comparison to hold.
        settings.url = base + "/yox/YoxRequestListener";
        settings.caFile = ca + "/ca.pem";
        SetMachine(u"SupportServerUrlDefault", settings.url);
        SetMachine(u"SupportServerCAFile", settings.caFile);
        SetMachine(u"ServerKeyFile", ca + "/signing.pem");
        qv::support::RegisteredApplications::Register({kApp, u"{3D5A2C71-8B4E-4F09-A6D2-7E1B9C0F5A34}", u"QvBench"});
    }
};
// Built on the first call and kept until the program exits, so either benchmark can run alone or
// first and both use one server.
Server& S() {
    static Server s;
    return s;
}

void BM_ServerSolutions(benchmark::State& state) {
    // Called for its effect alone: modules, registry values and server must be in place before the
    // manager is created.
    S();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        // The inner block makes the interface pointers release their objects before CoUninitialize
        // runs.
        qv::ComPtr<ISolutionsManager> m;
        // An error set before the loop makes the loop run no iterations, so m is not used when its
        // creation failed.
        if (FAILED(m.CoCreateInstance(u"DIZORAZU.SolutionsManager", CLSCTX_INPROC_SERVER)) ||
            FAILED(m->put_Application(qv::Bstr(kApp))))
            state.SkipWithError("no manager");
        for (auto _ : state) {
            qv::ComPtr<ISolutions> list;
            LONG n = 0;
            const HRESULT hr = m->get_ServerSolutions(qv::Bstr(u"Model 1"), list.put());
            // Only S_OK passes, not just any success code, and the order matters: list is touched
            // only after the call has delivered it. On failure n is still 0 in the message.
            if (hr != S_OK || FAILED(list->get_Count(&n)) || n != kSolutions) {
                std::fprintf(stderr, "ServerSolutions: 0x%x, %ld solutions\n", static_cast<unsigned>(hr), static_cast<long>(n));
                state.SkipWithError("ServerSolutions failed");
                break;
            }
            // The next run downloads them all again.
            state.PauseTiming();
            // The paused timer keeps the cost of dropping the cache out of the result. The release
            // of list, at the end of the iteration, is timed.
            m->FinalizeCache();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kSolutions);
    CoUninitialize();
}
BENCHMARK(BM_ServerSolutions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorPostsAndSignatureChecks(benchmark::State& state) {
    // Requests and signed texts are prepared before the loop, so an iteration times just 101 posts
    // (the catalogue and 100 solutions) and 100 signature checks.
    Server& s = S();
    const solutions::Credentials credentials;
    const std::string catalogue =
        solutions::CatalogueRequest(u"Linux", u"en", u"Model 1", kApp, u"", nullptr).Serialize(credentials);
    std::vector<std::string> requests, texts;
    const solutions::SupportServer server(s.settings);
    for (int i = 0; i < kSolutions; ++i) {
        const std::u16string id = u"s" + qv::ToUtf16(std::to_string(1000 + i));
        requests.push_back(solutions::SolutionRequest(id).Serialize(credentials));
        solutions::SolutionReply reply;
        solutions::ErrorReply error;
        if (server.GetSolution(id, reply, error) != solutions::SupportServer::kReply) state.SkipWithError("no solution");
        texts.push_back(reply.text);
    }
    auto check = qv::support::SignatureCheck::FromTrustedFile(s.ca + "/signing.pem");
    // As no iteration runs after this error, check is not dereferenced when it is null.
    if (!check) state.SkipWithError("no key");
    qv::support::HttpClient http(s.settings.url);
    http.SetTrustAnchor(s.settings.caFile);
    for (auto _ : state) {
        std::string answer;
        bool ok = http.Post(catalogue, "text/html; charset=UTF-8", answer);
        // The first failure ends the round through ok: if the post for i = 3 fails, the 96
        // requests after it are not sent. The signature checked is that of the text fetched
        // beforehand, not of the answer just received.
        for (int i = 0; ok && i < kSolutions; ++i)
            ok = http.Post(requests[i], "text/html; charset=UTF-8", answer) &&
                 check->Check(texts[i]) == qv::support::SignatureVerdict::Valid;
        if (!ok) state.SkipWithError("floor failed");
    }
    state.SetItemsProcessed(state.iterations() * kSolutions);
}
BENCHMARK(BM_FloorPostsAndSignatureChecks)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a 200 KB tree across processes ---------------------------------------------

template <class I> qv::ComPtr<I> Make(REFCLSID cls) {
    qv::ComPtr<I> p;
    if (FAILED(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, QV_IID_OF(I), p.put_void()))) std::abort();
    return p;
}
// Owner is deduced separately from P because a pointer to an inherited getter has the type of the
// interface that declares it, which may be a base of P.
template <class P, class Owner, class I> qv::ComPtr<I> Child(P* o, HRESULT (Owner::*get)(I**)) {
    qv::ComPtr<I> p;
    (o->*get)(p.put());
    return p;
}

// Paragraphs of text and a rule of many atoms: about 200 KB of marshal bytes.
qv::ComPtr<ISolution> BigSolution() {
    auto s = Make<ISolution>(CLSID_Solution);
    s->put_ID(qv::Bstr(u"big"));
    s->put_CollectionID(qv::Bstr(u"1"));
    // Title and paragraphs are set through the returned child, so this relies on the getters
    // handing out the live object; with copies the tree would stay nearly empty.
    auto info = Child(s.get(), &ISolution::get_information);
    info->put_Title(qv::Bstr(u"A long solution"));
    // The bodies make up most of the size: 520 paragraphs * 160 characters * 2 bytes are 166,400
    // bytes in UTF-16. Heads and the 200 atoms add the rest.
    const std::u16string body(160, u'x');
    for (int i = 0; i < 520; ++i) {
        auto p = Make<IParagraph>(CLSID_Paragraph);
        p->put_Head(qv::Bstr(u"Step " + qv::ToUtf16(std::to_string(i))));
        p->put_Body(qv::Bstr(body));
        Child(info.get(), &IInformation::get_Paragraphs)->Add(p.get());
    }
    auto all = Make<IAndElement>(CLSID_AndElement);
    auto elements = Child(all.get(), &IAndElement::get_Elements);
    for (int i = 0; i < 200; ++i) {
        auto a = Make<IAtomUnaryElement>(CLSID_AtomUnaryElement);
        a->put_Rel(UnaryOperator_exists);
        auto v = Child(a.get(), &IAtomUnaryElement::get_Var);
        v->put_Source(qv::Bstr(u"SNMP"));
        v->put_XPath(qv::Bstr(u"/device/status/" + qv::ToUtf16(std::to_string(i))));
        elements->Add(a.As<IRuleElement>().get());
    }
    s->putref_Rule(all.As<IRuleElement>().get());
    return s;
}

// Works only for objects that offer IMarshal themselves; others end the program. The result is the
// marshal data as plain bytes, usable after the object is gone.
std::vector<BYTE> MarshalBytes(IUnknown* obj) {
    qv::ComPtr<IMarshal> m;
    qv::ComPtr<IStream> stm;
    stm.attach(SHCreateMemStream(nullptr, 0));
    if (FAILED(obj->QueryInterface(IID_IMarshal, m.put_void())) ||
        FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL)))
        std::abort();
    STATSTG st{};
    stm->Stat(&st, STATFLAG_NONAME);
    std::vector<BYTE> out(static_cast<size_t>(st.cbSize.QuadPart));
    // Marshalling leaves the stream positioned behind the data, so without going back to the start
    // the read would find nothing.
    LARGE_INTEGER zero{};
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stm->Read(out.data(), static_cast<ULONG>(out.size()), &got);
    return out;
}

struct Hub {
    std::unique_ptr<qv::test::ScopedRoot> root = std::make_unique<qv::test::ScopedRoot>();
    qv::ComPtr<IRemoteHub> hub;
    Hub() {
        for (const char* m : {"qvpsSolutions", "QvRemoteFixture"})
            if (!qv::test::RegisterModule(m)) std::abort();
        // CLSCTX_LOCAL_SERVER forces the hub into another process; served in this one, Echo would
        // not measure the crossing.
        if (FAILED(CoCreateInstance(CLSID_QvRemoteHub, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteHub, hub.put_void())))
            std::abort();
    }
    ~Hub() {
        // The hub is released before the stop event is set, while the process that serves it can
        // still take the release.
        hub.reset();
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"QvTestSurrogateStop");
        SetEvent(stop);
        CloseHandle(stop);
    }
};

void BM_TreeToAnotherProcessAndBack(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The hub, the tree and the variant end with this block, before CoUninitialize.
        Hub h;
        auto s = BigSolution();
        const size_t bytes = MarshalBytes(s.As<IUnknown>().get()).size();
        qv::Variant in = qv::Variant::Dispatch(s.As<IDispatch>().get());
        for (auto _ : state) {
            qv::Variant back;
            if (h.hub->Echo(in.v, back.put()) != S_OK || back.v.vt != VT_DISPATCH) state.SkipWithError("echo failed");
        }
        // Doubled because the tree travels both ways: 10 iterations of 200,000 bytes count as
        // 4,000,000.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
        state.counters["tree_bytes"] = static_cast<double>(bytes);
    }
    CoUninitialize();
}
BENCHMARK(BM_TreeToAnotherProcessAndBack)->Unit(benchmark::kMicrosecond)->UseRealTime();

using qv::test::Full;

void BM_FloorMarshalBytesThereAndBack(benchmark::State& state) {
    // Only these bytes outlive the block below; the root and COM are finished with before the
    // fork, so the child needs neither.
    std::vector<BYTE> bytes;
    {
        qv::test::ScopedRoot root;
        if (!qv::test::RegisterModule("qvpsSolutions")) std::abort();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        bytes = MarshalBytes(BigSolution().As<IUnknown>().get());
        CoUninitialize();
    }
    std::vector<BYTE> got(bytes.size());
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    const pid_t p = fork();
    if (p == 0) {
        // The child must drop its inherited copy of sv[0] above all: while it held that end open,
        // the parent's close would not give it end of file and waitpid would block.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != sv[1]) close(fd);
        // Takes in the whole block before answering, so the parent can send everything before it
        // starts to read without both sides blocking on full socket buffers.
        while (Full(sv[1], got.data(), got.size(), false) && Full(sv[1], got.data(), got.size(), true)) {}
        // _exit skips the exit handlers and static destructors copied from the parent, which would
        // otherwise act on the parent's resources.
        _exit(0);
    }
    close(sv[1]);
    for (auto _ : state)
        if (!Full(sv[0], bytes.data(), bytes.size(), true) || !Full(sv[0], got.data(), got.size(), false))
            state.SkipWithError("echo failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size() * 2));
    state.counters["tree_bytes"] = static_cast<double>(bytes.size());
    // Closing comes before waiting: the end of file it causes ends the child's loop.
    close(sv[0]);
    waitpid(p, nullptr, 0);
}
BENCHMARK(BM_FloorMarshalBytesThereAndBack)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
