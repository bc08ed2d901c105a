#pragma once

#include "backuputils.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QDateTime>
#include <QDir>

// A program directory's data as a restore finds them: an empty storage
// database and the stored file "storage/doc.txt" holding "backed up", in an
// archive made at moment. True when the archive was made.
inline bool backUpSampleData(const TestProgramDir& dir, const QDateTime& moment)
{
    return QDir().mkpath(dir.filePath("bases")) && QDir().mkpath(dir.filePath("storage"))
           && writeFile(dir.filePath("bases/storage_db"), QByteArray())
           && writeFile(dir.filePath("storage/doc.txt"), "backed up") && BackupUtils().backup(moment);
}
