#include "programdir.h"
#include "registry.h"

#include "testprogramdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

namespace {

const char* const kServerKey = "HKEY_LOCAL_MACHINE\\Software\\ZimStorageServer";

// Octal modes as the library's flags: each octal digit is one hexadecimal
// digit of them.
QFileDevice::Permissions flagsOf(int mode)
{
    const int owner = (mode >> 6) & 7;
    const int group = (mode >> 3) & 7;
    const int others = mode & 7;
    return QFileDevice::Permissions((owner << 12) | (group << 4) | others);
}

// The mode of the file at path, without the current user's flags, which
// tell what root may do rather than the mode.
QFileDevice::Permissions modeOf(const QString& path)
{
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Writes one value and reports whether the store accepted it.
bool writeOne(const QString& keyPath)
{
    auto settings = Registry::open(keyPath);
    settings->setValue("cmd_port", 1234);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir = std::make_unique<TestProgramDir>(); }
    void cleanup() { m_dir.reset(); }

    void programDirectoryFollowsZimHome();
    void iniPath_data();
    void iniPath();
    void iniPathWithoutRegistryDirUsesProgramDirectory();
    void openCreatesOwnerOnlyFile();
    void writtenValueReadsBackAndStaysOwnerOnly();
    void openTightensAnExistingFile_data();
    void openTightensAnExistingFile();
    void failedWriteIsReported_data();
    void failedWriteIsReported();
    void existsAndRemove();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void TestRegistry::programDirectoryFollowsZimHome()
{
    QCOMPARE(programDirectory(), m_dir->path());
    const QByteArray home = qgetenv("ZIM_HOME");
    qunsetenv("ZIM_HOME");
    QCOMPARE(programDirectory(), QCoreApplication::applicationDirPath());
    qputenv("ZIM_HOME", home);
}

void TestRegistry::iniPath_data()
{
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("relative");
    QTest::newRow("server key") << kServerKey << "HKEY_LOCAL_MACHINE/Software/ZimStorageServer.ini";
    QTest::newRow("service entry")
        << "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZimStorageServer"
        << "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/ZimStorageServer.ini";
    QTest::newRow("forward slashes") << "A/B" << "A/B.ini";
    // A key path never leads out of the registry folder.
    QTest::newRow("parent steps") << "A\\..\\..\\B" << "A/B.ini";
    QTest::newRow("leading separator") << "\\A\\\\B" << "A/B.ini";
}

void TestRegistry::iniPath()
{
    QFETCH(QString, keyPath);
    QFETCH(QString, relative);
    QCOMPARE(Registry::iniPath(keyPath), m_dir->path() + "/registry/" + relative);
}

void TestRegistry::iniPathWithoutRegistryDirUsesProgramDirectory()
{
    const QByteArray registryDir = qgetenv("ZIM_REGISTRY_DIR");
    qputenv("ZIM_REGISTRY_DIR", m_dir->filePath("elsewhere").toUtf8());
    QCOMPARE(Registry::iniPath("K"), m_dir->filePath("elsewhere/K.ini"));
    qunsetenv("ZIM_REGISTRY_DIR");
    QCOMPARE(Registry::iniPath("K"), m_dir->path() + "/registry/K.ini");
    qputenv("ZIM_REGISTRY_DIR", registryDir);
}

void TestRegistry::openCreatesOwnerOnlyFile()
{
    const QString path = Registry::iniPath(kServerKey);
    QVERIFY(!QFileInfo::exists(path));
    auto settings = Registry::open(kServerKey);
    QCOMPARE(settings->fileName(), path);
    QCOMPARE(settings->format(), QSettings::IniFormat);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void TestRegistry::writtenValueReadsBackAndStaysOwnerOnly()
{
    QVERIFY(writeOne(kServerKey));
    QCOMPARE(Registry::open(kServerKey)->value("cmd_port").toInt(), 1234);
    // The settings library rewrites the file; the owner-only mode must survive.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFile::permissions(Registry::iniPath(kServerKey)) & others, QFileDevice::Permissions());
}

// A file made before files were created owner-only, or copied in, loses
// every permission of group and others; the owner's stay as they were, so
// a read-only file still stands for "no administrator rights".
void TestRegistry::openTightensAnExistingFile_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("0644") << 0644 << 0600;
    QTest::newRow("0666") << 0666 << 0600;
    QTest::newRow("0640") << 0640 << 0600;
    QTest::newRow("read-only 0444") << 0444 << 0400;
    QTest::newRow("already 0600") << 0600 << 0600;
}

void TestRegistry::openTightensAnExistingFile()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QVERIFY(writeOne(kServerKey));
    const QString path = Registry::iniPath(kServerKey);
    QVERIFY(QFile::setPermissions(path, flagsOf(before)));
    QCOMPARE(Registry::open(kServerKey)->value("cmd_port").toInt(), 1234);
    QCOMPARE(modeOf(path), flagsOf(after));
    QVERIFY(QFile::setPermissions(path, flagsOf(0600)));
}

void TestRegistry::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("blocker");
    // The tests may run as root, for whom a read-only file is still writable.
    QTest::newRow("folder in place of the file") << "registry/HKEY_LOCAL_MACHINE/Software/ZimStorageServer.ini/";
    QTest::newRow("file in place of a parent folder") << "registry/HKEY_LOCAL_MACHINE";
}

void TestRegistry::failedWriteIsReported()
{
    QFETCH(QString, blocker);
    if (blocker.endsWith('/')) {
        QVERIFY(QDir().mkpath(blocker));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(blocker).path()));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(!writeOne(kServerKey));
}

void TestRegistry::existsAndRemove()
{
    const QString key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZimStorageServer";
    const QString subKey = key + "\\Parameters";
    const QString sibling = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Other";
    QVERIFY(!Registry::exists(key));
    QVERIFY(writeOne(key));
    QVERIFY(writeOne(subKey));
    QVERIFY(writeOne(sibling));
    QVERIFY(Registry::exists(key));

    // Removing a key takes its sub-keys with it.
    QVERIFY(Registry::remove(key));
    QVERIFY(!Registry::exists(key));
    QVERIFY(!Registry::exists(subKey));
    QVERIFY(Registry::exists(sibling));
    // Removing what is already gone is no failure.
    QVERIFY(Registry::remove(key));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
