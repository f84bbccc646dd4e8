#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvex {

// How the server packs the backup stream on its way to the workstation. The stream is always one
// gzip member (the workstation checks its trailer: CRC and length), so "none" is a member of stored
// blocks: no compression work, the same completeness check.
enum class StreamCodec {
    Stored, // pigz -0: no compression
    Gzip,   // one gzip process
    Pigz,   // pigz on every core of the server
};

// What the settings ask for: group Backup, StreamCompression = auto | none | gzip | pigz and
// StreamCompressionLevel = 1..9 (default 1).
struct StreamCompressionSetting {
    enum class Mode { Auto, None, Gzip, Pigz };
    Mode mode = Mode::Auto;
    int level = 1;
    QString error; // set when the settings hold a value that is not one of the above

    static constexpr const char *kModeKey = "Backup/StreamCompression";
    static constexpr const char *kLevelKey = "Backup/StreamCompressionLevel";
    // From the two settings' texts (empty: the default).
    static StreamCompressionSetting parse(const QString &modeText, const QString &levelText);
    // From group Backup of the settings file at `iniPath`.
    static StreamCompressionSetting fromSettingsFile(const QString &iniPath);
};

// One probe of the stream: the first bytes of the backup's tar, packed one way, read through the
// connection the download uses. Rates are of tar bytes (before packing) per second.
struct StreamProbe {
    double storedMBs = 0; // pigz -0
    double packedMBs = 0; // pigz at the chosen level
};

struct StreamCompressionChoice {
    StreamCodec codec = StreamCodec::Gzip;
    int level = 1;
    int threads = 1; // pigz's -p
    QByteArray why;  // the reason the report line gives

    // The compressor of the server's pipeline, given where pigz is.
    QByteArray command(const QByteArray &pigzPath) const;
    // "pigz -1 on 4 cores", "none (stored)", "gzip -1".
    QByteArray name() const;
    // The report's line: "Stream compression : <name> (<why>)".
    QByteArray reportLine() const;
};

// The choice for a run. `pigz`: pigz can run on the server (verified or the server's own); `cores`:
// the server's processors; `probe`: the measured rates (auto only, when pigz can run). Auto packs
// only when packing moves clearly more data per second than not packing (10% margin: packing costs
// the server's processors, which its database needs too).
StreamCompressionChoice ChooseStreamCompression(const StreamCompressionSetting &wanted, bool pigz, int cores,
                                                const std::optional<StreamProbe> &probe);

// The workstation keeps the received archive beside the unpacked copy: an unpacked (stored) archive
// is as large as the copy, so where the free space holds the copy but not twice it, the stream is
// packed instead (pigz at the level, on the same cores). Other choices are returned as they are.
StreamCompressionChoice FitToFreeSpace(StreamCompressionChoice choice, qint64 freeKb, qint64 folderKb);

// Whether auto needs the probes: it does when pigz can run (otherwise gzip is the only way).
bool StreamCompressionNeedsProbe(const StreamCompressionSetting &wanted, bool pigz);

} // namespace quorvex
