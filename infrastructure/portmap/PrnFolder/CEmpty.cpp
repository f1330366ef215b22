/*
 * Runs a full pass over the print queues on request and starts the listener that repeats it on
 * changes. Init does the pass on the calling thread before it starts the listener; Shutdown
 * signals the listener without waiting for it. Both hold the object's lock and return a
 * CPException's code as their HRESULT.
 */
#include "CEmpty.h"

#include "PrintersFolderReader.h"
#include "common/ComGuard.h"

namespace prnfolder {

HRESULT CEmpty::Init() {
    QV_LOG(3, "Entering CEmpty::Init().");
    std::lock_guard<std::mutex> g(lock_);
    HRESULT hr = S_OK;
    try {
        PrintersFolderReader reader;
        reader.GetPrintersFolderContents(false);
        if (!started_) {
            auto listener = std::make_unique<PFL>();
            QV_LOG(3, "CEmpty::Init(), about to initialize listener.");
            listener->Init();
            listener_ = std::move(listener);
            // Set last, so a start that throws leaves the next Init free to try again.
            started_ = true;
        }
    } catch (const CPException& e) {
        QV_LOG(1, "CEmpty::Init() got exception: %s", e.what());
        hr = e.code();
    } catch (...) {
        QV_LOG(1, "CEmpty::Init() got unexpected exception");
        hr = E_FAIL;
    }
    QV_LOG(3, "Leaving CEmpty::Init(). res: %#x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CEmpty::Shutdown() {
    std::lock_guard<std::mutex> g(lock_);
    try {
        if (listener_) listener_->Stop();
    } catch (const CPException& e) {
        QV_LOG(1, "CEmpty::Shutdown() got exception: %s", e.what());
        return e.code();
    }
    return S_OK;
}

}  // namespace prnfolder
