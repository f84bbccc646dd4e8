#pragma once
#include "online/OnlineSettings.h"

#include <QByteArray>
#include <QString>

namespace quorvex {

class MainServerWork;

// The vendor's addresses and the tool digests live beside the window's own settings, in the file the
// work was given (`quorvex backup --settings FILE` included); the online clients are set up with them.
OnlineSettings UseOnlineSettings(const QString &settingsPath);

// "Check base file": the packages of the selected MySQL release and the tool files, into the program
// folder, reported in the server information list. False when a download gave up; an online service
// failure is thrown (OnlineServiceError) and ends the calling task.
bool PrepareToolFiles(MainServerWork &work, const QByteArray &versionSelection);

} // namespace quorvex
