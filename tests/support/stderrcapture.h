/*
 * Points the process's error descriptor at a file, so both stdio output and direct writes to it
 * land there, until restore() or the destructor puts the saved descriptor back.
 */
#pragma once

#include "testfiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

#include <unistd.h>

// Sends the process's error stream into a file for the duration of a test.
class StderrCapture
{
public:
    explicit StderrCapture(const QString& path)
        : m_path(path)
    {
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        FILE* file = fopen(QFile::encodeName(path).constData(), "w");
        dup2(fileno(file), STDERR_FILENO);
        fclose(file);
    }
    ~StderrCapture() { restore(); }

    QByteArray text() const
    {
        fflush(stderr);
        return readFile(m_path);
    }

    void restore()
    {
        // -1 marks a finished restore, so the destructor does nothing after an explicit call.
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

private:
    QString m_path;
    int m_saved = -1;
};
