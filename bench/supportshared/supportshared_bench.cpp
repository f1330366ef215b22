// The support family's hot paths against their floors: a 1 MB store sealed
// and written atomically, and read back, against AES-GCM and a plain write
// (with fsync, as durable as the store) or read of the same bytes; the
// signature check of a 200 KB solution against xmlsec's parse and verify
// alone; an addition to an inbox of 10,000 prescriptions against one
// sealing and write of that file (and, for the record, the addition after
// another writer's, which reads the file anew).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <libxml/parser.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>
#include "PrescriptionsStore.h"
#include "RegisteredApplications.h"
#include "SignatureCheck.h"
#include "SupportHelpers.h"
#include "SupportStores.h"
#include "base/strconv.h"
#include "crypto/keys.h"
#include "crypto/sealed.h"
#include "qvtest.h"

namespace {

constexpr char kDesc[] = "{7D1C3E20-5B44-4C8E-9A51-0F2E6B7C8D90}";

const std::string& Dir() {
    static qv::test::ScopedRoot root;
    return root.path();
}

const qv::crypto::Bytes& Megabyte() {
    static qv::crypto::Bytes b = qv::crypto::RandomBytes(1 << 20);
    return b;
}

void BM_SealedWrite(benchmark::State& state) {
    const std::string path = Dir() + "/store";
    for (auto _ : state) benchmark::DoNotOptimize(qv::crypto::WriteSealedFile(path, kDesc, Megabyte()));
}
BENCHMARK(BM_SealedWrite)->Unit(benchmark::kMicrosecond);

void BM_SealAndPlainWriteFloor(benchmark::State& state) {
    const std::string path = Dir() + "/plain";
    const qv::crypto::Bytes key = qv::crypto::RandomBytes(32);
    for (auto _ : state) {
        qv::crypto::Bytes sealed = qv::crypto::AesGcmSeal(key, qv::crypto::RandomBytes(12), qv::crypto::View(kDesc), Megabyte());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(write(fd, sealed.data(), sealed.size()));
        fsync(fd);
        close(fd);
    }
}
BENCHMARK(BM_SealAndPlainWriteFloor)->Unit(benchmark::kMicrosecond);

void BM_SealedRead(benchmark::State& state) {
    const std::string path = Dir() + "/store";
    qv::crypto::WriteSealedFile(path, kDesc, Megabyte());
    for (auto _ : state) benchmark::DoNotOptimize(qv::crypto::ReadSealedFile(path, kDesc));
}
BENCHMARK(BM_SealedRead)->Unit(benchmark::kMicrosecond);

void BM_PlainReadAndOpenFloor(benchmark::State& state) {
    const std::string path = Dir() + "/plain";
    const qv::crypto::Bytes key = qv::crypto::RandomBytes(32), nonce = qv::crypto::RandomBytes(12);
    qv::crypto::Bytes sealed = qv::crypto::AesGcmSeal(key, nonce, qv::crypto::View(kDesc), Megabyte());
    qv::test::WriteFile(path, std::string(sealed.begin(), sealed.end()));
    for (auto _ : state) {
        qv::crypto::Bytes in(sealed.size());
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(read(fd, in.data(), in.size()));
        close(fd);
        benchmark::DoNotOptimize(qv::crypto::AesGcmOpen(key, nonce, qv::crypto::View(kDesc), in));
    }
}
BENCHMARK(BM_PlainReadAndOpenFloor)->Unit(benchmark::kMicrosecond);

struct Signed {
    std::string publicPem, document;
};

const Signed& Solution() {
    static Signed s = [] {
        auto key = qv::crypto::PrivateKey::GenerateRsa(2048);
        std::string body = "<XSD collectionID=\"c1\"><XRD>";
        while (body.size() < 200 * 1024) body += "<Rule id=\"r\">printer model value &amp; more text</Rule>";
        body += "</XRD></XSD>";
        return Signed{key.Public().ToPem(), *qv::support::SignatureCheck::Sign(body, key.ToPem())};
    }();
    return s;
}

void BM_SignatureCheck(benchmark::State& state) {
    auto check = qv::support::SignatureCheck::FromPem(Solution().publicPem);
    for (auto _ : state) benchmark::DoNotOptimize(check->Check(Solution().document));
}
BENCHMARK(BM_SignatureCheck)->Unit(benchmark::kMicrosecond);

void BM_XmlsecParseAndVerifyFloor(benchmark::State& state) {
    auto check = qv::support::SignatureCheck::FromPem(Solution().publicPem);  // sets the libraries up
    const std::string& pem = Solution().publicPem;
    xmlSecKeyPtr key = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(pem.data()), pem.size(),
                                                    xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
    const std::string& doc = Solution().document;
    for (auto _ : state) {
        xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
        xmlNodePtr sig = xmlSecFindNode(xmlDocGetRootElement(d), xmlSecNodeSignature, xmlSecDSigNs);
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        ctx->signKey = xmlSecKeyDuplicate(key);
        benchmark::DoNotOptimize(xmlSecDSigCtxVerify(ctx, sig));
        xmlSecDSigCtxDestroy(ctx);
        xmlFreeDoc(d);
    }
    xmlSecKeyDestroy(key);
}
BENCHMARK(BM_XmlsecParseAndVerifyFloor)->Unit(benchmark::kMicrosecond);

// An inbox of 10,000 prescriptions in one model's file, written directly.
const std::string& FullInbox() {
    static const std::string text = [] {
        Dir();
        qv::support::EnsureDirectoryExists(qv::support::SupportDataFolder());
        // The stores are read with the SAX reader of the XML module.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (!qv::test::RegisterModule("qvxml")) return std::string();
        qv::support::RegisteredApplications::Register({u"QvBench", u"{0}", u"Qv.Bench"});
        std::string t = "<In app=\"QvBench\" PM=\"Model B\">";
        for (int i = 0; i < 10000; ++i)
            t += "<Sol><SID>{" + std::to_string(100000 + i) + "-SOLUTION}</SID><Pres><DID>usb-" + std::to_string(i % 7) +
                 "</DID><DIDT>3</DIDT><TS>20260101120000</TS></Pres></Sol>";
        return t + "</In>";
    }();
    return text;
}

// One object's inbox whose model file holds the 10,000 prescriptions.
struct FullInboxStore {
    qv::support::PrescriptionsStore inbox;
    const qv::support::ProtectedFile file{qv::support::PrescriptionsStore::kDescription};
    std::string path;
    FullInboxStore() {
        const std::string& text = FullInbox();
        inbox.SetApplication(u"QvBench");
        path = inbox.ModelFile(u"Model B");
        qv::support::EnsureDirectoryExists(inbox.Folder());
        Refill(text);
    }
    void Refill(const std::string& text) const { file.Write(path, text); }
    bool Add(const std::u16string& solution, const std::u16string& device) {
        return inbox.Add(solution, device, 3, u"Model B") == S_OK;
    }
};

// Additions by one object, each to a solution of its own through the file,
// which grows from 10,000 prescriptions by one each time.
void BM_AddPrescriptionToTenThousand(benchmark::State& state) {
    FullInboxStore store;
    int n = 0;
    auto add = [&] {
        std::u16string solution = u"{" + qv::ToUtf16(std::to_string(100000 + (n * 7919) % 10000)) + u"-SOLUTION}";
        return store.Add(solution, u"new-" + qv::ToUtf16(std::to_string(n++)));
    };
    // Another writer's file is read once, as after another process's write.
    if (!add()) state.SkipWithError("the addition failed");
    for (auto _ : state)
        if (!add()) {
            state.SkipWithError("the addition failed");
            break;
        }
}
BENCHMARK(BM_AddPrescriptionToTenThousand)->Unit(benchmark::kMicrosecond);

// The same after another writer replaced the file each time: read anew.
void BM_AddPrescriptionAfterAnotherWriter(benchmark::State& state) {
    FullInboxStore store;
    for (auto _ : state) {
        state.PauseTiming();
        store.Refill(FullInbox());
        state.ResumeTiming();
        if (!store.Add(u"{NEW-SOLUTION}", u"usb-1")) {
            state.SkipWithError("the addition failed");
            break;
        }
    }
}
BENCHMARK(BM_AddPrescriptionAfterAnotherWriter)->Unit(benchmark::kMicrosecond);

void BM_SealAndWriteInboxFloor(benchmark::State& state) {
    const qv::support::ProtectedFile file(qv::support::PrescriptionsStore::kDescription);
    const std::string& text = FullInbox();
    const std::string path = Dir() + "/inbox-floor";
    for (auto _ : state) benchmark::DoNotOptimize(file.Write(path, text));
}
BENCHMARK(BM_SealAndWriteInboxFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
