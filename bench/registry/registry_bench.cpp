// Registry reads: a value on an open key, and open + read + close from a root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "registry/registry.h"

namespace {

// Times registry reads and writes on a small tree that main builds before the benchmarks run. Main
// makes a temporary directory, puts its path in QV_ROOT ahead of its first registry call, then
// writes the values and keys the benchmarks look up. Benchmarks for an open key share g_key, which
// main opens before the run and closes after it; the others open their own key from a root. The
// names and the count of 1000 appear both in the seeding and in the benchmarks, so change them
// together.
const char16_t kPath[] = u"SOFTWARE\\Corvanne\\Tessaly\\Bench";
HKEY g_key = nullptr;

void BM_QueryDwordOnOpenKey(benchmark::State& state) {
    for (auto _ : state) {
        // cb goes in as the buffer size and comes back as the bytes stored, so it is set again for
        // each query.
        DWORD v = 0, cb = sizeof v, type = 0;
        if (RegQueryValueExW(g_key, u"Level", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_QueryDwordOnOpenKey);

void BM_QueryStringOnOpenKey(benchmark::State& state) {
    for (auto _ : state) {
        char16_t buf[128];
        // The size is in bytes: 128 characters give 256, and the seeded path needs 88 (43
        // characters and the terminator, two bytes each).
        DWORD cb = sizeof buf, type = 0;
        if (RegQueryValueExW(g_key, u"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_QueryStringOnOpenKey);

void BM_OpenQueryClose(benchmark::State& state) {
    for (auto _ : state) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &k) != ERROR_SUCCESS) state.SkipWithError("open failed");
        DWORD v = 0, cb = sizeof v;
        RegQueryValueExW(k, u"Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb);
        RegCloseKey(k);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_OpenQueryClose);

void BM_ClassesRootOpenQueryClose(benchmark::State& state) {
    for (auto _ : state) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Bench.Class\\CLSID", 0, KEY_READ, &k) != ERROR_SUCCESS) state.SkipWithError("open failed");
        char16_t buf[64];
        DWORD cb = sizeof buf;
        // A null value name reads the key's default value, which main sets to the class id: 39
        // characters with the terminator, 78 of the 128 bytes here.
        RegQueryValueExW(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb);
        RegCloseKey(k);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_ClassesRootOpenQueryClose);

// All subkeys of a merged classes key with a thousand entries, by index.
void BM_EnumerateThousandClasses(benchmark::State& state) {
    HKEY k = nullptr;
    // Opened once outside the loop, so the timing covers enumeration alone.
    RegOpenKeyExW(HKEY_CLASSES_ROOT, u"BenchCLSID", 0, KEY_READ, &k);
    for (auto _ : state) {
        DWORD n = 0;
        for (DWORD i = 0;; ++i) {
            char16_t name[64];
            // Counted in characters, not bytes, and overwritten with the name's length by each
            // successful call, so it must be reset for every index.
            DWORD cch = 64;
            if (RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            ++n;
        }
        // Main puts 500 of the keys under each of two roots, so a view that showed only one of
        // them would give 500 and be reported here.
        if (n != 1000) state.SkipWithError("wrong count");
    }
    RegCloseKey(k);
}
BENCHMARK(BM_EnumerateThousandClasses)->Unit(benchmark::kMillisecond);

void BM_SetDword(benchmark::State& state) {
    DWORD v = 0;
    for (auto _ : state) {
        // Each write stores a number different from the one before, so no pass rewrites an
        // unchanged value.
        ++v;
        if (RegSetValueExW(g_key, u"Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v) != ERROR_SUCCESS) state.SkipWithError("set failed");
    }
}
BENCHMARK(BM_SetDword);

}  // namespace

int main(int argc, char** argv) {
    std::string base = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string tmpl = base + "/qvbench-XXXXXX";
    // mkdtemp replaces the six X characters in place, hence the writable data(); from here on tmpl
    // holds the real directory name.
    if (!mkdtemp(tmpl.data())) return 1;
    setenv("QV_ROOT", tmpl.c_str(), 1);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &g_key, nullptr) != ERROR_SUCCESS) return 1;
    DWORD level = 3;
    RegSetValueExW(g_key, u"Level", 0, REG_DWORD, reinterpret_cast<BYTE*>(&level), sizeof level);
    const std::u16string dir = u"/opt/corvanne/tessaly/bin/and/a/longer/path";
    RegSetValueExW(g_key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()), (DWORD)(dir.size() + 1) * 2);
    HKEY c = nullptr;
    const std::u16string clsid = u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Bench.Class\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr);
    RegSetValueExW(c, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()), (DWORD)(clsid.size() + 1) * 2);
    RegCloseKey(c);
    for (int i = 0; i < 1000; ++i) {
        // The letter repeats every 26 names and the number keeps them distinct: 0 gives {A-0}, 27
        // gives {B-27}.
        std::u16string name = u"BenchCLSID\\{" + std::u16string(1, u'A' + i % 26) + u"-" ;
        for (char ch : std::to_string(i)) name += (char16_t)ch;
        name += u"}";
        // Odd numbers go in through the classes root and even ones under the current user's
        // Software\Classes, so the enumeration has two sources to merge.
        RegCreateKeyExW(i % 2 ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER, (i % 2 ? name : u"Software\\Classes\\" + name).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &c, nullptr);
        RegCloseKey(c);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RegCloseKey(g_key);
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a failed cleanup leaves
    // the exit code at 0.
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
