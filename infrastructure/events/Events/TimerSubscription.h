// The timer's subscription record: a ScheduleInfo document read into a
// schedule (start and frequency), an optional aging end with its consumer,
// and the consumers of each timer event.
#pragma once
#include <string>
#include <vector>
#include "SubscriptionBase.h"

namespace events {

// Whether text is a duration with all six of its parts ("P0Y0M0DT0H5M0S").
bool IsFullDuration(const std::u16string& text);

// Reads and checks one ScheduleInfo document at construction.
class ScheduleInfoHelper {
public:
    explicit ScheduleInfoHelper(const std::u16string& document);
    HRESULT ErrorCode() const { return error_; }
    const std::u16string& ErrorText() const { return errorText_; }

    Duration frequency;  // zero for a one-shot schedule
    LocalTime start;
    LocalTime agingEnd;  // zero without aging
    std::vector<NotifyEntry> agingNotify;
    std::vector<NotifyEntry> notify;
    int32_t mode = 0;

private:
    void Read(const std::u16string& document);
    HRESULT error_ = kUnknownFailure;
    std::u16string errorText_ = u"Failed";
};

class TimerSubscription final : public SubscriptionBase {
public:
    TimerSubscription() = default;
    explicit TimerSubscription(const std::u16string& document);
    // Gives the record a new SubscriptionID and stores it under that name,
    // as subscription and as client key.
    bool Serialize() override;
    bool Initialize(const std::u16string& subscriptionId, const std::u16string& clientId) override;
};

}  // namespace events
