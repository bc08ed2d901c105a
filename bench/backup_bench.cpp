// MiB per second of the backup job (Utils::runBackup: a snapshot of the
// storage database, then 7z over the storage folder) next to plain 7z with
// the same switches on the same files in the same run.
//
//   backup_bench [--mib N] [--files F] [--dir PATH]
//
// A scratch program directory is made under PATH (default: the system's
// temporary folder) with a storage folder of F version files, N MiB in all,
// spread over folders of 100; half of each file repeats (as text does), half
// does not. The password goes to both runs on 7z's standard input.

#include "backuputils.h"
#include "serversettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

bool makeStorage(const QString& root, qint64 bytes, int files)
{
    QRandomGenerator random(7);
    const qint64 perFile = qMax<qint64>(1, bytes / files);
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/storage/%2").arg(root).arg(i / 100);
        if (!QDir().mkpath(folder))
            return false;
        QByteArray data(int(perFile), Qt::Uninitialized);
        const int half = data.size() / 2;
        for (int j = 0; j < half; j += 4) {
            const quint32 word = random.generate();
            memcpy(data.data() + j, &word, size_t(qMin(4, half - j)));
        }
        for (int j = half; j < data.size(); ++j)
            data[j] = char('a' + (j % 23));
        QFile file(QStringLiteral("%1/%2_1").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return false;
    }
    return true;
}

bool makeDatabase(const QString& path)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(path);
        ok = db.open() && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (v TEXT)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return ok;
}

double mibPerSecond(qint64 bytes, qint64 ns)
{
    return ns > 0 ? (double(bytes) / (1024.0 * 1024.0)) * 1e9 / double(ns) : 0.0;
}

// Plain 7z on the same files with the same switches.
qint64 plain7z(const QString& root, const QString& archive)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setWorkingDirectory(root);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-ssw"),
                                         QStringLiteral("-mhe=on"), QStringLiteral("-p"), archive,
                                         QStringLiteral("storage"), QStringLiteral("bases/storage_db")});
    process.waitForStarted();
    process.write(ServerSettings::getBackupArchivePassword().toUtf8() + '\n');
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return process.exitCode() == 0 ? timer.nsecsElapsed() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("mib"), QStringLiteral("Total MiB of version files."), QStringLiteral("N"),
                        QStringLiteral("2048")},
                       {QStringLiteral("files"), QStringLiteral("Number of version files."), QStringLiteral("F"),
                        QStringLiteral("4000")},
                       {QStringLiteral("dir"), QStringLiteral("Scratch folder."), QStringLiteral("PATH"),
                        QDir::tempPath()}});
    parser.process(app);
    const qint64 bytes = parser.value(QStringLiteral("mib")).toLongLong() * 1024 * 1024;
    const int files = qMax(1, parser.value(QStringLiteral("files")).toInt());
    QTemporaryDir scratch(parser.value(QStringLiteral("dir")) + QStringLiteral("/backup_bench-XXXXXX"));
    QTextStream out(stdout);
    if (!scratch.isValid()) {
        out << "cannot make the scratch folder\n";
        return 1;
    }
    const QString root = scratch.path();
    qputenv("ZIM_HOME", root.toUtf8());
    qputenv("ZIM_REGISTRY_DIR", (root + QStringLiteral("/registry")).toUtf8());
    QDir::setCurrent(root);
    if (!makeStorage(root, bytes, files) || !QDir().mkpath(QStringLiteral("bases"))
        || !makeDatabase(QStringLiteral("bases/storage_db"))) {
        out << "cannot make the storage\n";
        return 1;
    }
    QString archives = root + QStringLiteral("/archives");
    ServerSettings::setBackupPath(archives);

    QElapsedTimer timer;
    timer.start();
    const bool made = Utils::runBackup();
    const qint64 jobNs = timer.nsecsElapsed();
    const qint64 plainNs = plain7z(root, root + QStringLiteral("/plain.7z"));
    if (!made || plainNs < 0) {
        out << "a backup failed\n";
        return 1;
    }
    const double job = mibPerSecond(bytes, jobNs);
    const double plain = mibPerSecond(bytes, plainNs);
    out << QStringLiteral("%1 MiB in %2 files\n").arg(bytes / (1024 * 1024)).arg(files);
    out << QStringLiteral("Utils::runBackup: %1 MiB/s (%2 s)\n").arg(job, 0, 'f', 1).arg(jobNs / 1e9, 0, 'f', 2);
    out << QStringLiteral("plain 7z:         %1 MiB/s (%2 s)\n").arg(plain, 0, 'f', 1).arg(plainNs / 1e9, 0, 'f', 2);
    out << QStringLiteral("ratio: %1\n").arg(plain > 0 ? job / plain : 0.0, 0, 'f', 2);
    return 0;
}
