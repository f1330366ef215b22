// The script of the fixture ticket agent (QvTicketAgentFixture): what each
// method answers, kept in the registry of the test's root so that agents
// made in any process of the root read it, and the calls they got, appended
// to the fixtures' call record "$QV_ROOT/transport-calls.txt" as
// "agent<TAB>method<TAB>argument..." (transport_record.h escaping), and
// the event subscriptions the agents hold as a device holds them.
// Header only: the fixture and the tests share it.
#pragma once
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "base/hresult.h"
#include "base/strconv.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "transport_record.h"

namespace qv::test {

// One method's answer: its result, its out-document and exception
// information ("{id}", "{address}" and "{1}" stand for the agent's service
// id and address and the call's first text argument; "{new}" opens a
// subscription and stands for its id).
struct AgentAnswer {
    AgentAnswer(HRESULT result = S_OK, std::u16string document = {}, std::u16string info = {})
        : hr(result), out(std::move(document)), exception(std::move(info)) {}
    HRESULT hr;
    std::u16string out;
    std::u16string exception;
};

class AgentScript {
public:
    // What the method answers when nothing more particular is scripted; each
    // setter is true once the script holds it.
    static bool Answer(std::u16string_view method, const AgentAnswer& a) { return Put(std::u16string(method), a); }
    // What it answers when its first text argument is `argument`.
    static bool AnswerFor(std::u16string_view method, std::u16string_view argument, const AgentAnswer& a) {
        return Put(std::u16string(method) + u"|" + std::u16string(argument), a);
    }
    // What the agent made for the service id answers.
    static bool AnswerAt(std::u16string_view method, std::u16string_view serviceId, const AgentAnswer& a) {
        return Put(std::u16string(method) + u"@" + std::u16string(serviceId), a);
    }

    // Milliseconds every call of the method waits before it answers: before
    // it does its work (`Delay`), or after, its subscription already open
    // (`Late`).
    static bool Delay(std::u16string_view method, DWORD ms) { return SetMs(u"Delays", method, ms); }
    static DWORD DelayOf(std::u16string_view method) { return MsOf(u"\\Delays", method); }
    static bool Late(std::u16string_view method, DWORD ms) { return SetMs(u"Lates", method, ms); }
    static DWORD LateOf(std::u16string_view method) { return MsOf(u"\\Lates", method); }

    // The method ends the subscription its first argument names; one not
    // open answers `unknown`.
    static bool Ends(std::u16string_view method, HRESULT unknown) {
        HKEY key = Create(u"Ends");
        if (!key) return false;
        const DWORD hr = static_cast<DWORD>(unknown);
        const bool set =
            RegSetValueExW(key, std::u16string(method).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hr), sizeof hr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return set;
    }
    static std::optional<HRESULT> EndsOf(std::u16string_view method) {
        DWORD hr = 0, size = sizeof hr;
        if (RegGetValueW(HKEY_CURRENT_USER, (std::u16string(kKey) + u"\\Ends").c_str(), std::u16string(method).c_str(), RRF_RT_REG_DWORD,
                         nullptr, &hr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return static_cast<HRESULT>(hr);
    }

    // Opens a subscription for the agent of the service id: "dev_1",
    // "dev_2"... across the agents of the root (with the "_" a printer may
    // put in its own IDs); `listener` is where its events are to go.
    static std::u16string Subscribe(std::u16string_view holder, std::u16string_view listener) {
        Book book;
        const DWORD next = book.Number() + 1;
        book.SetNumber(next);
        std::u16string id = u"dev_" + qv::ToUtf16(std::to_string(next));
        book.SetLive(book.Live() + u"|" + id + u"|");
        book.Add({'S', qv::ToUtf8(holder), qv::ToUtf8(id), qv::ToUtf8(listener)});
        return id;
    }
    // Ends the subscription; false when it is not open.
    static bool Unsubscribe(std::u16string_view id) {
        Book book;
        std::u16string live = book.Live();
        const size_t at = live.find(u"|" + std::u16string(id) + u"|");
        if (at == std::u16string::npos) return false;
        live.erase(at, id.size() + 2);
        book.SetLive(live);
        return true;
    }
    // Notes that the agent of the service id answered the ending of one.
    static void Ended(std::u16string_view holder, std::u16string_view id) {
        Book book;
        book.Add({'U', qv::ToUtf8(holder), qv::ToUtf8(id), {}});
    }
    // One opening ('S') or ending ('U') the agents answered, in order: the
    // service id of the agent, the subscription and where its events go.
    struct Change {
        char kind;
        std::string agent, id, listener;
    };
    static std::vector<Change> History() {
        std::vector<Change> changes;
        Book book;
        const std::string all = qv::ToUtf8(book.History());
        size_t at = 0;
        for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
            std::vector<std::string> f = transportfixture::Fields(all.substr(at, end - at));
            f.resize(4);
            changes.push_back({f[0].empty() ? '?' : f[0][0], f[1], f[2], f[3]});
        }
        return changes;
    }
    // The subscriptions open now.
    static long Subscriptions() {
        Book book;
        long bars = 0;
        for (char16_t c : book.Live()) bars += c == u'|';
        return bars / 2;
    }

    // Forgets the script, the subscriptions and the call record.
    static void Clear() {
        Book book;
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        ::unlink(RecordPath().c_str());
    }

    // The answer for a call (by argument, then by service id, then the
    // method's own); none when nothing is scripted for the method.
    static std::optional<AgentAnswer> Find(std::u16string_view method, std::u16string_view argument, std::u16string_view serviceId) {
        const std::u16string m(method);
        for (const std::u16string& name : {m + u"|" + std::u16string(argument), m + u"@" + std::u16string(serviceId), m})
            if (auto a = Get(name)) return a;
        return std::nullopt;
    }

    // Appends one call of the agent to the record, in one write.
    static void Record(const std::vector<std::string>& fields) {
        std::string line = "agent";
        for (const std::string& f : fields) line += '\t' + transportfixture::Escape(f);
        line += '\n';
        const int fd = ::open(RecordPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    // The agent's recorded calls, in order: method and arguments.
    static std::vector<std::vector<std::string>> Calls() {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(RecordPath());
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f = transportfixture::Fields(line);
            if (f.size() < 2 || f[0] != "agent") continue;
            f.erase(f.begin());
            calls.push_back(std::move(f));
        }
        return calls;
    }
    // The recorded calls of the method whose first argument is `argument`.
    static long Count(std::string_view method, std::string_view argument) {
        long n = 0;
        for (const auto& c : Calls()) n += c[0] == method && c.size() > 1 && c[1] == argument;
        return n;
    }
    // The recorded calls of the method.
    static long Count(std::string_view method) {
        long n = 0;
        for (const auto& c : Calls()) n += c[0] == method;
        return n;
    }
    // An argument of the method's last recorded call (the first unless
    // told); empty when none.
    static std::string Last(std::string_view method, size_t argument = 1) {
        std::string last;
        for (const auto& c : Calls())
            if (c[0] == method) last = argument < c.size() ? c[argument] : std::string();
        return last;
    }

private:
    static constexpr char16_t kKey[] = u"Software\\QvTest\\TicketAgentFixture";

    // The subscriptions, one holder at a time across the processes of the
    // root: the last number given, the open ones as "|id|" each and the
    // history of changes, a line each.
    class Book {
    public:
        Book() : mutex_(CreateMutexW(nullptr, FALSE, u"QvTest.TicketAgentFixture")) {
            if (mutex_) WaitForSingleObject(mutex_, INFINITE);
            key_ = Create(u"Subscriptions", KEY_READ | KEY_WRITE);
        }
        ~Book() {
            if (key_) RegCloseKey(key_);
            if (mutex_) {
                ReleaseMutex(mutex_);
                CloseHandle(mutex_);
            }
        }
        Book(const Book&) = delete;
        Book& operator=(const Book&) = delete;
        DWORD Number() {
            DWORD n = 0, size = sizeof n;
            if (key_) RegQueryValueExW(key_, u"next", nullptr, nullptr, reinterpret_cast<BYTE*>(&n), &size);
            return n;
        }
        void SetNumber(DWORD n) {
            if (key_) RegSetValueExW(key_, u"next", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        }
        std::u16string Live() { return key_ ? Text(key_, u"live") : std::u16string(); }
        void SetLive(const std::u16string& live) {
            if (key_) SetText(key_, u"live", live);
        }
        std::u16string History() { return key_ ? Text(key_, u"history") : std::u16string(); }
        void Add(const Change& c) {
            std::string line(1, c.kind);
            for (const std::string* f : {&c.agent, &c.id, &c.listener}) line += '\t' + transportfixture::Escape(*f);
            if (key_) SetText(key_, u"history", History() + qv::ToUtf16(line) + u"\n");
        }

    private:
        HANDLE mutex_ = nullptr;
        HKEY key_ = nullptr;
    };

    static std::string RecordPath() {
        const char* root = std::getenv("QV_ROOT");
        return std::string(root ? root : ".") + "/transport-calls.txt";
    }
    static HKEY Create(const std::u16string& name, REGSAM access = KEY_WRITE) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kKey) + u"\\" + name).c_str(), 0, nullptr, 0, access, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return nullptr;
        return key;
    }
    static bool SetMs(const char16_t* folder, std::u16string_view method, DWORD ms) {
        HKEY key = Create(folder);
        if (!key) return false;
        const bool set =
            RegSetValueExW(key, std::u16string(method).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms) == ERROR_SUCCESS;
        RegCloseKey(key);
        return set;
    }
    static DWORD MsOf(const char16_t* folder, std::u16string_view method) {
        DWORD ms = 0, size = sizeof ms;
        RegGetValueW(HKEY_CURRENT_USER, (std::u16string(kKey) + folder).c_str(), std::u16string(method).c_str(), RRF_RT_REG_DWORD,
                     nullptr, &ms, &size);
        return ms;
    }
    static bool Put(const std::u16string& name, const AgentAnswer& a) {
        HKEY key = Create(u"Answers\\" + name);
        if (!key) return false;
        const DWORD hr = static_cast<DWORD>(a.hr);
        const bool set = RegSetValueExW(key, u"hr", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hr), sizeof hr) == ERROR_SUCCESS &&
                         SetText(key, u"out", a.out) && SetText(key, u"exception", a.exception);
        RegCloseKey(key);
        return set;
    }
    static bool SetText(HKEY key, const char16_t* name, const std::u16string& text) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    }
    static std::optional<AgentAnswer> Get(const std::u16string& name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, (std::u16string(kKey) + u"\\Answers\\" + name).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return std::nullopt;
        AgentAnswer a;
        DWORD hr = 0, size = sizeof hr;
        RegQueryValueExW(key, u"hr", nullptr, nullptr, reinterpret_cast<BYTE*>(&hr), &size);
        a.hr = static_cast<HRESULT>(hr);
        a.out = Text(key, u"out");
        a.exception = Text(key, u"exception");
        RegCloseKey(key);
        return a;
    }
    static std::u16string Text(HKEY key, const char16_t* name) {
        DWORD size = 0;
        if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size < sizeof(char16_t)) return {};
        std::u16string text(size / sizeof(char16_t), u'\0');
        if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) return {};
        text.resize(size / sizeof(char16_t));
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        return text;
    }
};

}  // namespace qv::test
