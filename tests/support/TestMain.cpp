#include <QApplication>
#include <gtest/gtest.h>

// Every test binary gets a QApplication (offscreen in tests), so event loops, timers,
// sockets and widgets behave as they do in the program.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
