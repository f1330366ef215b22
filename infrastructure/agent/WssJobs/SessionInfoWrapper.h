// "RADIZ.SessionInfoWrapper": one session ID, cached user name, language and roles.
// Registered for both models; a lock per object guards the texts.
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
    std::optional<std::u16string> sessionId_, userName_, language_, roles_;
};
