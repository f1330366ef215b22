// The support events kept until the support server has them: one sealed
// file per printer model, "<Evs PM><Ev><T/><TS/><CID/><Loc/><App/><OS/>
// <ED name/>...</Ev>...</Evs>", every call under the metrics mutex.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "com/com.h"

namespace qv::support {

struct MetricsEvent {
    std::u16string type{}, stamp{}, os{}, locale{}, application{}, model{}, collectionId{}, errorCode{}, stepFailure{};
    bool operator==(const MetricsEvent&) const = default;
};

class MetricsStore {
public:
    static constexpr char kDescription[] = "{7B2E94D0-C5A1-4E3F-8D62-1F09A7B3E5C8}";
    static constexpr char kMutex[] = "Metrics Access Protection";
    static constexpr HRESULT kDeleteFailed = 0x80040302, kWrongModel = 0x80040304, kUnreadable = 0x80040305,
                             kWriteFailed = 0x80040306;

    explicit MetricsStore(unsigned lockMs = 10000) : lockMs_(lockMs) {}
    static std::string Folder();
    static std::string ModelFile(std::u16string_view model);

    // type, collectionId and locale are required; stamp and os are the
    // call's own. S_OK written, kMovedAside written after the model's
    // unreadable file was put aside, or a failure with nothing written.
    HRESULT Log(MetricsEvent event);
    // The events of one model, or of every model when model is null. A read
    // of every model is remembered for the next Clear(nullptr).
    HRESULT Events(const std::u16string* model, std::vector<MetricsEvent>& out);
    // One model's events; with null, the events the last Events(nullptr)
    // read, or every event when there was no such read.
    HRESULT Clear(const std::u16string* model);

private:
    unsigned lockMs_;
    bool remembered_ = false;
    std::map<std::string, std::vector<MetricsEvent>> sent_;
};

}  // namespace qv::support
