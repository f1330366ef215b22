// What the WSS transport's tests share: the fixture service's calls and
// answers in the test's root (the files of the agent's test installation),
// and a transport object made through the library's own maker.
#pragma once
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "RmtJobControl.h"
#include "agent_install.h"
#include "comtest.h"
#include "fs/fs.h"

namespace wsstest {

using qv::test::Call;

inline const std::string kURI = "svc1/printer.local/ipp/x";
inline const std::string kTicket = "<SessionID>s1</SessionID>";
// What the fixture service records for a session start from the guest.
inline const std::string kGuestRequest =
    "<RequestTicket><RequestedCredentials><UserNameToken>Guest</UserNameToken><Password></Password></RequestedCredentials>"
    "<RequestedLanguage MustSatisfy='true'>en-US</RequestedLanguage><RequestedLanguage>en-UK</RequestedLanguage>"
    "<RequestedRole MustSatisfy='true'>ServiceAdmin</RequestedRole><RequestedRole>Guest</RequestedRole></RequestTicket>";

// The calls recorded by the fixtures, from the root's record.
class Record {
public:
    explicit Record(const std::string& root) : root_(root) {}
    void Answer(const std::string& op, const std::string& answer) {
        answers_[op] = answer;
        std::string table = "!generation\t" + std::to_string(generation_) + "\n";
        for (auto& [k, v] : answers_) table += k + "\t" + transportfixture::Escape(v) + "\n";
        qv::test::WriteFile(root_ + "/transport-answers.txt", table);
    }
    // No answers, and every sequence of results starts again.
    void Clear() {
        answers_.clear();
        qv::test::WriteFile(root_ + "/transport-answers.txt", "!generation\t" + std::to_string(++generation_) + "\n");
    }
    // The calls since the last Take.
    std::vector<Call> Take() {
        std::vector<Call> out;
        std::string all = qv::test::ReadFile(root_ + "/transport-calls.txt");
        qv::test::WriteFile(root_ + "/transport-calls.txt", "");
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            out.push_back(transportfixture::Fields(all.substr(at, end - at)));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }

private:
    std::string root_;
    std::map<std::string, std::string> answers_;
    int generation_ = 0;
};

// A test as the user "tester" (WF_USERNAME), with the fixture service's
// record of its root.
class RecordTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        setenv("WF_USERNAME", "tester", 1);
        record_ = std::make_unique<Record>(root());
    }
    void TearDown() override {
        unsetenv("WF_USERNAME");
        ComTest::TearDown();
    }
    std::unique_ptr<Record> record_;
};

}  // namespace wsstest
