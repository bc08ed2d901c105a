#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// A fresh program directory for one test: made current, and the registry and
// run-time folders of the platform layers placed inside it, so a test never
// touches another test's settings or a real installation.
class TestProgramDir
{
public:
    TestProgramDir()
        : m_oldCurrent(QDir::currentPath())
    {
        QVERIFY2(m_dir.isValid(), "cannot create a temporary program directory");
        QDir::setCurrent(m_dir.path());
        qputenv("ZIM_HOME", m_dir.path().toUtf8());
        qputenv("ZIM_REGISTRY_DIR", (m_dir.path() + "/registry").toUtf8());
        qputenv("ZIM_RUN_DIR", (m_dir.path() + "/run").toUtf8());
    }
    ~TestProgramDir() { QDir::setCurrent(m_oldCurrent); }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_oldCurrent;
};
