// Runs of the solutions engine for end-to-end tests: signed solution
// documents (or the solutions manager's cached solutions of a model)
// evaluated by one engine object for each of the given devices, a null
// device standing for the workstation.
#pragma once
#include <string>
#include <vector>

#include "IDevice.h"
#include "SignatureCheck.h"
#include "SolutionsManagerLib.h"
#include "com/owners.h"

namespace engine::test {

struct Outcome {
    std::u16string solution, device;  // device: empty for the workstation
    HRESULT hr = E_FAIL;
    bool holds = false;
    bool operator==(const Outcome&) const = default;
};

// Reads each document with the pinned key; nothing read when one fails (*failed gets its index).
HRESULT ReadSolutions(const std::vector<std::string>& documents, const qv::support::SignatureCheck& check,
                      std::vector<qv::ComPtr<ISolution>>& out, size_t* failed = nullptr);

// The cached solutions of a printer model (empty: the general ones) that
// the solutions manager keeps for the application: the one place the
// engine's runs ask the manager.
HRESULT CachedSolutions(const std::u16string& application, const std::u16string& model,
                        std::vector<qv::ComPtr<ISolution>>& out);

// Every solution for every device, devices outermost, through one engine object.
std::vector<Outcome> Evaluate(const std::u16string& application, const std::vector<qv::ComPtr<ISolution>>& solutions,
                              const std::vector<qv::ComPtr<IDevice>>& devices);

// A new Device by its ProgID.
qv::ComPtr<IDevice> NewDevice(const char16_t* id, LONG type, const char16_t* model, const char16_t* name);

}  // namespace engine::test
