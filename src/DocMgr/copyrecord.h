#pragma once

#include <QString>
#include <QtGlobal>

// What a copy puts in the storage before its rows are stored. A copy puts
// the version files of each new document in place as it makes it, and the
// rows of all of them follow in one transaction at its end; a process killed
// in between (or while a stopped copy removes its files again) would leave
// files that no row names and nothing would ever remove: thousands of them
// for a large folder.
//
// So before the first file of a new document is put in place, the
// document's id is written to a small file of the copy's own in
// "./storage/copying/"; once the rows are committed, or the copy is undone
// with its files, the record goes (settle). At the next start, before any
// channel opens, removeLeftovers() reads the records left: the version
// files ("<id>_<version>.ver") of every document they name that has no row
// in documents or doc_versions are removed, and nothing else is touched.
//
// The record is made at the first note, its first line and its name synced
// to the disk; each later note is one write, which the system keeps
// whatever becomes of the process. A copy that puts no file in place writes
// no record. Once made, the record may be settled on another thread than
// the one that noted (a failed write is undone on a pool thread), never on
// two at once.
class CopyRecord
{
public:
    CopyRecord() = default;
    // Closes the record and leaves it for the next start unless settled:
    // without a settle nobody knows that the files have a row.
    ~CopyRecord();

    // Names a new document of the copy before any of its files is put in
    // place. False, with an error line, when the record cannot be written:
    // the copy must not put the document's files in place then.
    bool note(qint64 docId);
    // The copy's rows are stored, or its files removed: the record goes.
    void settle();

    // Where the records are kept.
    static QString folder();
    // At start, while no copy runs: removes the version files of the
    // documents that the records left name and no row names, then the
    // records. When the storage database cannot be read, nothing is removed
    // and the records stay for the next start. Whatever else is in the
    // folder (a name the server does not give, a link, a folder) is left in
    // place and named in an error line. The number of files removed.
    static int removeLeftovers();

private:
    Q_DISABLE_COPY(CopyRecord)

    bool open();

    int m_fd = -1;
    QString m_path;
};
