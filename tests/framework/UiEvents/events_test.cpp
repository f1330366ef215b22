// The event proxy: functions attached by name, delivery to sinks and
// functions, and its results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventHandlerDispContainer.h"
#include "com/dispatch.h"
#include "common/CommonBuild.h"

// Drives an event container with recording listeners and checks both the order of delivery and the
// combined result. Listeners stand in for sinks, passed with each FireEvent, and for functions,
// attached beforehand under an event name. They write to one shared log, which a test clears
// between steps so that each comparison sees only the latest deliveries.
QV_COMMON_BUILD(QV_BUILD_UI);

namespace {

// Records each Invoke as "<name>:<dispid>"; throws or fails when told.
class Listener final : public qv::ComObject<Listener, IDispatch> {
public:
    Listener(std::vector<std::string>* log, std::string name, HRESULT result = S_OK, bool throws = false)
        : log_(log), name_(std::move(name)), result_(result), throws_(throws) {}
    // Delivery has to work through Invoke alone, as type information and name lookup are refused.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        // Logged before the throw, so a listener that throws still leaves its entry.
        log_->push_back(name_ + ":" + std::to_string(id));
        if (throws_) throw std::runtime_error("listener");
        return result_;
    }

private:
    ~Listener() override = default;
    // Borrowed: the log must outlive every Invoke.
    std::vector<std::string>* log_;
    std::string name_;
    HRESULT result_;
    bool throws_;
};

qv::ComPtr<IDispatch> Make(std::vector<std::string>* log, const std::string& name, HRESULT result = S_OK, bool throws = false) {
    qv::ComPtr<IDispatch> d;
    Listener::CreateInstance(nullptr, IID_IDispatch, d.put_void(), log, name, result, throws);
    return d;
}

TEST(EventContainer, DeliversToSinksThenToTheFunctionsOfTheName) {
    std::vector<std::string> log;
    CEventHandlerDispContainer c;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(S_FALSE, c.FireEvent(2, &none, nullptr, u"OnX", {}));
    auto f = Make(&log, "f"), g = Make(&log, "g", S_OK, true), sink = Make(&log, "sink", E_ABORT);
    EXPECT_EQ(E_FAIL, c.AttachEvent(u"OnX", nullptr));
    EXPECT_EQ(S_OK, c.AttachEvent(u"OnX", f.get()));
    EXPECT_EQ(S_OK, c.AttachEvent(u"OnX", f.get()));  // once only
    EXPECT_EQ(S_OK, c.AttachEvent(u"OnX", g.get()));
    EXPECT_EQ(S_OK, c.AttachEvent(u"OnY", f.get()));
    // The sink gets the event's id, 2, while functions get 0. The sink's E_ABORT does not show in
    // the result once functions have run.
    EXPECT_EQ(S_OK, c.FireEvent(2, &none, nullptr, u"OnX", {sink}));
    EXPECT_EQ((std::vector<std::string>{"sink:2", "f:0", "g:0"}), log);  // g threw; delivery went on
    log.clear();
    // No function matches this spelling, so the sink's E_ABORT comes back.
    EXPECT_EQ(E_ABORT, c.FireEvent(2, &none, nullptr, u"onx", {sink}));  // names match exactly
    // Detaching an unknown name, or a function not attached to it, still succeeds.
    EXPECT_EQ(S_OK, c.DetachEvent(u"never", f.get()));
    EXPECT_EQ(S_OK, c.DetachEvent(u"OnX", sink.get()));
    EXPECT_EQ(S_OK, c.DetachEvent(u"OnX", f.get()));
    log.clear();
    // Only g is left, so one detach removed f although it was attached twice. The exception from g
    // does not spoil the S_OK.
    EXPECT_EQ(S_OK, c.FireEvent(1, &none, nullptr, u"OnX", {}));
    EXPECT_EQ((std::vector<std::string>{"g:0"}), log);
}

}  // namespace
