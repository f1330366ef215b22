// The prescriptions inbox of one registered application: one folder, one
// sealed file per printer model, each file "<In app PM><Sol><SID/><Pres>
// <DID/><DIDT/><TS/></Pres>...</Sol>...</In>". Every call reads the files
// under the inbox mutex (an addition takes what this process last wrote
// while the file is still that write); listeners hear of a change only once
// it is written and the mutex is free again, so a listener may call the inbox.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "com/com.h"

namespace qv::support {

struct Prescription {
    std::u16string solutionId;
    std::u16string deviceId;  // lower case; empty for the workstation
    int idType = 0;
    std::u16string model;     // the model of the file's root
    std::u16string stamp;     // local time found, "YYYYMMDDHHmmSS"
    bool operator==(const Prescription&) const = default;
};

// Which prescriptions a listing takes; an empty field takes every one.
struct PrescriptionFilter {
    const std::u16string* deviceId = nullptr;  // compared in lower case
    const std::u16string* solutionId = nullptr;
    const std::u16string* model = nullptr;     // one model's file only
    std::u16string from{}, to{};               // stamps, both inclusive
};

class PrescriptionsStore {
public:
    static constexpr char kDescription[] = "{A3C07E51-6D2B-4F89-9E14-27B05D8C3F6A}";
    static constexpr char kMutex[] = "Inbox Access Protection";
    static constexpr HRESULT kAlreadyInitialized = 0x00040200, kNotFound = 0x00040201, kAlreadyThere = 0x00040202;
    static constexpr HRESULT kNoApplication = 0x80040200, kNotRegistered = 0x80040201, kRemoveParse = 0x80040202,
                             kNoFolder = 0x80040203, kFinalizeFailed = 0x80040204, kWrongRoot = 0x80040205,
                             kAddParse = 0x80040206, kListParse = 0x80040207, kClearFailed = 0x80040208,
                             kWriteFailed = 0x80040209;

    enum class Change { Added, Removed, Cleared };
    using Listener = std::function<void(Change, const Prescription*)>;

    explicit PrescriptionsStore(unsigned lockMs = 10000) : lockMs_(lockMs) {}
    // S_OK for a registered application, kNotRegistered (the name is kept,
    // every store call then fails so), E_INVALIDARG for an empty name.
    HRESULT SetApplication(const std::u16string& name);
    const std::u16string& application() const { return app_; }
    void SetListener(Listener l) { listener_ = std::move(l); }

    // Makes the folder when it is missing; what is stored stays.
    HRESULT Initialize();
    // Removes the application's folder with its files.
    HRESULT Finalize();
    // Removes every prescription; Cleared is heard.
    HRESULT Clear();
    // S_OK stored (kMovedAside when the model's file could not be read and
    // was put aside), kAlreadyThere, or a failure with nothing written.
    HRESULT Add(const std::u16string& solutionId, const std::u16string& deviceId, int idType, const std::u16string& model);
    // S_OK removed (the first match only), kNotFound.
    HRESULT Remove(const std::u16string& solutionId, const std::u16string& deviceId);
    // S_OK, or kMovedAside when a file was put aside (its entries are lost).
    HRESULT List(const PrescriptionFilter& filter, std::vector<Prescription>& out);
    // Each solution with a prescription, once, in order of appearance.
    HRESULT PrescribedSolutions(std::vector<std::u16string>& out);

    std::string Folder() const;
    std::string ModelFile(const std::u16string& model) const;

private:
    HRESULT Check() const;
    void Tell(Change c, const Prescription* p) const {
        if (listener_) listener_(c, p);
    }

    unsigned lockMs_;
    std::u16string app_;
    bool registered_ = false;
    bool initialized_ = false;
    Listener listener_;
};

}  // namespace qv::support
