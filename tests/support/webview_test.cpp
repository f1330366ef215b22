/*
 * Drives a web view through three desktop tests: evaluating script in loaded HTML, reading the
 * reason for a failed load, and writing a picture of a page to disk. Each test makes its own
 * harness, so no page or error text carries over.
 */
#include "webview.h"

#include <filesystem>

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

class WebViewHarnessTest : public qv::test::WebViewTest {};

TEST_F(WebViewHarnessTest, LoadsAPageAndEvaluatesInIt) {
    qv::test::WebViewHarness web;
    ASSERT_TRUE(web.LoadHtml("<title>t</title><p id=p>hello</p>", "about:blank")) << web.error();
    // Eval answers with JSON text, which is why the string keeps its quotes; value_or puts the
    // error into the failure message when there is no value.
    EXPECT_EQ("\"hello\"", web.Eval("document.getElementById('p').textContent").value_or(web.error()));
    EXPECT_EQ("undefined", web.Eval("undefined").value_or(web.error()));
    EXPECT_EQ("{\"a\":[1,2]}", web.Eval("({a:[1,2]})").value_or(web.error()));
    EXPECT_FALSE(web.Eval("throw new Error('boom')"));
    EXPECT_NE(std::string::npos, web.error().find("boom")) << web.error();
}

TEST_F(WebViewHarnessTest, AFailedLoadSaysWhy) {
    qv::test::WebViewHarness web;
    EXPECT_FALSE(web.LoadUri("file:///nonexistent/qv-missing.htm"));
    EXPECT_NE(std::string::npos, web.error().find("qv-missing.htm")) << web.error();
}

TEST_F(WebViewHarnessTest, SavesASnapshot) {
    qv::test::WebViewHarness web;
    ASSERT_TRUE(web.LoadHtml("<body style='background:red'>x", "about:blank")) << web.error();
    std::string path = MakeDir("shots") + "/shot.png";
    ASSERT_TRUE(web.Snapshot(path));
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

}  // namespace
