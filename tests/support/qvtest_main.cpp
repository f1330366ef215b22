// main() of every test program: a child start runs only its child entry.
#include "qvtest.h"

int main(int argc, char** argv) {
    int code = 0;
    if (qv::test::RunChildIfAsked(argc, argv, &code)) return code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
