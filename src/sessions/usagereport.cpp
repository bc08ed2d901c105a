/*
 * Writes the peak session count to the log as a quoted, tab-separated line at each timer tick, and
 * turns such lines back into records. doReport and parseUsageRecords share the line's shape but no
 * state, so a change to one needs the same change in the other. loadUsageRecords feeds the parser
 * from a file picked in a dialog.
 */
#include "sessions/usagereport.h"

#include "logging.h"
#include "sessions/sessionregistry.h"

#include <QFile>
#include <QRegExp>
#include <QtWidgets/QFileDialog>

namespace {

const QString TimeFormat = QStringLiteral("yyyy.MM.dd hh:mm:ss");

} // namespace

QString UsageRecord::dateText() const
{
    return time.toString(QStringLiteral("yyyy.MM.dd"));
}

QString UsageRecord::hourText() const
{
    return time.toString(QStringLiteral("hh"));
}

UsageReport::UsageReport(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

void UsageReport::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void UsageReport::start(int seconds)
{
    // Drops the connection of an earlier start; without this a second start would connect doReport
    // twice and each tick would write two lines. The first line comes after one full interval, not
    // at once.
    stop();
    m_timer->setInterval(seconds * 1000);
    m_timer->setSingleShot(false);
    m_timer->start();
    connect(m_timer, &QTimer::timeout, this, &UsageReport::doReport);
}

void UsageReport::stop()
{
    m_timer->stop();
    disconnect(m_timer, &QTimer::timeout, this, &UsageReport::doReport);
}

// The line goes out without the trace header, in quotes and with real tabs,
// which is the shape parseUsageRecords looks for.
void UsageReport::doReport()
{
    const int count = SessionRegistry::instance()->takePeakSessionCount();
    const QString line = QStringLiteral("usageReport\t%1\t%2")
                             .arg(m_clock().toString(TimeFormat))
                             .arg(count);
    QMessageLogger().debug().noquote() << QLatin1Char('"') + line + QLatin1Char('"');
}

QList<UsageRecord*> UsageReport::parseUsageRecords(const QString& text)
{
    QRegExp pattern(QStringLiteral(
                        "\"usageReport\\t(\\d{4}\\.\\d{2}\\.\\d{2}\\s\\d{2}:\\d{2}:\\d{2})\\t(\\d+)\""),
                    Qt::CaseSensitive);
    pattern.setMinimal(true);

    QList<UsageRecord*> records;
    int position = 0;
    while ((position = pattern.indexIn(text, position)) != -1) {
        auto* record = new UsageRecord;
        // The pattern checks digits alone, so month 13 matches; such a record gets a null time and
        // is still added.
        record->time = QDateTime::fromString(pattern.cap(1), TimeFormat);
        // A number too large for int becomes 0.
        record->count = pattern.cap(2).toInt();
        records << record;
        // Moves past the closing quote, so the next search cannot find the same line again.
        position += pattern.matchedLength();
    }
    return records;
}

QList<UsageRecord*> UsageReport::loadUsageRecords()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Открыть"),
                                                      QStringLiteral("./log"),
                                                      QStringLiteral("*.log"));
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERR << FS_ERR << "cannot open " << path;
        return {};
    }
    return parseUsageRecords(QString::fromUtf8(file.readAll()));
}
