#include "remote/LocalProcessRunner.h"
#include "support/Recorders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::LineListRecorder;
using Piece = ConsoleOutputSplitter::Piece;

TEST(ConsoleOutput, PiecesAcrossChunks) {
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QList<Piece> expected;
    } cases[] = {
        {"lines", {"one\ntwo\n"}, {{"one", true}, {"two", true}}},
        {"line split over chunks joins", {"ab", "cd\nef"}, {{"ab", true}, {"cd", false}, {"ef", true}}},
        {"CR LF split between chunks is one end", {"a\r", "\nb"}, {{"a", true}, {"b", true}}},
        {"lone CR ends a line", {"10%\r20%\r"}, {{"10%", true}, {"20%", true}}},
        {"empty lines stay", {"a\n\nb"}, {{"a", true}, {"", true}, {"b", true}}},
        {"form feed alone", {"\f"}, {{"\f", true}}},
        {"form feed inside a line", {"ab\fcd"}, {{"ab", true}, {"\f", false}, {"cd", true}}},
        {"TIS-620 bytes pass", {"\xA1\xA2\n"}, {{"\xA1\xA2", true}}},
    };
    for (const Case &c : cases) {
        ConsoleOutputSplitter s;
        QList<Piece> got;
        for (const QByteArray &chunk : c.chunks)
            got += s.feed(chunk);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ConsoleOutput, ViewRules) {
    LocalProcessRunner runner;
    LineListRecorder console;
    runner.Console = &console;
    runner.ShowOutput("first", true);
    runner.ShowOutput(" joined", false);
    runner.ShowOutput("second", true);
    EXPECT_EQ(console.lines, (QByteArrayList{"first joined", "second"}));
    runner.ShowOutput("\f", true);
    EXPECT_TRUE(console.lines.isEmpty());
    runner.ShowOutput("after", false); // nothing to join to: becomes the only line
    runner.ShowOutput("!", false);
    EXPECT_EQ(console.lines, (QByteArrayList{"after!"}));
}

namespace {
struct RunnerFixture : ::testing::Test {
    LocalProcessRunner runner;
    LineListRecorder info, console;
    QList<bool> shown;
    void SetUp() override {
        runner.ServerInfo = &info;
        runner.Console = &console;
        runner.OnConsoleShown = [this](bool on) { shown.append(on); };
    }
};
using LocalProcess = RunnerFixture;
} // namespace

TEST_F(LocalProcess, RealChildOutputAndExitCode) {
    QTemporaryDir dir;
    // Output in several writes: a partial line finished later, stderr in order, a form feed that clears
    // everything before it, then two lines, in the given folder.
    const QString script = "printf 'old\\n'; sleep 0.1; printf '\\f'; printf 'part'; sleep 0.1; "
                           "printf 'ial\\n'; echo err >&2; pwd; exit 3";
    const auto result = runner.Run("bash -c \"" + script + "\"", dir.path());
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.exitedNormally);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(runner.IsRunning());

    EXPECT_EQ(info.lines.size(), 2);
    EXPECT_EQ(info.lines.value(0), "Execute :  bash -c \"" + script.toLatin1() + "\"");
    EXPECT_EQ(info.selected, 0); // the Execute line is selected, the exit code line is not
    EXPECT_EQ(info.lines.value(1), QByteArray("Exit code : 3"));
    EXPECT_EQ(console.lines, (QByteArrayList{"partial", "err", QDir(dir.path()).canonicalPath().toLocal8Bit()}));
    EXPECT_EQ(shown, (QList<bool>{true, false}));
}

TEST_F(LocalProcess, WindowStaysAliveWhileWaiting) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QElapsedTimer clock;
    clock.start();
    const auto result = runner.Run("sleep 0.5", QString());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_GE(ticks, 10); // timers (and so the window) were served during the wait
}

TEST_F(LocalProcess, FailuresAndBounds) {
    // A program that does not exist: no start, the reason given back.
    auto result = runner.Run("/nonexistent/TarTool.exe -x", QString());
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(info.lines.size(), 1); // Execute line only, no exit code
    EXPECT_EQ(shown, (QList<bool>{true, false}));

    // A program that never ends is cut off by the bound.
    runner.TimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    result = runner.Run("sleep 30", QString());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.cutOff);
    EXPECT_FALSE(result.exitedNormally);
    EXPECT_EQ(info.lines.last(), QByteArray("Exit code : -1"));
    EXPECT_EQ(info.lines.value(info.lines.size() - 2), QByteArray("Program stopped: no end after 300 ms"));

    // A second run while one is going is refused; the first goes on.
    runner.TimeoutMs = 0;
    LocalProcessRunner::Result inner;
    QTimer::singleShot(50, [&] { inner = runner.Run("true", QString()); });
    result = runner.Run("sleep 0.3", QString());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(inner.started);
    EXPECT_FALSE(inner.error.isEmpty());
}
