/*
 * Independent helpers: unique ids and file names, conversion of text to numbers, dates and lists,
 * display names, local addresses, file permissions, and the dialogs around restoring a backup.
 * Changing state outlives a call in just two places, the last id handed out and the cached address
 * list, and each has its own mutex. The functions that show dialogs belong on the GUI thread; the
 * restore itself moves to a worker thread when the caller supplies a dialog to wait in.
 */
#include "utils.h"

#include <QCryptographicHash>

#include "backuputils.h"
#include "logging.h"
#include "serversettings.h"

#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QtConcurrent/QtConcurrentRun>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkInterface>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegExp>
#include <QRegularExpression>

namespace {

// Unique ids count seconds from this Unix time.
constexpr quint32 kUniqueIdEpoch = 1259000000;

QMutex s_uniqueIdMutex;
// Guarded by s_uniqueIdMutex. It starts at 0 in each process, so the first id is the clock value.
quint32 s_lastUniqueId = 0;

// The pattern names one file inside dir: anything that could lead out of it
// becomes "_".
QString toPlainFileNamePattern(QString pattern)
{
    pattern.replace(QLatin1Char('/'), QLatin1Char('_'));
    pattern.replace(QLatin1Char('\\'), QLatin1Char('_'));
    pattern.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1F]")), QStringLiteral("_"));
    // These two hold no separator and so pass the replacements above unchanged; they become "_"
    // and "__".
    if (pattern == QLatin1String(".") || pattern == QLatin1String(".."))
        pattern.fill(QLatin1Char('_'));
    return pattern;
}

} // namespace

namespace Utils {

quint32 getUniqueId()
{
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch()) - kUniqueIdEpoch;
    QMutexLocker locker(&s_uniqueIdMutex);
    // The clock value is used unless it was already reached; then the id is one more than the
    // last. Three calls in second 1000 give 1000, 1001 and 1002, and a call in second 1001 then
    // gives 1003. A thread that waited for the lock with an older now is covered by the same test.
    s_lastUniqueId = s_lastUniqueId >= now ? s_lastUniqueId + 1 : now;
    return s_lastUniqueId;
}

QString getUniqueIdString(qint64 n)
{
    // Kept within the signed 64-bit range so clients that read the number
    // as an integer still can.
    const quint64 number = QRandomGenerator::system()->generate64() & Q_UINT64_C(0x7FFFFFFFFFFFFFFF);
    return QStringLiteral("%1_%2").arg(number).arg(n);
}

// Returns the path of a new, empty file that now exists. The name is appended to dir as it stands,
// so dir must end with a separator; an empty dir means the working directory. Each "XXX" in the
// pattern is replaced by the number, and a pattern without one gets the number in front.
QString getUniqueFileName(QString pattern, QString dir)
{
    if (!dir.isEmpty() && !QDir(dir).exists())
        QDir().mkpath(dir);

    pattern = toPlainFileNamePattern(pattern);
    if (!pattern.contains(QLatin1String("XXX")))
        pattern.prepend(QLatin1String("XXX"));

    // The time of day is only a starting point that is rarely taken. At 09:05:07.123 the text
    // "090507123" becomes 90507123, so "reportXXX.txt" gives "report90507123.txt", and then
    // 90507124 if that name exists.
    qint64 n = QTime::currentTime().toString(QStringLiteral("hhmmsszzz")).toLongLong();
    for (;; ++n) {
        QString candidate = dir + QString(pattern).replace(QLatin1String("XXX"), QString::number(n));
        // Creating the file claims the name; a test for existence alone would
        // leave it open to a second caller until the first one writes.
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
        // The open failed although no such file exists, so the cause is not a taken name but, say,
        // a missing directory or missing rights. Another number would fail the same way and the
        // loop would not end, so the name is returned without a file behind it.
        if (!file.exists()) {
            LOG_ERR << FS_ERR << "cannot create " << candidate;
            return candidate;
        }
    }
}

// Reads a local time from "yyyyMMddhhmmss". Text of exactly 14 ASCII digits is cut up by position;
// anything else goes to Qt's own parser. "20240229120000" gives noon on 29 February 2024, while
// "20230229120000" gives an invalid QDateTime, as that day does not exist.
QDateTime dateTimeFromStamp(const QString& text)
{
    static const QString format = QStringLiteral("yyyyMMddhhmmss");
    bool ok = text.size() == format.size();
    for (int i = 0; ok && i < text.size(); ++i)
        ok = text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9';
    if (!ok)
        return QDateTime::fromString(text, format);
    const auto number = [&text](int from, int length) { return text.midRef(from, length).toInt(); };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2));
    return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}

// The position in the table is the kind plus 1, so entries must not be removed or reordered, and
// the empty ones hold the places of kinds 8, 11 and 19. Kinds run from -1 to 23; any other gives a
// null string.
QString getDocKindName(int kind)
{
    static const char* const names[] = {
        "-",
        "Папка",
        "Документ",
        "Смета ЗИМ",
        "Расчет НЦС ЗИМ",
        "Расчет по НЦКР ЗИМ",
        "Календарный план ЗИМ",
        "Объектная смета ЗИМ",
        "Сводная смета ЗИМ",
        "",
        "Смета КЛ",
        "Ссылка",
        "",
        "Сводная смета КЛ",
        "Задание на проектирование",
        "Форма ГГЭ",
        "Форма ЭПБ",
        "Форма Декларации ПБ",
        "Форма НМЦ",
        "Сводка затрат ЗИМ",
        "",
        "Форма ПожБ",
        "Форма И",
        "Форма расчёта после торгов",
        "Калькуляция",
    };
    // names[0] is kind -1.
    const int index = kind + 1;
    if (index < 0 || index >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QString::fromUtf8(names[index]);
}

QString getProductTypeName(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("ЗИМ");
    case 2:
    case 4:
        return QStringLiteral("КЛ");
    case 3:
        return QStringLiteral("ОРП");
    default:
        return QStringLiteral("invalid");
    }
}

// Each forbidden or control character becomes one space, so the length stays the same: "a/b:c"
// gives "a b c".
QString toValidFileName(QString name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar& c : name) {
        if (forbidden.contains(c))
            c = QLatin1Char(' ');
    }
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x1F]"));
    name.replace(controls, QStringLiteral(" "));
    return name;
}

// Appends text to result with a line feed after every n-th word; what result already holds stays.
// With n = 2, "a b c d e" gives "a b", "c d" and "e " on three lines. Runs of white space between
// words shrink to one space or one line feed, but n = 0 copies the text unchanged.
void wrapWords(const QString& text, QString& result, int n)
{
    if (n == 0) {
        result += text;
        return;
    }
    // The last word of the text gets no line feed after it.
    QString lastSection = text.section(QLatin1Char(' '), -1);
    // Text that ends in a space has an empty last section. Taking the last two sections gives the
    // last word with its space, so the start computed below is still that word's.
    if (lastSection.isEmpty())
        lastSection = text.section(QLatin1Char(' '), -2);
    const int lastSectionStart = text.length() - lastSection.length();

    static const QRegularExpression wordRx(QStringLiteral("(\\S+)"));
    int count = 0;
    auto it = wordRx.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString word = match.captured(1);
        if (++count != n) {
            result += word + QLatin1Char(' ');
            continue;
        }
        result += word;
        // Without this test a word count divisible by n would leave a line feed at the end: in "a
        // b c d" with n = 2, "d" starts at 6, which is not below 6, and gets none.
        if (match.capturedStart(1) < lastSectionStart)
            result += QLatin1Char('\n');
        count = 0;
    }
}

// A path that does not exist counts as removed. One failure does not stop the loop, so after false
// the other files may be gone; an empty list also answers false.
bool removeFiles(QStringList paths)
{
    if (paths.isEmpty())
        return false;
    QStringList failed;
    for (const QString& path : qAsConst(paths)) {
        QFile file(path);
        if (file.exists() && !file.remove())
            failed << path;
    }
    if (failed.isEmpty())
        return true;
    LOG_ERR << FS_ERR << "delete files error: " << failed;
    return false;
}

namespace {

QStringList readLocalIpAddresses()
{
    QStringList result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsRunning))
            continue;
        // The loopback interface on Linux reports this all-zero address.
        if (iface.hardwareAddress() == QLatin1String("00:00:00:00:00:00"))
            continue;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QString address = entry.ip().toString();
            // The dot picks out IPv4 addresses; the usual colon form of IPv6 is left out.
            if (address.contains(QLatin1Char('.')) && address != QLatin1String("127.0.0.1"))
                result << address;
        }
    }
    return result;
}

} // namespace

// Every journal row of the server's own names them: asking the kernel for
// every interface each time cost a flood of refused requests more than the
// requests themselves. An address that changes is seen within seconds.
QStringList getLocalIpAddresses()
{
    static constexpr qint64 kFreshMs = 5000;
    static QMutex mutex;
    static QElapsedTimer readAt;
    static QStringList addresses;
    QMutexLocker locker(&mutex);
    // The lock is held during the read, so callers that arrive meanwhile wait and share its
    // result. The timer is invalid until the first read, and an empty list is cached like any
    // other.
    if (!readAt.isValid() || readAt.elapsed() >= kFreshMs) {
        addresses = readLocalIpAddresses();
        readAt.start();
    }
    return addresses;
}

// Splits at separators but not at those behind a backslash. The escape stays in the piece,
// backslash included: "a\##b##c" gives "a\##b" and "c". Empty pieces are kept on both paths.
QStringList splitEscaped(QString text, QString separator)
{
    if (!text.contains(QLatin1Char('\\') + separator))
        return text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);

    static const QString sep = QStringLiteral("##");
    static const QString escapedSep = QStringLiteral("\\##");
    QStringList pieces;
    QString piece;
    int i = 0;
    while (i < text.size()) {
        // Must be tested first: otherwise the next branch would see the separator one character
        // after the backslash and split there.
        if (text.midRef(i).startsWith(escapedSep)) {
            piece += escapedSep;
            i += escapedSep.size();
        } else if (text.midRef(i + 1).startsWith(sep)) {
            if (text.at(i) != QLatin1Char('#'))
                piece += text.at(i);
            pieces << piece;
            piece.clear();
            i += 1 + sep.size();
        } else if (text.midRef(i).startsWith(sep)) {
            // Reached when a separator opens the text or directly follows another one; the piece
            // is then empty.
            pieces << piece;
            piece.clear();
            i += sep.size();
        } else {
            piece += text.at(i);
            ++i;
        }
    }
    pieces << piece;
    return pieces;
}

// Text that is not a number becomes 0 instead of being dropped, so positions match those in items.
QList<int> toIntList(const QStringList& items)
{
    QList<int> result;
    result.reserve(items.size());
    for (const QString& item : items)
        result << item.toInt();
    return result;
}

QList<qint64> toLongLongList(const QStringList& items)
{
    QList<qint64> result;
    result.reserve(items.size());
    for (const QString& item : items)
        result << item.toLongLong();
    return result;
}

QList<qint64> splitToLongLongList(QString text, QString separator)
{
    // Splitting an empty text would give one empty piece and so the list {0}; this keeps it empty.
    // An empty piece inside a longer text does become 0.
    if (text.isEmpty())
        return {};
    return toLongLongList(text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive));
}

// Returns the name without dir, which must end with a separator. For number 5 it tries "5",
// "5(1)", "5(2)" and so on. Unlike getUniqueFileName it creates nothing, so the name is not
// reserved.
QString getFreeCopyName(QString dir, qint64 number)
{
    QString name = QString::number(number);
    for (int counter = 1; QFile::exists(dir + name); ++counter)
        name = QStringLiteral("%1(%2)").arg(number).arg(counter);
    return name;
}

QString getEnvVariable(QString pattern)
{
    const QStringList environment = QProcess::systemEnvironment();
    // The expression must match a whole "NAME=value" entry, not just the name; the first match
    // counts.
    const int index = environment.indexOf(QRegExp(pattern));
    QString value;
    if (index >= 0) {
        const QStringList parts = environment.at(index).split(QLatin1Char('='));
        if (parts.size() == 2)
            value = parts.at(1);
    }
    if (value.isEmpty())
        value = QStringLiteral("unknown");
    // An environment value may be a secret, so only whether it was found is
    // logged.
    LOG_ERR << QStringLiteral("Variable for field: %1 >> %2")
                   .arg(pattern, value == QLatin1String("unknown") ? value : QStringLiteral("<found>"));
    return value;
}

QStringList variantsToStrings(const QVariantList& values)
{
    QStringList result;
    result.reserve(values.size());
    for (const QVariant& value : values)
        result << value.toString();
    return result;
}

// The array must end with a null pointer, which stops the loop; a null list gives an empty result.
QStringList cStringsToList(const char** list)
{
    QStringList result;
    if (!list)
        return result;
    for (; *list; ++list)
        result << QString::fromUtf8(*list);
    return result;
}

// 32 lower-case hex digits of the UTF-8 bytes. Stored passwords are compared in this form, so
// another encoding or algorithm would make existing digests stop matching.
QString passwordDigest(const QString& password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

// True also when there was nothing to change: no such file, a symbolic link, or a mode already
// closed to others. Links are skipped because setting permissions would act on their target.
bool keepOwnerOnly(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink())
        return true;
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther
                                            | QFileDevice::ExeOther;
    const QFileDevice::Permissions mode = info.permissions();
    if (!(mode & others))
        return true;
    // Removes the rights of others without adding any for the owner: 0644 becomes 0600, and 0755
    // becomes 0700.
    if (QFile::setPermissions(path, mode & owner))
        return true;
    LOG_ERR << FS_ERR << "cannot make owner-only:" << path;
    return false;
}

// The result is empty when the user cancels.
QString chooseBackupArchive()
{
    return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open File"), ServerSettings::getBackupPath(),
                                        QStringLiteral("Storage backups (*.7z)"));
}

bool restoreFromBackup(const QString& archive, QDialog* waitDialog)
{
    bool restored = false;
    BackupUtils restore;
    if (waitDialog) {
        QFutureWatcher<bool> watcher;
        // Connected before setFuture so that the end of a quick restore is not missed. The signal
        // arrives through the event loop that exec runs, and it closes the dialog.
        QObject::connect(&watcher, &QFutureWatcher<bool>::finished, waitDialog, &QDialog::accept);
        watcher.setFuture(QtConcurrent::run([&restore, archive] { return restore.restore(archive); }));
        waitDialog->exec();
        // The dialog may have been closed by other means: the result is
        // still the restore's own.
        watcher.waitForFinished();
        restored = watcher.result();
    } else {
        restored = restore.restore(archive);
    }
    const QString title = QStringLiteral("Восстановление резервных копий СЭД");
    if (restored) {
        QMessageBox::information(nullptr, title, QStringLiteral("Восстановление резервных копий СЭД успешно завершено"));
        return true;
    }
    // The administrator learns why here, not only from the journal.
    showFailure(nullptr, title, QStringLiteral("Не удалось восстановить резервные копии СЭД"),
                restore.restoreFailure());
    return false;
}

// Blocks until the box is closed. The reason is placed before a full stop, so it should come
// without one.
void showFailure(QWidget* parent, const QString& title, const QString& text, const QString& reason)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setInformativeText(QStringLiteral("Причина: %1.").arg(reason));
    box.exec();
}

} // namespace Utils
