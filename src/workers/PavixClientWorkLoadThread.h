#pragma once
#include "workers/PavixBaseThread.h"
#include "workers/WorkerStatus.h"

#include <QRandomGenerator>
#include <atomic>

namespace quorvex {

// A read load like many users of the HIS client looking things up at once: patient searches by name
// prefix, a patient's visits, appointments, notes, drugs and diagnoses, a day's visit list, a ward's
// inpatients, drug searches. It never writes. Each pass runs one of 14 query cases drawn at random,
// without pause, until the thread is stopped (stop() or StopAllThreads).
//
// Values read from the database go into the next statement as bound literals, never as statement text.
class TPavixClientWorkLoadThread : public TPavixBaseThread {
    Q_OBJECT
public:
    explicit TPavixClientWorkLoadThread(const PavixConnectionSettings *settings, QObject *parent = nullptr);

    int ListRow = 0; // the window's row ID; travels with every status line
    static constexpr int kCases = 14;

    QString StatusText() const { return m_status.text(); }
    QString StatusLine() const { return WorkerStatus::line(DatabaseName, HostName, StatusText()); }
    qint64 Loops() const { return m_loops.load(); }
    qint64 Errors() const { return m_errors.load(); }
    qint64 Statements() const { return m_statements.load(); }
    bool Stopping() const;

    void SetStatus(const QString &message);
    // Runs query case k (0..13) once; errors are raised.
    void RunCase(int k);
    // The first 1..length characters of `value`, the count drawn at random (the first one when empty).
    QByteArray RandomPrefix(const QByteArray &value);

signals:
    void statusChanged(int listRow, const QString &line);

protected:
    void run() override;

private:
    QByteArray randomValue(const QByteArray &sql);
    QByteArray randomDate(const QByteArray &sql);
    void load(const QByteArray &statement, const QByteArrayList &values);

    QRandomGenerator m_rng;
    WorkerStatus m_status;
    Dataset m_data; // every result lands here and is dropped
    std::atomic<qint64> m_loops{0};
    std::atomic<qint64> m_errors{0};
    std::atomic<qint64> m_statements{0};
};

} // namespace quorvex
