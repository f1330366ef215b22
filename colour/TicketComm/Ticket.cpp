#include "Ticket.h"

#include "base/strconv.h"
#include "common/Logging.h"

namespace ticketcomm {

std::optional<std::u16string> Ticket::GetW(std::u16string_view key) const {
    qv::Bstr value;
    if (!c_ || c_->Get(qv::Bstr(key), value.put()) != S_OK || value.view().empty()) return std::nullopt;
    return std::u16string(value.view());
}

std::optional<std::string> Ticket::Get(std::u16string_view key) const {
    auto w = GetW(key);
    if (!w) return std::nullopt;
    return qv::ToUtf8(*w);
}

void Ticket::Set(std::u16string_view key, std::u16string_view value) {
    if (key.empty()) {
        QV_LOG(1, "Error in setParam - Empty key");
        return;
    }
    if (value.empty() || !c_) return;
    if (c_->Set(qv::Bstr(key), qv::Bstr(value)) == E_FAIL) QV_LOG(1, "Error in setParam - key: %s", qv::ToUtf8(key).c_str());
}

void Ticket::Set(std::u16string_view key, std::string_view value) {
    if (key.empty()) {
        QV_LOG(1, "Error in setParam - Empty key");
        return;
    }
    Set(key, qv::ToUtf16(value));
    QV_LOG(3, "%s = %.*s", qv::ToUtf8(key).c_str(), static_cast<int>(value.size()), value.data());
}

void Ticket::Put(std::u16string_view key, std::u16string_view value) {
    if (c_) c_->Set(qv::Bstr(key), qv::Bstr(value));
}

void Ticket::Remove(std::u16string_view key) {
    if (c_) c_->Remove(qv::Bstr(key));
}

void Ticket::Outcome(std::string_view outcome, int level, const char* message) {
    Set(u"outcome", outcome);
    if (level != -1) QV_LOG(level, "%s", message);
}

}  // namespace ticketcomm
