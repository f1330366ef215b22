// The colour centre's program as tests start it, from an argument vector,
// as often as a test needs; every run still going is stopped with its group
// when the object goes.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "proc/child.h"
#include "qvtest.h"

namespace qvcc::test {

class QvccRuns {
public:
    QvccRuns() = default;
    QvccRuns(const QvccRuns&) = delete;
    QvccRuns& operator=(const QvccRuns&) = delete;
    ~QvccRuns() { StopAll(); }
    // env: the whole environment ("NAME=value"), empty for the caller's.
    qv::proc::Child& Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{qv::test::BinDir() + "/QVCC"};
        argv.insert(argv.end(), args.begin(), args.end());
        qv::proc::SpawnOptions options;
        options.environment = env;
        std::string why;
        auto c = qv::proc::Child::Spawn(argv, options, &why);
        EXPECT_TRUE(c) << why;
        if (!c) c = qv::proc::Child::Spawn({"/bin/false"}, {});
        runs_.push_back(std::move(*c));
        return runs_.back();
    }
    void StopAll() {
        for (auto& c : runs_) c.Stop();
        runs_.clear();
    }

private:
    std::deque<qv::proc::Child> runs_;  // references stay valid as runs are added
};

}  // namespace qvcc::test
