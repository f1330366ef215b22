// The page-test runner (qv_page_tests in cmake/qv.cmake): each page of a
// test package opens in a real browser window of the application on the
// rig's display, and what it printed with println() by the time it called
// done() (tests/support/pagetest.js) is compared with <page>.expected
// beside the page. Each page is a test case of its own, Pages.<page>.
#pragma once
#include <initializer_list>

namespace qv::test {

// Set once by the list qv_page_tests generates into the program: the
// package below the build folder, the pages' folder below the source folder.
struct PageTests {
    PageTests(const char* package, const char* folder, std::initializer_list<const char*> pages);
};

}  // namespace qv::test
