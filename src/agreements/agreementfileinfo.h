#pragma once

#include <QString>

// One document attached to an approver's answer (a row of doc_agreements).
struct AgreementFileInfo
{
    qint64 id = 0;
    qint64 parent_doc_id = 0; // the document whose approval sheet it belongs to
    qint64 employee_id = 0;   // the approver row (agreements) of the answer
    qint64 doc_id = 0;        // the attached document of the tree
    QString filename;         // "name.extension" of the attached document
};
