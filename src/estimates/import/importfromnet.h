#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <memory>

class DocInfo;
class QProgressDialog;

// Brings the work of the networked estimating program into the storage in
// one pass: its export (an SQLite file named "smetdb_from_net" with folders
// of estimate files beside it) becomes a new folder tree under the storage
// root named "загрузка_" and the import time, with group, building and
// contract folders, estimates, calculations, plans and attached documents.
// Every item with a file gets version 1, its file scrambled into the storage.
// Files are taken only from inside the export's folder: a link that leads
// out of it is not followed.
//
// Runs in the administration GUI while the service is stopped: it writes the
// storage database (through the SQL command thread, in order, parents before
// children) and the storage folder, and touches no cache. One object runs
// once; failures are logged, nothing is undone.
class ImportFromNet
{
public:
    ImportFromNet();
    ~ImportFromNet();

    // False, with what went wrong in failure, when nothing could be imported:
    // the file is no such export, or the storage database cannot be read.
    bool run(int author, const QString& path, QString* failure = nullptr);

private:
    Q_DISABLE_COPY(ImportFromNet)

    // Rows by a key column; several rows may share a key, and value() gives
    // the one read last.
    using Table = QMultiHash<qint64, QSqlRecord>;

    bool readSource(const QString& databasePath);
    void insertTree(const QSqlRecord& root);
    // Writes one node under parentId, named apart from siblingNames; the name
    // given, empty when nothing was written. folderId: the new document's id
    // when its children go below it, else 0.
    QString insertItem(const QSqlRecord& node, qint64 parentId, const QStringList& siblingNames, qint64* folderId);
    bool fillItem(const QSqlRecord& node, DocInfo& item) const;
    void fillBuilding(qint64 objectId, DocInfo& item) const;
    QString contractName(qint64 contractId) const;
    static QString makeUniqueName(QString name, const QStringList& siblingNames);
    bool readLargestId();
    qint64 nextDocId();
    void writeItem(const DocInfo& item) const;
    bool copyVersionFile(const DocInfo& item) const;
    QString sourceFile(const QString& subFolder, const QString& fileName) const;
    // The file's path with every link resolved, when that lies inside the
    // export's folder; empty otherwise.
    QString insideExport(const QString& path) const;
    QList<QSqlRecord> orderedChildren(qint64 smetId) const;
    void showProgress(int maximum);
    void stepProgress();

    qint64 m_idCounter = -1;
    qint32 m_author = 0;
    Table m_struct;
    Table m_smetsLoc;
    Table m_object;
    Table m_dogovor;
    Table m_dogovorByObject;
    Table m_smetsOb;
    Table m_smetsSv;
    Table m_smetsNcs;
    Table m_smetsNckr;
    Table m_calplans;
    Table m_partner;
    Table m_docum;
    QString m_stamp;
    QString m_sourceFolder;
    // The same with every link resolved, and a "/" at its end.
    QString m_realSourceFolder;
    // The folder nodes being descended into: meeting one of them again
    // means the export's structure has a cycle.
    QSet<qint64> m_descent;
    std::unique_ptr<QProgressDialog> m_progress;
};
