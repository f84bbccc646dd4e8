/*
 * Sets up the online clients from a settings file and downloads the tool files with them,
 * reporting to and cancelled through the given work.
 */
#include "mainserver/MainServerTasks.h"

#include "mainserver/MainServerWork.h"
#include "online/Downloads.h"
#include "online/OnlineDatasetClient.h"
#include "online/ToolFiles.h"
#include "workers/PavixBaseThread.h"

namespace quorvex {

OnlineSettings UseOnlineSettings(const QString &settingsPath) {
    // The file must be selected before current() is read; both clients then receive that same
    // result.
    OnlineSettings::useSettingsFile(settingsPath);
    const OnlineSettings settings = OnlineSettings::current();
    ConfigureOnlineDatasetClient(settings);
    ConfigureWorkerOnlineChannel(settings);
    return settings;
}

bool PrepareToolFiles(MainServerWork &work, const QByteArray &versionSelection) {
    const OnlineSettings settings = UseOnlineSettings(work.SettingsPath());
    WindowDownloads downloads(work.DownloadTarget(), settings);
    return PrepareToolFiles(downloads, work.ProgramFolder(), versionSelection);
}

} // namespace quorvex
