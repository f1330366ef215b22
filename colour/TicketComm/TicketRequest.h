// What every request of the ticket object shares: its gSOAP context, its
// frame (entry and exit lines, "ERROR" on failure) and the reading of keys.
#pragma once
#include <ctime>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "AnswerDom.h"
#include "ColourTicketAnswers.h"
#include "Ticket.h"
#include "TicketLink.h"
#include "TicketTexts.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "qvccH.h"
#include "stdsoap2.h"

namespace ticketcomm {

using namespace qvcc;

const char kActionHost[] = "http://" QV_COLOUR_SCHEMA_HOST;

// A failure of a request with its log line; the request writes "ERROR".
struct Failed {
    const char* message;
};

inline const char kNoData[] = "Error! Couldn't retrieve data from printer";
inline const char kBadAnswer[] = "Error processing printer's response";

inline void Timer(const char* what, const char* name) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    QV_LOG(3, "Timer - %s %s --- %02dh%02dm%02d", what, name, t.tm_hour, t.tm_min, t.tm_sec);
}

// One request's gSOAP context: the documents it writes and the answers it
// reads live until the request ends, whatever requests it makes inside.
class Context {
public:
    explicit Context(TicketLink& link) : link_(link), s_(link.contexts().Take()) {}
    ~Context() { link_.contexts().Give(s_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    operator struct soap*() const { return s_; }

    template <class T> std::string Write(const T& object, const char* tag) {
        std::ostringstream out;
        s_->os = &out;
        object.soap_serialize(s_);
        const bool ok = !soap_begin_send(s_) && !object.soap_put(s_, tag, nullptr) && !soap_end_send(s_);
        s_->os = nullptr;
        if (!ok) throw Failed{"Error! Unknown exception thrown!"};
        return out.str();
    }
    // The answer, or Failed with the message for an unreadable one.
    template <class T> T& Read(const std::string& utf8, const char* tag) {
        T* answer = qvcc::ReadAnswer<T>(s_, utf8, tag);
        if (!answer) throw Failed{kBadAnswer};
        return *answer;
    }
    template <class T> T& Read(const std::u16string& text, const char* tag) { return Read<T>(qv::ToUtf8(text), tag); }
    template <class T> T* Own(T value) {
        static_assert(std::is_trivially_copyable_v<T>, "raw context memory takes plain values only");
        T* p = static_cast<T*>(soap_malloc(s_, sizeof(T)));
        if (!p) throw std::bad_alloc();
        *p = value;
        return p;
    }
    std::string* Own(const std::string& value) {
        std::string* p = qvcc::soap_new_std__string(s_);
        if (!p) throw std::bad_alloc();
        *p = value;
        return p;
    }

private:
    TicketLink& link_;
    struct soap* s_;
};

// The request frame: entry and exit lines, the container, and every failure
// ending in "ERROR" with its line.
template <class Body> HRESULT Frame(const char* name, IUnknown* params, Body body) {
    QV_LOG(5, "%s - Entering", name);
    Ticket t(params);
    HRESULT hr = E_FAIL;
    if (!t) {
        QV_LOG(1, "Error in params->QueryInterface");
    } else {
        try {
            hr = body(t);
        } catch (const Failed& f) {
            t.Outcome("ERROR", *f.message ? 1 : -1, f.message);
            hr = E_FAIL;
        } catch (...) {
            t.Outcome("ERROR", 1, "Error! Unknown exception thrown!");
            hr = E_FAIL;
        }
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", name, static_cast<unsigned>(hr));
    return hr;
}

inline std::optional<std::string> Logged(const Ticket& t, const char16_t* key, int absentLevel = 5) {
    auto v = t.Get(key);
    if (v) QV_LOG(3, "%s=%s", qv::ToUtf8(key).c_str(), v->c_str());
    else QV_LOG(absentLevel, "No value for %s", qv::ToUtf8(key).c_str());
    return v;
}

inline std::string Required(const Ticket& t, const char16_t* key) {
    auto v = t.Get(key);
    if (!v) {
        QV_LOG(1, "Error! No value for %s", qv::ToUtf8(key).c_str());
        throw Failed{""};
    }
    QV_LOG(3, "%s=%s", qv::ToUtf8(key).c_str(), v->c_str());
    return *v;
}

// The language to ask in: the container's code normalised, en_US when it
// names none of the printer's.
inline Languages__Language Language(Context& c, const Ticket& t, std::string* normalised = nullptr) {
    auto v = Logged(t, u"language");
    Languages__Language code = Languages__Language__en_USCOREUS;
    if (v) {
        const std::string n = NormalizeLanguageCode(*v);
        if (normalised) *normalised = n;
        if (CallerText(static_cast<struct soap*>(c), soap_s2Languages__Language, n.c_str(), &code) == SOAP_OK)
            return code;
        code = Languages__Language__en_USCOREUS;
    }
    QV_LOG(1, "Error! Invalid value for language, using default.");
    return code;
}

inline std::string Action(const char* path) {
    return std::string(kActionHost) + path;
}

inline std::u16string WithoutDefaultNamespace(const std::u16string& text) {
    AnswerDom dom(qv::ToUtf8(text));
    dom.RemoveDefaultNamespace();
    return qv::ToUtf16(dom.Text());
}

}  // namespace ticketcomm
