/*
 * Turns a list of pages into test cases and runs each one in a browser window. Constructing a
 * PageTests registers a factory for each page, which has to happen before the test run starts; the
 * factory later makes the PageTest whose TestBody does the work. That copies the package, opens
 * the page, waits for it to load and to finish, then compares the decoded text with the expected
 * file in the source folder.
 */
#include "page_tests.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <utility>

#include "line_diff.h"
#include "package_rig.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace qv::test {
namespace {

// Short: a page prints what it computes and says so.
constexpr int kLoadMs = 20000, kDoneMs = 5000;

// The printed text leaves the page URI-encoded, as a JSON string that
// needs no escapes: its value, decoded.
std::string FromPage(const std::string& json) {
    // Runs from 1 to the last character but one, which drops the JSON quotes. "a%0Ab" gives a, a
    // line feed and b. Input shorter than the two quotes gives an empty text.
    std::string text;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        // The bound keeps both hex digits in front of the closing quote.
        if (json[i] == '%' && i + 3 < json.size()) {
            text.push_back(static_cast<char>(std::stoi(json.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            text.push_back(json[i]);
        }
    }
    return text;
}

// "sub/a-b.htm": "sub_a_b".
std::string CaseName(const std::string& page) {
    // Without a dot rfind gives npos and the whole name is kept.
    std::string name = page.substr(0, page.rfind('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class PageTest : public content::test::PackageTest {
public:
    PageTest(std::string package, std::string folder, std::string page)
        : package_(std::move(package)), folder_(std::move(folder)), page_(std::move(page)) {}

protected:
    // The installation's package is not this test's: the rig's set-up without its check.
    void SetUp() override { browser::test::RigTest::SetUp(); }
    void TestBody() override;

private:
    std::string package_, folder_, page_;
};

void PageTest::TestBody() {
    // A copy in the test's root: the archive handler extracts items beside the archive.
    const std::string zip = root() + "/" + std::filesystem::path(package_).filename().string();
    std::error_code ec;
    // copy_file refuses an existing target. The error_code form reports a failure here instead of
    // throwing.
    ASSERT_TRUE(std::filesystem::copy_file(BuildDir() + "/" + package_, zip, ec)) << package_ << ": " << ec.message();
    auto w = Open("qvpuzip://" + zip + "/" + page_);
    ASSERT_TRUE(w);
    // A new window's blank document can be complete too, so the address must name the page as
    // well.
    ASSERT_TRUE(WaitFor(w.get(), "location.href.indexOf('/" + page_ + "') > 0 && document.readyState == 'complete'", "true", kLoadMs))
        << page_ << " did not load within " << kLoadMs / 1000 << " s";
    // typeof does not throw on an undeclared name; its answer is a JSON string, hence the inner
    // quotes.
    ASSERT_EQ("\"object\"", Eval(w.get(), "typeof qvPageTest").value_or("<none>")) << page_ << " does not include pagetest.js";
    // Not fatal: what a page printed before it got stuck is still compared and shown.
    EXPECT_TRUE(WaitFor(w.get(), "qvPageTest.done", "true", kDoneMs)) << page_ << " did not call done() within " << kDoneMs / 1000 << " s";
    const std::string printed = FromPage(Eval(w.get(), "encodeURIComponent(qvPageTest.text)").value_or(""));
    const std::string expected = folder_ + "/" + page_ + ".expected";
    // The failure carries the whole output, from which the expected file can be written.
    if (!std::filesystem::exists(SourceDir() + "/" + expected)) {
        ADD_FAILURE() << "no " << expected << "; " << page_ << " printed:\n" << printed;
        return;
    }
    const std::string diff = LineDiff(ReadFile(SourceDir() + "/" + expected), printed);
    // Reported at the expected file, not at this line, so that the failure leads to the page
    // concerned.
    if (!diff.empty()) ADD_FAILURE_AT(expected.c_str(), 1) << page_ << " printed other lines (- expected, + printed):\n" << diff;
}

}  // namespace

PageTests::PageTests(const char* package, const char* folder, std::initializer_list<const char*> pages) {
    for (const char* p : pages) {
        // Copied into strings that the factory captures, because it runs long after this
        // constructor has returned.
        const std::string page = p, source = std::string(folder) + "/" + page;
        ::testing::RegisterTest("Pages", CaseName(page).c_str(), nullptr, nullptr, source.c_str(), 1,
                                [package = std::string(package), folder = std::string(folder), page]() -> ::testing::Test* {
                                    // GoogleTest owns the object and deletes it after the test.
                                    return new PageTest(package, folder, page);
                                });
    }
}

}  // namespace qv::test
