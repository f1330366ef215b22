// Descriptions for the match tests and the matcher's own stored table.
#pragma once
#include <string>
#include "base/strconv.h"
#include "common/PlatformServices.h"
#include "workflow_fixture.h"

namespace matchtest {

// A description whose first Service has the id and the given children.
inline std::u16string Description(const std::u16string& id, const std::u16string& children) {
    return u"<WorkflowSynthesizer><Services><Service id='" + id + u"'>" + children +
           u"</Service></Services></WorkflowSynthesizer>";
}

class MatchTest : public workflowtest::WorkflowTest {
protected:
    qv::ComPtr<ISecuredArchive> TableArchive() {
        return Archive(qv::ToUtf8(GetAppDataProductFolder().str()) + "WFDMatchesArchive");
    }
    std::u16string StoredTable() {
        auto a = TableArchive();
        qv::Bstr text;
        EXPECT_EQ(S_OK, a->GetStream(qv::Bstr(u"Matches"), 0, text.put()));
        return text.str();
    }
    void StoreTable(const std::u16string& text) {
        auto a = TableArchive();
        ASSERT_EQ(S_OK, a->AddStream(qv::Bstr(u"Matches"), qv::Bstr(text), 0));
    }
};

}  // namespace matchtest
