// The platform's dialogs answered by a test: every message box is recorded
// and answered with `answer`; no file names, no console.
#pragma once
#include <vector>
#include "ui/dialogs.h"
#include "ui/ui.h"

namespace qv::test {

class RecordingDialogs final : public qv::ui::DialogProvider {
public:
    explicit RecordingDialogs(int answer = IDOK) : answer(answer) { previous_ = qv::ui::SetDialogProvider(this); }
    ~RecordingDialogs() override { qv::ui::SetDialogProvider(previous_); }
    int MessageBox(const qv::ui::MessageBoxQuery& q) override {
        asked.push_back(q);
        return answer;
    }
    bool FileName(const qv::ui::FileQuery&, std::u16string*) override { return false; }
    void Console(HWND, bool) override {}
    std::vector<qv::ui::MessageBoxQuery> asked;
    int answer;

private:
    qv::ui::DialogProvider* previous_;
};

}  // namespace qv::test
