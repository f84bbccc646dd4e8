// The base-file check as a session runs it: kept apart so that programs that never use a session do
// not link the SSH layer.
#include "online/ToolFiles.h"
#include "remote/KAVSSHClient.h"

namespace quorvex {

bool CheckBaseFiles(TKAVSSHClient &session, const QString &programFolder, const OnlineSettings &settings) {
    SessionDownloadTarget target;
    target.log = [&session](const QByteArray &text) { session.Log(text); };
    target.progressBar = session.ProgressBar;
    target.eventLog = session.EventLog;
    target.lastEventItem = &session.LastEventItem;
    target.threadMode = session.ThreadMode;
    target.cancelled = [&session] { return session.IsCancelled(); };
    SessionDownloads downloads(target, settings);
    return CheckBaseFiles(downloads, programFolder, session.MySQLMajorVersion, session.MySQLReleaseName,
                          session.LinuxRelease, session.LinuxArch);
}

} // namespace quorvex
