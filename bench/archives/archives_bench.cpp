// Reading one enveloped entry of 1 MB and 10 MB from a secured archive:
// open + verify + GetStream cold (the process's archive state cleared: key
// store, digests, signatures, content cache; and the entry's extracted copy
// on disk removed) and warm (served from the content cache), beside the raw work of the same bytes (minizip inflate of
// the stored envelope, then AES-256-GCM decryption with OpenSSL) and beside
// copying the bytes into a BSTR.
//
// Memory: left to itself, the allocator keeps or returns megabyte blocks
// depending on what was freed before, and first touching returned pages is
// slow on a virtual machine, so either side moved by ten times from one
// build to the next. The allocator is told to keep what it has (as a
// long-running process's heap does), and the cold pair also runs with
// fresh memory (second argument 1): each iteration, on both sides, starts
// with all freed memory given back to the system, as in a new process.
// "faults" counts the pages first touched per iteration.
//
// Also one document saved into a secured archive of many documents against
// one saved into an archive of one: a save must not grow with the archive.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unzip.h>
#include <time.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include "ArchiveFormat.h"
#include "common/PackageCache.h"
#include "ZLibWrapper.h"
#include "IArchives.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "crypto/keys.h"
#include "crypto/protected.h"
#include "qvtest.h"

namespace {

// The stored envelope of "data.bin", inflated by minizip alone.
std::vector<uint8_t> RawEntry(const std::string& path) {
    unzFile uf = unzOpen64(path.c_str());
    unzLocateFile(uf, "data.bin", 2);
    unz_file_info64 fi;
    unzGetCurrentFileInfo64(uf, &fi, nullptr, 0, nullptr, 0, nullptr, 0);
    std::vector<uint8_t> env(fi.uncompressed_size);
    unzOpenCurrentFile(uf);
    unzReadCurrentFile(uf, env.data(), static_cast<unsigned>(env.size()));
    unzCloseCurrentFile(uf);
    unzClose(uf);
    return env;
}

// The envelope's leading length of its wrapped session key.
uint32_t WrappedKeyLength(const std::vector<uint8_t>& env) {
    return env[0] | (env[1] << 8) | (env[2] << 16) | (uint32_t(env[3]) << 24);
}

struct World {
    qv::test::ScopedRoot root;
    bool ok = false;
    std::map<long, std::string> archives;  // size -> path
    std::map<long, std::vector<uint8_t>> sessionKeys;
    std::map<long, std::vector<uint8_t>> wrappedKeys;
    World() {
        ok = qv::test::RegisterModule("qvliArchives");
    }
    // The archive with one enveloped entry "data.bin" of n bytes.
    const std::string& Archive(long n) {
        auto it = archives.find(n);
        if (it != archives.end()) return it->second;
        std::string path = root.path() + "/bench-" + std::to_string(n) + ".zip";
        qv::ComPtr<ISecuredArchive> s;
        s.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER);
        qv::Bstr p(qv::ToUtf16(path)), id(u"data.bin");
        s->put_archive(p);
        std::string content(static_cast<size_t>(n), '\0');
        for (long i = 0; i < n; ++i) content[i] = char("<Device id='17'>ready</Device>\n"[i % 31] ^ (i / 997 & 7));
        qv::Bstr data;
        *data.put() = SysAllocStringByteLen(content.data(), static_cast<UINT>(content.size()));
        s->AddStream(id, data, 0);
        // The session key of the stored envelope, for the raw decryption.
        std::vector<uint8_t> env = RawEntry(path);
        qv::crypto::Identity idn = qv::crypto::LoadOrCreateInstallationIdentity();
        uint32_t L = WrappedKeyLength(env);
        // Unwrap the key through OpenSSL once (outside the measurement).
        wrappedKeys[n].assign(env.begin() + 4, env.begin() + 4 + L);
        sessionKeys[n] = UnwrapKey(idn.key, wrappedKeys[n]);
        return archives[n] = path;
    }
    static std::vector<uint8_t> UnwrapKey(const qv::crypto::PrivateKey& key, const std::vector<uint8_t>& wrapped);
};

World& W() {
    static World* w = new World();
    return *w;
}

}  // namespace

#include <openssl/evp.h>
#include <openssl/rsa.h>

std::vector<uint8_t> World::UnwrapKey(const qv::crypto::PrivateKey& key, const std::vector<uint8_t>& wrapped) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key.native()), nullptr);
    std::vector<uint8_t> out(512);
    size_t n = out.size();
    EVP_PKEY_decrypt_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(c, EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(c, EVP_sha256());
    EVP_PKEY_decrypt(c, out.data(), &n, wrapped.data(), wrapped.size());
    EVP_PKEY_CTX_free(c);
    out.resize(n);
    return out;
}

namespace {

void GetStreamOnce(ISecuredArchive* s, benchmark::State& state) {
    qv::Bstr id(u"data.bin"), data;
    if (s->GetStream(id, 0, data.put()) != S_OK) state.SkipWithError("GetStream failed");
    benchmark::DoNotOptimize(data.get());
}

long MinorFaults() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// With fresh memory, freed memory goes back to the system first, outside the timing.
void MaybeFreshMemory(benchmark::State& state) {
    if (!state.range(1)) return;
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void CountFaults(benchmark::State& state, long before) {
    state.counters["faults"] = benchmark::Counter(double(MinorFaults() - before), benchmark::Counter::kAvgIterations);
}

void BM_SecuredCold(benchmark::State& state) {
    if (!W().ok) return state.SkipWithError("no module");
    const std::string& path = W().Archive(state.range(0));
    qv::Bstr p(qv::ToUtf16(path));
    qv::ComPtr<ISecuredArchive> admin;
    admin.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER);
    // The folder an entry of this archive is extracted to.
    const std::string extracted = qv::PackageCacheFolder(path);
    std::error_code error;
    std::filesystem::remove_all(extracted, error);
    long faults = MinorFaults();
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        admin->ClearCache();  // a new process: nothing kept in memory
        // Nor on disk: a read that found the extracted copy would skip the zip.
        if (std::filesystem::remove_all(extracted, error) == 0 && !first) {
            state.SkipWithError("the read left no extracted copy to remove");
            break;
        }
        first = false;
        if (state.range(1)) malloc_trim(0);
        state.ResumeTiming();
        qv::ComPtr<ISecuredArchive> s;
        s.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER);
        s->put_archive(p);
        GetStreamOnce(s.get(), state);
    }
    CountFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SecuredWarm(benchmark::State& state) {
    if (!W().ok) return state.SkipWithError("no module");
    const std::string& path = W().Archive(state.range(0));
    qv::ComPtr<ISecuredArchive> s;
    s.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER);
    qv::Bstr p(qv::ToUtf16(path));
    s->put_archive(p);
    GetStreamOnce(s.get(), state);
    long faults = MinorFaults();
    for (auto _ : state) GetStreamOnce(s.get(), state);  // opens, verifies and closes every time
    CountFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawInflateAndGcm(benchmark::State& state) {
    if (!W().ok) return state.SkipWithError("no module");
    const std::string& path = W().Archive(state.range(0));
    const std::vector<uint8_t>& key = W().sessionKeys[state.range(0)];
    long faults = MinorFaults();
    for (auto _ : state) {
        MaybeFreshMemory(state);
        std::vector<uint8_t> env = RawEntry(path);
        uint32_t L = WrappedKeyLength(env);
        auto plain = qv::crypto::AesGcmOpen(key, qv::crypto::ByteView(env.data() + 4 + L, 12), qv::crypto::ByteView(env.data(), 4 + L),
                                            qv::crypto::ByteView(env.data() + 16 + L, env.size() - 16 - L));
        if (!plain) state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(plain->data());
    }
    CountFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What no cold opening can leave out, for comparison: the installation key
// read from its PEM text, the one RSA private operation (unwrapping the
// session key, with the first use of a fresh key) and the one signature
// verification.
void BM_ColdRsaFloor(benchmark::State& state) {
    if (!W().ok) return state.SkipWithError("no module");
    const std::string& path = W().Archive(state.range(0));
    const std::vector<uint8_t>& wrapped = W().wrappedKeys[state.range(0)];
    std::optional<qv::crypto::Bytes> pem = qv::crypto::ReadProtectedFile("installation.pem");
    qv::crypto::Bytes dir, sig;
    if (!pem || !archives::ReadDirectoryData(path, dir)) return state.SkipWithError("no key or directory");
    // What the signature covers: the directory, then every entry's data digest.
    std::vector<archives::EntryInfo> entries;
    archives::CZLibWrapper zip;
    if (!zip.OpenArchive(qv::ToUtf16(path))) return state.SkipWithError("no archive");
    std::string name;
    for (bool more = zip.GoToFirstFile(&name); more; more = zip.GoToNextFile(&name)) {
        archives::EntryInfo info;
        if (!zip.CurrentInfo(info) || !zip.CurrentDigest(info.sha256)) return state.SkipWithError("no entry digest");
        entries.push_back(std::move(info));
    }
    zip.CloseArchive();
    const qv::crypto::Bytes message = archives::SignedMessage(dir, entries);
    std::string sigText = qv::test::ReadFile(path + ".sig");
    sig.assign(sigText.begin(), sigText.end());
    for (auto _ : state) {
        qv::crypto::PrivateKey key = qv::crypto::PrivateKey::FromMemory(*pem);
        if (!qv::crypto::Verify(key.Public(), message, sig)) state.SkipWithError("verification failed");
        std::vector<uint8_t> session = World::UnwrapKey(key, wrapped);
        if (session.size() != 32) state.SkipWithError("unwrap failed");
    }
}

void BM_CopyIntoBstr(benchmark::State& state) {
    std::vector<char> bytes(static_cast<size_t>(state.range(0)), 'x');
    long faults = MinorFaults();
    for (auto _ : state) {
        BSTR b = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
        benchmark::DoNotOptimize(b);
        SysFreeString(b);
    }
    CountFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A secured archive of n documents of about 1 KB ("devices\\<i>.xml",
// enveloped, with a token as the user's archive has), made in one go.
qv::ComPtr<ISecuredArchive> DocumentArchive(const std::string& name, long n) {
    const std::string folder = W().root.path() + "/" + name + "-src", path = W().root.path() + "/" + name + ".zip";
    std::filesystem::create_directories(folder + "/devices");
    std::string doc(1000, 'x');
    for (long i = 0; i < n; ++i) {
        FILE* f = fopen((folder + "/devices/" + std::to_string(i) + ".xml").c_str(), "wb");
        std::string text = "<Device id='" + std::to_string(i) + "' model='Plotara T1200'>" + doc + "</Device>";
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    qv::ComPtr<ISecuredArchive> s;
    s.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER);
    s->put_archive(qv::Bstr(qv::ToUtf16(path)));
    s->put_authorizationToken(qv::Bstr(u"token-of-the-bench"));
    if (n > 0 && s->CreateArchive(qv::Bstr(qv::ToUtf16(folder)), qv::Bstr(u""), VARIANT_TRUE) != S_OK) return nullptr;
    return s;
}

// One more document saved (UTF-16 text stored as UTF-8, enveloped, as the
// device manager saves) into the archive; false when it failed.
bool SaveOne(ISecuredArchive* s, long i) {
    qv::Bstr id(u"devices\\new-" + qv::ToUtf16(std::to_string(i)) + u".xml");
    qv::Bstr text(u"<Device id='" + qv::ToUtf16(std::to_string(i)) + u"' model='Plotara T1200'>" + std::u16string(1000, u'y') + u"</Device>");
    return s->AddStream(id, text, 1) == S_OK;
}

// The flatness goal of a save: one document saved into an archive of n
// documents against one saved into an archive of one (the floor), the two
// alternated save by save. big_ms and small_ms are the sides' means in
// wall time (the syncs of the file system included), *_cpu_ms in the
// process's CPU time.
void BM_SaveAgainstSmall(benchmark::State& state) {
    if (!W().ok) return state.SkipWithError("no module");
    static int round = 0;
    const std::string tag = std::to_string(round++);
    qv::ComPtr<ISecuredArchive> big = DocumentArchive("save-big" + tag, state.range(0));
    qv::ComPtr<ISecuredArchive> small = DocumentArchive("save-small" + tag, 1);
    if (!big || !small) return state.SkipWithError("no archive");
    using Ms = std::chrono::duration<double, std::milli>;
    long next = 0;
    // Wall time (with the file system's syncs) and the process's CPU time.
    struct Side {
        double ms = 0, cpuMs = 0;
    } bigSide, smallSide;
    auto cpuMs = [] {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    auto timed = [&](ISecuredArchive* s, Side& side) {
        const double cpu = cpuMs();
        const auto start = std::chrono::steady_clock::now();
        if (!SaveOne(s, next++)) state.SkipWithError("save failed");
        side.ms += Ms(std::chrono::steady_clock::now() - start).count();
        side.cpuMs += cpuMs() - cpu;
    };
    Side warm;
    timed(big.get(), warm);
    timed(small.get(), warm);
    long runs = 0;
    for (auto _ : state) {
        if (runs++ % 2 == 0) {
            timed(big.get(), bigSide);
            timed(small.get(), smallSide);
        } else {
            timed(small.get(), smallSide);
            timed(big.get(), bigSide);
        }
    }
    const double n = static_cast<double>(runs);
    state.counters["big_ms"] = bigSide.ms / n;
    state.counters["small_ms"] = smallSide.ms / n;
    state.counters["ratio"] = smallSide.ms > 0 ? bigSide.ms / smallSide.ms : 0;
    state.counters["big_cpu_ms"] = bigSide.cpuMs / n;
    state.counters["small_cpu_ms"] = smallSide.cpuMs / n;
    state.counters["cpu_ratio"] = smallSide.cpuMs > 0 ? bigSide.cpuMs / smallSide.cpuMs : 0;
}

}  // namespace

BENCHMARK(BM_SaveAgainstSmall)->Arg(100)->Arg(400)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_SecuredCold)->ArgsProduct({{1 << 20, 10 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInflateAndGcm)->ArgsProduct({{1 << 20, 10 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdRsaFloor)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecuredWarm)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyIntoBstr)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Freed blocks stay with the process (see above); fresh memory is asked for explicitly.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
