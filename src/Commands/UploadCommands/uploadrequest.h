#pragma once

#include "records/docinfo.h"

#include <QDateTime>
#include <QString>

class QDomElement;

// How the document requests that end an upload are read. Nothing is
// checked here: an attribute that is missing reads as empty text, a number
// that is empty or malformed as 0, and a number kept in a narrower field
// (an 8-bit kind, a 16-bit count) keeps its low bits. Texts are taken as
// they are. The session's user is the command's to fill in.
namespace UploadRequest {

// "command::create_doc": the new document with its version 1 (dated now,
// as its creation and change date are), its acts (kind 2 only), attribute
// values and the first "cumul_item" row; filePath is the uploaded file.
ExpandedDocInfo readCreateDoc(const QDomElement& request, const QString& filePath, const QDateTime& now);
// "command::create_doc_version": the version of document "id", numbered
// later (version 0), dated now, with its acts (kind 2 only) and the first
// "cumul_item" row, whose date of issue is the version's day.
ExpandedDocInfo readCreateDocVersion(const QDomElement& request, const QString& filePath, const QDateTime& now);

} // namespace UploadRequest
