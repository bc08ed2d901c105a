#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// One usage line read back from a log file.
class UsageRecord
{
public:
    QString dateText() const; // "yyyy.MM.dd"
    QString hourText() const; // "hh"

    QDateTime time; // null when the line's time is not a real time
    int count = 0;  // peak number of sessions
};

// Writes the peak number of client sessions to the log file at a fixed
// interval; the settings window reads those lines back for its load graph.
class UsageReport : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit UsageReport(QObject* parent = nullptr);

    // The time source of the usage lines.
    void setClock(Clock clock);

    void start(int seconds);
    void stop();

    // Every usage line of text, in order; the caller owns the records.
    static QList<UsageRecord*> parseUsageRecords(const QString& text);
    // Asks the administrator for a log file and parses it; empty when the
    // dialog is cancelled or the file cannot be read.
    static QList<UsageRecord*> loadUsageRecords();

public slots:
    void doReport();

private:
    QTimer* m_timer;
    Clock m_clock;
};
