// GetString through the catalogue handler by its interface, after the first
// load of a catalogue of n strings: one lookup per iteration, ids in turn.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QVPXDH.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "qvtest.h"

namespace {

// The root is declared first, so it exists before the modules are registered and is removed only
// after the handler has been released. The handler is created only if all three registrations
// succeeded.
class Component {
public:
    Component() {
        ok_ = qv::test::RegisterModule("qvxml") && qv::test::RegisterModule("qvluBrowser") && qv::test::RegisterModule("qvluDispatch") &&
              SUCCEEDED(handler_.CoCreateInstance(VIPROGID_StringCatalogHandler, CLSCTX_INPROC_SERVER));
    }
    bool ok() const { return ok_; }
    IStringCatalogHandler* get() { return handler_.get(); }

private:
    qv::test::ScopedRoot root_;
    bool ok_ = false;
    qv::ComPtr<IStringCatalogHandler> handler_;
};

Component& TheComponent() {
    static Component c;
    return c;
}

void BM_GetString(benchmark::State& state) {
    Component& c = TheComponent();
    if (!c.ok()) {
        state.SkipWithError("the catalogue handler cannot be made");
        return;
    }
    const long n = state.range(0);
    std::u16string cat = u"<?xml version='1.0'?><StringCatalog catID='bench'><Lang langID='en-us'>";
    std::vector<qv::Bstr> ids;
    for (long i = 0; i < n; ++i) {
        std::u16string id = u"s" + qv::ToUtf16(std::to_string(i));
        cat += u"<S id='" + id + u"'>text of " + id + u"</S>";
        // The ids are made into BSTRs here so that the timed loop does no string conversion.
        ids.emplace_back(id);
    }
    cat += u"</Lang></StringCatalog>";
    // The handler is shared, and the benchmark library may call this function several times, so
    // each call resets it before loading.
    c.get()->Reset();
    c.get()->put_CurrentLanguage(qv::Bstr(u"en-us"));
    if (FAILED(c.get()->LoadCatalog(qv::Bstr(cat), VARIANT_FALSE))) {
        state.SkipWithError("the catalogue does not load");
        return;
    }
    qv::Bstr catId(u"bench"), none(u"");
    size_t i = 0;
    for (auto _ : state) {
        BSTR value = nullptr;
        c.get()->GetString(ids[i].get(), catId.get(), none.get(), 0, &value);
        benchmark::DoNotOptimize(value);
        // The caller owns the returned string; freeing it is part of the measured time.
        SysFreeString(value);
        // With 10000 strings the index runs from 0 to 9999 and starts over, so a lookup does not
        // repeat the id before it.
        if (++i == ids.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_GetString)->Arg(10000)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
