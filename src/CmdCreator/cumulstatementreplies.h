#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

class CumulStatementInfo;
class DocInfo;
class RecordSources;

// The answers of the cumulative-statement commands. Tree form. Most send the
// statement's rows back after a change (one "item_info" per row, in the order
// given); two list documents.
namespace CmdCreator {

using CumulStatementRows = QList<QSharedPointer<CumulStatementInfo>>;

// The statement document just created, on the root.
QString createCumulativeStatement(const DocInfo& record, const RecordSources& sources);
// csId: 0 when no statement is concerned.
QString getEstimatesForConnect(const QString& dataEstimatesForConnect, const QString& csName,
                               qint64 csId);
QString createTextRow(const CumulStatementRows& rows);
QString cutAndPasteRow(const CumulStatementRows& rows);
QString showChangesCumulStatement(const CumulStatementRows& rows);
QString removeEstimatesCumulStatement(const CumulStatementRows& rows, int resultRemoveCode);
QString createConnection(const CumulStatementRows& rows, int resultCode);
QString breakConnection(const CumulStatementRows& rows, int resultCode);
// version: the statement's highest version number.
QString updateCumulStatement(const CumulStatementRows& rows, qint64 version, bool isNewVersion,
                             bool isShowChanges);
QString getFolderCumulStatement(const QList<DocInfo>& documents, qint64 folderId,
                                const RecordSources& sources);
QString getEstimatesCumulStatement(const QList<DocInfo>& documents, const RecordSources& sources);

} // namespace CmdCreator
