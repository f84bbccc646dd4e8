#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test binary gets a QApplication (offscreen in tests), so event loops, timers,
// sockets and widgets behave as they do in the program. What the program keeps in the user's
// Documents folder (application logs, data folders of the worker threads) goes to a temporary
// folder of the test run, for the programs it starts too.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir documents;
    if (documents.isValid())
        qputenv("QUORVEX_DOCUMENTS_FOLDER", QFile::encodeName(documents.path()));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
