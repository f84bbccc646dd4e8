/*
 * Turns the two settings texts into a mode and level, picks a codec for the run and renders it as
 * a shell command and a report line. A run goes from parse through StreamCompressionNeedsProbe and
 * ChooseStreamCompression to FitToFreeSpace, then to command and reportLine. The functions share
 * no state: each takes its input as arguments and hands back a new value, so a choice can be
 * worked out and checked without a server.
 */
#include "backup/StreamCompression.h"

#include <QSettings>

namespace quorvex {

// A bad value does not stop the parse: the field keeps its default and error is set. The mode is
// read first, so when both texts are wrong only the mode's message is kept.
StreamCompressionSetting StreamCompressionSetting::parse(const QString &modeText, const QString &levelText) {
    StreamCompressionSetting s;
    const QString mode = modeText.trimmed().toLower();
    if (mode.isEmpty() || mode == QLatin1String("auto"))
        s.mode = Mode::Auto;
    else if (mode == QLatin1String("none"))
        s.mode = Mode::None;
    else if (mode == QLatin1String("gzip"))
        s.mode = Mode::Gzip;
    else if (mode == QLatin1String("pigz"))
        s.mode = Mode::Pigz;
    else
        s.error = QStringLiteral("%1 is \"%2\": use auto, none, gzip or pigz").arg(QLatin1String(kModeKey), modeText);
    // Text that is no number and numbers outside 1 to 9 both leave the level at 1; "12" gives
    // level 1 and an error.
    if (!levelText.trimmed().isEmpty()) {
        bool ok = false;
        const int level = levelText.trimmed().toInt(&ok);
        if (ok && level >= 1 && level <= 9)
            s.level = level;
        else if (s.error.isEmpty())
            s.error = QStringLiteral("%1 is \"%2\": use 1 to 9").arg(QLatin1String(kLevelKey), levelText);
    }
    return s;
}

// A key the file lacks reads as an empty text, which parse takes as the default, so no file and an
// empty file both give auto at level 1.
StreamCompressionSetting StreamCompressionSetting::fromSettingsFile(const QString &iniPath) {
    if (iniPath.isEmpty())
        return {};
    const QSettings ini(iniPath, QSettings::IniFormat);
    return parse(ini.value(QLatin1String(kModeKey)).toString(), ini.value(QLatin1String(kLevelKey)).toString());
}

// With level 1 and 4 threads, Pigz gives the path followed by " -1 -p 4". Gzip uses neither the
// path nor the thread count.
QByteArray StreamCompressionChoice::command(const QByteArray &pigzPath) const {
    switch (codec) {
    case StreamCodec::Stored:
        return pigzPath + " -0 -p " + QByteArray::number(threads);
    case StreamCodec::Pigz:
        return pigzPath + " -" + QByteArray::number(level) + " -p " + QByteArray::number(threads);
    case StreamCodec::Gzip:
        break;
    }
    return "gzip -" + QByteArray::number(level);
}

QByteArray StreamCompressionChoice::name() const {
    switch (codec) {
    case StreamCodec::Stored:
        return "none (stored)";
    case StreamCodec::Pigz:
        return "pigz -" + QByteArray::number(level) + " on " + QByteArray::number(threads) +
               (threads == 1 ? " core" : " cores");
    case StreamCodec::Gzip:
        break;
    }
    return "gzip -" + QByteArray::number(level);
}

QByteArray StreamCompressionChoice::reportLine() const {
    return "Stream compression : " + name() + (why.isEmpty() ? QByteArray() : " (" + why + ")");
}

// A negative freeKb or a folderKb of zero or less counts as unknown and changes nothing. For a
// copy of 100 KB, 200 KB free keeps the stored stream and 199 KB switches it to packing.
StreamCompressionChoice FitToFreeSpace(StreamCompressionChoice choice, qint64 freeKb, qint64 folderKb) {
    if (choice.codec != StreamCodec::Stored || freeKb < 0 || folderKb <= 0 || freeKb >= 2 * folderKb)
        return choice;
    // Level and threads stay as they were. The stored command ignores the level, so the one from
    // the settings first takes effect here.
    choice.codec = StreamCodec::Pigz;
    choice.why = "no room on this computer for an unpacked archive beside the copy";
    return choice;
}

bool StreamCompressionNeedsProbe(const StreamCompressionSetting &wanted, bool pigz) {
    return wanted.mode == StreamCompressionSetting::Mode::Auto && pigz;
}

namespace {
QByteArray rate(double mbs) { return QByteArray::number(mbs, 'f', 1) + " MB/s"; }
} // namespace

// A set mode is followed whenever the server can do it; None and Pigz both fall back to gzip
// without pigz, and why records it. The probe is read only in auto mode.
StreamCompressionChoice ChooseStreamCompression(const StreamCompressionSetting &wanted, bool pigz, int cores,
                                                const std::optional<StreamProbe> &probe) {
    using Mode = StreamCompressionSetting::Mode;
    StreamCompressionChoice c;
    c.level = wanted.level;
    c.threads = cores > 0 ? cores : 1;
    // gzip runs as one process, so the thread count goes back to 1; the level is kept.
    const auto gzipFallback = [&](const QByteArray &why) {
        c.codec = StreamCodec::Gzip;
        c.threads = 1;
        c.why = why;
        return c;
    };
    switch (wanted.mode) {
    case Mode::Gzip:
        return gzipFallback("as set");
    case Mode::None:
        if (!pigz)
            return gzipFallback("no compression was set, but it needs pigz on the server, which it has not");
        c.codec = StreamCodec::Stored;
        c.why = "as set";
        return c;
    case Mode::Pigz:
        if (!pigz)
            return gzipFallback("pigz was set, but the server has no pigz that can run");
        c.codec = StreamCodec::Pigz;
        c.why = "as set";
        return c;
    case Mode::Auto:
        break;
    }
    if (!pigz)
        return gzipFallback("no pigz on the server");
    // A rate of zero or less is treated like a missing probe, so a failed measurement never takes
    // part in the comparison.
    if (!probe || probe->packedMBs <= 0 || probe->storedMBs <= 0) {
        // Without figures, packing is the safe side: it never makes a slow link slower.
        c.codec = StreamCodec::Pigz;
        c.why = "the link could not be measured";
        return c;
    }
    const QByteArray figures =
        "probe: " + rate(probe->packedMBs) + " packed, " + rate(probe->storedMBs) + " not packed";
    // With 30 MB/s stored the limit is about 33: 34 MB/s packed selects Pigz, 32 MB/s stays
    // Stored.
    c.codec = probe->packedMBs > probe->storedMBs * 1.1 ? StreamCodec::Pigz : StreamCodec::Stored;
    c.why = figures;
    return c;
}

} // namespace quorvex
