#pragma once

#include "agreements/agreementfileinfo.h"
#include "records/agreementinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

class SheetDb;

// A document's approval sheet: its stage and approver rows (agreements) and
// the documents attached to the approvers' answers (doc_agreements), with
// the rules the sheet requests share.
namespace AgreementSheet {

// Row kinds of agreements and templates_agreement.
enum RowType : qint8 {
    ApproverRow = 25,
    StageRow = 26,
};

// Results of a row (res_agree).
enum Result : qint8 {
    NotSent = -2,
    Waiting = -1,
    NotAgreed = 0,
    Agreed = 2,
};

// Subscription mask of the approvers asked by a sent stage.
const qint8 kApprovalSubscription = 3;

// The most rows a sheet or a template holds, and so the most one request
// names. A sheet has tens; a request's reads and writes run as one unit on
// the thread that every write shares, so no request may make that unit long.
const int kMaxSheetRows = 1000;

// Appends the document's rows and attachment rows to the lists, in the
// order the database returns them. False, with the lists as far as they were
// read, when the storage database cannot be read; a document without a
// sheet reads as two empty lists.
bool loadAgreements(qint64 docId, QList<AgreementInfo>& agreements, QList<AgreementFileInfo>& files);

// Whether the document's sheet, read on db, takes `added` more rows within
// kMaxSheetRows; false also when it cannot be read.
bool hasRoomFor(SheetDb& db, qint64 docId, int added);

// A stage caption "Этап N" with N moved by delta; any other text unchanged.
QString renumberedStageName(const QString& name, int delta);

// The rows of a ";"-joined list of a request: the text split with empty
// pieces kept, an empty text an empty list. False, with rows untouched, for a
// list of more than kMaxSheetRows, which is refused before it is split.
bool splitList(const QString& text, QStringList* rows);

// Each entry of the list as a number; false when one is not a number.
bool toNumbers(const QStringList& texts, QList<qint64>* numbers);

// The kind's word, a blank and one more than the number of the last name
// in the list that is the word, a blank and a number ("Шаблон 2" -> "Шаблон 3").
QString nextDefaultName(const QStringList& names, const QString& word);

} // namespace AgreementSheet
