// "RADIZ.SessionInfoWrapper": one session ID and one cached user name.
// Registered for both models; a lock per object guards the two texts.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include "SessionInfo.h"
#include "common/Component.h"

class SessionInfoWrapper final
    : public qv::ComObject<SessionInfoWrapper, qv::DispatchImpl<SessionInfoWrapper, ISessionInfoWrapper>> {
public:
    QV_DECL_ISessionInfoWrapper

private:
    ~SessionInfoWrapper() override = default;
    std::mutex mutex_;
    std::optional<std::u16string> sessionId_, userName_;
};
