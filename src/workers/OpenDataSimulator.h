#pragma once
#include "provisioning/PavixDatabase.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvex {

// What the "Data simulator" button takes from the main window beyond the Pavix database buttons.
class DataSimulatorHost : public PavixDatabaseHost {
public:
    // Fetches a simulator or tool file when it is missing ("Check " + path first). A file whose digest
    // the settings or the program know is kept and fetched only when it matches that digest.
    virtual bool DownloadSimulatorFile(const QString &localPath, const QString &address) = 0;
    // Shows the simulator window modally and returns when it is closed (its threads stopped).
    virtual void OpenSimulatorMonitor() = 0;
};

// The simulator's files below the download server's /xtrabackup/simulator/, in the order fetched.
QStringList SimulatorFileNames();

// Unpacks a picture archive (a .tar.gz holding one folder `topFolder` of pictures) into
// `programFolder`. Every entry must lie inside that folder: absolute paths, "..", links pointing out
// of it and anything but files, folders and links are refused, and nothing of a refused or damaged
// archive is left in the program folder (it is unpacked aside first, then its files moved in).
bool UnpackPictureArchive(const QString &archivePath, const QString &programFolder, const QByteArray &topFolder,
                          QString *error);

// "Data simulator": on a server named KAV-Restore and after a confirmation, makes sure the word lists
// and sample pictures are in the program folder, then opens the simulator window.
class OpenDataSimulator {
public:
    explicit OpenDataSimulator(DataSimulatorHost &host) : h(host) {}
    bool Run();
    QByteArray FailedStep() const { return m_failed; }

private:
    bool fail(const QByteArray &step);
    bool unpackWhenMissing(const QString &archive, const QByteArray &folder, const QString &marker);
    DataSimulatorHost &h;
    QByteArray m_failed;
};

} // namespace quorvex
