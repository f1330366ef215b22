// The documents the alert handlers read and write.
#include "Handlers.h"
#include "qvtest.h"

namespace {
TEST(AlertXml, Placeholder) { EXPECT_EQ(0, ccnotify::ReadNumber("x")); }
}  // namespace
