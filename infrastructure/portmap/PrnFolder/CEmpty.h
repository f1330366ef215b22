// "RADIZ.PrintersFolder.1": the printers-folder watcher, one per process
// (the component host). Free-threaded: Init and Shutdown run under the
// object's lock; the passes have a process-wide lock of their own.
#pragma once
#include <memory>
#include <mutex>
#include "PFL.h"
#include "PrintersFolder.h"
#include "com/dispatch.h"

namespace prnfolder {

class CEmpty final : public qv::ComObject<CEmpty, qv::DispatchImpl<CEmpty, IPrintersFolder>> {
public:
    QV_DECL_IPrintersFolder

private:
    ~CEmpty() override = default;
    std::mutex lock_;
    bool started_ = false;
    std::unique_ptr<PFL> listener_;
};

}  // namespace prnfolder
