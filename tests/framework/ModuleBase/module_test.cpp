// The loadable module base: init strings good and bad, properties, the
// mapping of the module-specific start and stop, and a module with a worker
// thread released while it runs.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "CPThread.h"
#include "DataAccessor.h"
#include "LoadableModule.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "qvtest.h"

namespace {

using namespace std::chrono_literals;
using Props = LoadableModule::Properties;

qv::Bstr B(std::u16string_view s) { return qv::MakeBstr(s); }

struct InitCase {
    const char* name;
    const char16_t* text;  // null: a null BSTR
    HRESULT result;
    Props properties;
};

TEST(LoadableModuleInit, ParsesTheInitStrings) {
    const InitCase cases[] = {
        {"two pairs", u"a=1,b=2", S_OK, {{u"a", u"1"}, {u"b", u"2"}}},
        {"empty items", u",,a=1,,b=2,", S_OK, {{u"a", u"1"}, {u"b", u"2"}}},
        {"duplicates stay", u"a=1,a=2", S_OK, {{u"a", u"1"}, {u"a", u"2"}}},
        {"key alone", u"flag", S_OK, {{u"flag", u""}}},
        {"empty value", u"k=", S_OK, {{u"k", u""}}},
        {"empty string", u"", S_OK, {}},
        {"null string", nullptr, S_OK, {}},
        {"value keeps its =", u"k=a=b=c", S_OK, {{u"k", u"a=b=c"}}},
        {"device address",
         u"Timeout=30,DeviceAddress=net://127.0.0.1:9100/ipp/print?q=1,ConnectionType=NET",
         S_OK,
         {{u"Timeout", u"30"}, {u"DeviceAddress", u"net://127.0.0.1:9100/ipp/print?q=1"}, {u"ConnectionType", u"NET"}}},
        {"handler string",
         u"WSS_ServiceID=svc/1,WSS_ServiceAddress=http://127.0.0.1:8080/wss/svc,Mode=fast",
         S_OK,
         {{u"WSS_ServiceID", u"svc/1"}, {u"WSS_ServiceAddress", u"http://127.0.0.1:8080/wss/svc"}, {u"Mode", u"fast"}}},
        {"blanks are kept", u" a = 1 ", S_OK, {{u" a ", u" 1 "}}},
        {"no key", u"=x", QV_E_INITSTRING, {}},
        {"only =", u"==", QV_E_INITSTRING, {}},
        {"later item without key", u"a=1,=2", QV_E_INITSTRING, {}},
    };
    for (const InitCase& c : cases) {
        LoadableModule m;
        qv::Bstr text = c.text ? B(c.text) : qv::Bstr();
        EXPECT_EQ(c.result, m.Init(text.get())) << c.name;
        EXPECT_EQ(SUCCEEDED(c.result) ? LoadableModule::kInitialised : LoadableModule::kCreated, m.ModuleState()) << c.name;
        EXPECT_EQ(c.properties, m.AllProperties()) << c.name;
    }
}

TEST(LoadableModuleInit, ASecondInitReplacesTheFirst) {
    LoadableModule m;
    ASSERT_EQ(S_OK, m.Init(B(u"DeviceAddress=net://127.0.0.1/a,x=1").get()));
    ASSERT_EQ(S_OK, m.Init(B(u"DeviceAddress=net://127.0.0.1/b").get()));
    EXPECT_EQ((Props{{u"DeviceAddress", u"net://127.0.0.1/b"}}), m.AllProperties());
    // A failed one leaves the module unconfigured, not half configured.
    EXPECT_EQ(QV_E_INITSTRING, m.Init(B(u"y=2,=3").get()));
    EXPECT_EQ(LoadableModule::kCreated, m.ModuleState());
    EXPECT_TRUE(m.AllProperties().empty());
}

TEST(LoadableModuleInit, GetPropertyAnswersFoundAndMissing) {
    LoadableModule m;
    ASSERT_EQ(S_OK, m.Init(B(u"a=1,b=2,a=3,e=").get()));
    struct Case {
        const char16_t* key;
        HRESULT result;
        const char16_t* value;
    };
    for (const Case& c : {Case{u"b", S_OK, u"2"}, Case{u"a", S_OK, u"1"}, Case{u"e", S_OK, u""},
                          Case{u"A", S_FALSE, u"Key_Not_Found"}, Case{u"z", S_FALSE, u"Key_Not_Found"},
                          Case{u"", S_FALSE, u"Key_Not_Found"}}) {
        qv::Bstr value;
        EXPECT_EQ(c.result, m.GetProperty(c.key, value.put())) << qv::ToUtf8(c.key);
        EXPECT_EQ(std::u16string_view(c.value), qv::View(value.get())) << qv::ToUtf8(c.key);
    }
    EXPECT_EQ(E_POINTER, m.GetProperty(u"a", nullptr));
}

// A module whose own start and stop do what the test says.
class ScriptedModule : public LoadableModule {
public:
    std::function<HRESULT()> start = [] { return S_OK; };
    std::function<HRESULT()> stop = [] { return S_OK; };

protected:
    HRESULT PerformStart() override { return start(); }
    HRESULT PerformStop() override { return stop(); }
};

struct StepCase {
    const char* name;
    std::function<HRESULT()> step;
    HRESULT result;
};

TEST(LoadableModuleSteps, MapsWhatTheModuleSpecificStepsDo) {
    const StepCase cases[] = {
        {"succeeds", [] { return S_OK; }, S_OK},
        {"succeeds with S_FALSE", [] { return S_FALSE; }, S_FALSE},
        {"fails", [] { return E_ACCESSDENIED; }, E_ACCESSDENIED},
        {"throws its code", []() -> HRESULT { throw CPException("no device", E_HANDLE); }, E_HANDLE},
        {"throws a library exception", []() -> HRESULT { throw std::runtime_error("bad"); }, QV_E_STDEXCEPTION},
        {"throws anything else", []() -> HRESULT { throw 7; }, E_UNEXPECTED},
    };
    for (const StepCase& c : cases) {
        ScriptedModule m;
        ASSERT_EQ(S_OK, m.Init(B(u"a=1").get()));
        m.start = c.step;
        EXPECT_EQ(c.result, m.Start()) << "start " << c.name;
        const int32_t started = SUCCEEDED(c.result) ? LoadableModule::kStarted : LoadableModule::kInitialised;
        EXPECT_EQ(started, m.ModuleState()) << "start " << c.name;
        m.stop = c.step;
        EXPECT_EQ(c.result, m.Stop()) << "stop " << c.name;
        EXPECT_EQ(SUCCEEDED(c.result) ? LoadableModule::kStopped : started, m.ModuleState()) << "stop " << c.name;
    }
}

class LoadableModuleLog : public qv::test::RootTest {};

TEST_F(LoadableModuleLog, FailuresAreLoggedWithTheirCodes) {
    const std::string log = root() + "/module.log";
    ASSERT_NE(0u, LogOpen(1, LOG_SINK_FILE, log.c_str(), 0));
    {
        ScriptedModule m;
        m.start = []() -> HRESULT { throw std::runtime_error("socket gone"); };
        EXPECT_EQ(QV_E_STDEXCEPTION, m.Start());
        EXPECT_EQ(QV_E_INITSTRING, m.Init(B(u"=1").get()));
    }
    LogClose();
    const std::string text = qv::test::ReadFile(log);
    EXPECT_NE(std::string::npos, text.find("LoadableModule::Start - Exception: 'socket gone', mapping to 0x80004401")) << text;
    EXPECT_NE(std::string::npos,
              text.find("LoadableModule::Init - CPException (code: 0xc40d0001, what: 'Error parsing initialization string')"))
        << text;
}

// A COM module whose start runs a worker and whose stop ends it.
std::atomic<int> gWorkers{0};

class CWorkerModule final : public qv::LoadableModuleObject<CWorkerModule> {
public:
    CWorkerModule()
        : worker_([](CPThread& t) {
              ++gWorkers;
              while (t.State() != -1) t.WaitForStop(5s);
              --gWorkers;
              return 0;
          }) {}

private:
    ~CWorkerModule() override = default;
    HRESULT PerformStart() override { return worker_.Start(); }
    HRESULT PerformStop() override { return worker_.Stop(10); }
    CPThread worker_;
};

TEST(LoadableModuleObject, DrivenThroughTheInterface) {
    qv::ComPtr<ILoadableModule> m = CWorkerModule::Make<ILoadableModule>();
    qv::ComPtr<ILoadableModule> again;
    ASSERT_EQ(S_OK, m->QueryInterface(IID_ILoadableModule, again.put_void()));
    EXPECT_EQ(S_OK, m->Init(B(u"DeviceAddress=net://127.0.0.1:9100/x,ConnectionType=NET").get()));
    ASSERT_EQ(S_OK, m->Start());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (gWorkers == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(1, gWorkers.load());
    EXPECT_EQ(E_FAIL, m->Start()) << "the worker already runs";
    EXPECT_EQ(S_OK, m->Stop());
    EXPECT_EQ(0, gWorkers.load());

    // Released while started and never stopped: the worker still ends.
    ASSERT_EQ(S_OK, m->Start());
    while (gWorkers == 0) std::this_thread::sleep_for(1ms);
    again.reset();
    m.reset();
    EXPECT_EQ(0, gWorkers.load());
}

// A data accessor that replaces one member and leaves the others to the base.
class CEchoAccessor final : public qv::DataAccessorObject<CEchoAccessor> {
public:
    HRESULT GetData(BSTR objectID, BSTR* data) override { return qv::ReturnText(qv::View(objectID), data); }

private:
    ~CEchoAccessor() override = default;
};

TEST(DataAccessorObject, RefusesWhatTheAccessorDoesNotReplace) {
    qv::ComPtr<IDataAccess> a = CEchoAccessor::Make<IDataAccess>();
    qv::ComPtr<ILoadableModule> m;
    ASSERT_EQ(S_OK, a->QueryInterface(IID_ILoadableModule, m.put_void()));
    EXPECT_EQ(S_OK, m->Init(B(u"DeviceAddress=USB001").get()));
    EXPECT_EQ(S_OK, m->Start());
    qv::Bstr data;
    EXPECT_EQ(S_OK, a->GetData(B(u"oid").get(), data.put()));
    EXPECT_EQ(u"oid", data.str());
    EXPECT_EQ(E_NOTIMPL, a->SetData(B(u"oid").get(), B(u"v").get()));
    // The triggers are the base's own registry, which refuses a client that
    // cannot be called back.
    EXPECT_EQ(E_NOINTERFACE, a->EnableTrigger(B(u"oid").get(), B(u"t").get(), a.get()));
    EXPECT_EQ(S_OK, a->DisableTrigger(B(u"oid").get(), B(u"t").get(), a.get()));
    EXPECT_EQ(E_NOTIMPL, a->SetConfiguration(B(u"<Configuration/>").get()));
    IUnknown* block = a.get();
    EXPECT_EQ(E_NOTIMPL, a->GetDataBlock(B(u"oid").get(), &block));
    EXPECT_EQ(nullptr, block) << "a refused out-pointer is cleared";
    EXPECT_EQ(S_OK, m->Stop());
}

}  // namespace
