// The ICC profile accessor as a page uses it before installing a profile:
// ProfilePath put and every property read, over a CMYK output profile of
// the profiling tools with a measured target of 1617 patches. The floor, in
// the same program: lcms2 opening the same file and reading the same tags
// (class, space, version, the five tables, the description, the target
// parsed as IT8 and its six keywords). BM_AccessorAgainstFloor is the goal's
// comparison (within 1.2 times): both sides warmed up, then alternated.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "IICCProfileAccessor.h"
#include "base/strconv.h"
#include "bench_main.h"
#include "bench_root.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "icc_profiles.h"
#include "qvtest.h"

namespace {

const char* const kKeywords[] = {"QV_PRINTCOND_PQ",  "QV_PRINTCOND_MID",   "QV_PRINTCOND_MNAME",
                                 "QV_PRINTCOND_GL",  "QV_PRINTCOND_SET",   "QV_PRINTCOND_PAPER"};

struct Setup {
    Setup() {
        const auto& root = qv::bench::ProgramRoot({"qvlcIccProfile"});
        qv::test::IccProfileSpec spec;
        spec.target = qv::test::It8Target({"QV_PRINTCOND_PQ \"BEST\"", "QV_PRINTCOND_MID \"photo-gloss\"",
                                           "QV_PRINTCOND_MNAME \"Photo Gloss 200\"", "QV_PRINTCOND_GL \"GL\"",
                                           "QV_PRINTCOND_SET \"Photo\"", "QV_PRINTCOND_PAPER \"Photo papers\""},
                                          1617);
        path = root.path() + "/bench.icc";
        if (!qv::test::WriteFile(path, qv::test::IccProfileBytes(spec))) abort();
        if (FAILED(qv::CreateByProgId(u"RAZAD.ICCProfileAccessor", accessor))) abort();
        wide = qv::Bstr(qv::ToUtf16(path));
    }
    std::string path;
    qv::Bstr wide;
    qv::ComPtr<IICCProfileAccessor> accessor;
};
Setup& Bench() {
    static Setup s;
    return s;
}

// Ours: the path put and the eleven properties read.
size_t Accessor(Setup& s) {
    IICCProfileAccessor* a = s.accessor.get();
    if (FAILED(a->put_ProfilePath(s.wide.get()))) abort();
    size_t n = 0;
    LONG size = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    a->get_cbSize(&size);
    n += static_cast<size_t>(size);
    for (auto get : {&IICCProfileAccessor::get_mediaID, &IICCProfileAccessor::get_mediaName,
                     &IICCProfileAccessor::get_paperCategory, &IICCProfileAccessor::get_glossO,
                     &IICCProfileAccessor::get_printQ, &IICCProfileAccessor::get_preset,
                     &IICCProfileAccessor::get_profileName}) {
        qv::Bstr text;
        (a->*get)(text.put());
        n += qv::View(text.get()).size();
    }
    a->get_isQVICC(&flag);
    n += flag != VARIANT_FALSE;
    a->get_isValid(&flag);
    return n + (flag != VARIANT_FALSE);
}

// The floor: the same tags straight from lcms2.
size_t Floor(Setup& s) {
    cmsHPROFILE h = cmsOpenProfileFromFile(s.path.c_str(), "r");
    if (!h) abort();
    size_t n = cmsGetDeviceClass(h) == cmsSigOutputClass && cmsGetColorSpace(h) == cmsSigCmykData &&
               cmsGetEncodedICCversion(h) < 0x04000000;
    for (cmsTagSignature tag : {cmsSigMediaWhitePointTag, cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigBToA0Tag,
                                cmsSigBToA1Tag})
        n += cmsIsTag(h, tag);
    wchar_t desc[64];
    n += cmsGetProfileInfo(h, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, desc, sizeof desc);
    if (const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(h, cmsSigCharTargetTag))) {
        std::vector<char> text(cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, nullptr, 0));
        cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, text.data(), cmsUInt32Number(text.size()));
        if (cmsHANDLE it8 = cmsIT8LoadFromMem(nullptr, text.data(), cmsUInt32Number(strlen(text.data())))) {
            for (const char* k : kKeywords)
                if (const char* v = cmsIT8GetProperty(it8, k)) n += strlen(v);
            cmsIT8Free(it8);
        }
    }
    cmsCloseProfile(h);
    return n;
}

void BM_Accessor(benchmark::State& state) {
    Setup& s = Bench();
    for (auto _ : state) benchmark::DoNotOptimize(Accessor(s));
}
BENCHMARK(BM_Accessor)->Unit(benchmark::kMicrosecond);

void BM_Lcms2Floor(benchmark::State& state) {
    Setup& s = Bench();
    for (auto _ : state) benchmark::DoNotOptimize(Floor(s));
}
BENCHMARK(BM_Lcms2Floor)->Unit(benchmark::kMicrosecond);

// Each side runs untimed first; then the two alternate, the accessor first
// in even runs and the floor first in odd ones. ours_us and floor_us are
// the sides' means, ratio the one over the other.
void BM_AccessorAgainstFloor(benchmark::State& state) {
    Setup& s = Bench();
    using Us = std::chrono::duration<double, std::micro>;
    auto timed = [&](bool ours) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ours ? Accessor(s) : Floor(s));
        return Us(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < 20; ++i) timed(i % 2 == 0);
    double ours = 0, floor = 0;
    long runs = 0;
    for (auto _ : state) {
        const bool oursFirst = runs++ % 2 == 0;
        const double first = timed(oursFirst), second = timed(!oursFirst);
        (oursFirst ? ours : floor) += first;
        (oursFirst ? floor : ours) += second;
    }
    state.counters["ours_us"] = ours / static_cast<double>(runs);
    state.counters["floor_us"] = floor / static_cast<double>(runs);
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_AccessorAgainstFloor)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) { return qv::bench::Benchmarks(argc, argv); }
