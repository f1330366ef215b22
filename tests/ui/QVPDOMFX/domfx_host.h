// A script host made by ProgID in a fresh root, with its log, and calls that
// run script in it and pump its thread's queue. The module keeps its log
// open from load to unload, so the file is one per program and each test
// reads what was written after its start.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include "ScriptHost.h"
#include "com/connpoint.h"
#include "com/owners.h"
#include "registry/registry.h"
#include "qvtest.h"
#include "registration.h"
#include "text.h"
#include "ui/ui.h"

namespace domfx::test {

using qv::test::W;

class HostTest : public qv::test::RootTest {
protected:
    // Every class of the host except 0x80 (copies of loaded scripts) and
    // 0x100 (message boxes).
    static constexpr unsigned kLevel = 0xFE7F;

    void SetUp() override {
        RootTest::SetUp();
        log_ = ProgramLog();
        logStart_ = qv::test::ReadFile(log_).size();
        SetLogSetting("file," + log_ + "," + std::to_string(kLevel));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptHost, host_.put_void()));
    }
    void TearDown() override {
        if (host_) host_->Shutdown();
        host_.reset();
        RootTest::TearDown();
    }

    static void SetLogSetting(const std::string& setting) {
        qv::test::SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", nullptr, W(setting));
    }

    HRESULT Load(const std::u16string& text, const std::u16string& ns = u"") {
        return host_->LoadScript(qv::Bstr(text), qv::Bstr(u""), qv::Bstr(ns));
    }
    // The value of a global expression as text ("" for a failure).
    std::string Eval(const std::u16string& expr) {
        qv::Variant r;
        if (FAILED(host_->EvaluateScript(qv::Bstr(u"String(" + expr + u")"), qv::Bstr(u""), qv::Bstr(u""), r.put())) ||
            r.v.vt != VT_BSTR)
            return "";
        return qv::test::U8(r.v.bstrVal);
    }
    std::string Log() const { return qv::test::ReadFile(log_).substr(logStart_); }
    static const std::string& ProgramLog() {
        static const std::string path = [] {
            std::string p = qv::test::BuildDir() + "/tests/qvluObjects-script-" + std::to_string(getpid()) + ".log";
            std::remove(p.c_str());
            static struct Remove { std::string p; ~Remove() { std::remove(p.c_str()); } } remove{p};
            return p;
        }();
        return path;
    }

    // Serves the thread's queue until done() or the time passes.
    static bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        UINT_PTR tick = SetTimer(nullptr, 0, 10, nullptr);  // wakes the wait below
        bool ok = true;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                ok = false;
                break;
            }
            MSG m;
            if (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        }
        KillTimer(nullptr, tick);
        return ok;
    }
    static void PumpFor(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        PumpUntil([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
    }

    std::string log_;
    size_t logStart_ = 0;
    qv::ComPtr<IScriptHost> host_;
};

}  // namespace domfx::test
