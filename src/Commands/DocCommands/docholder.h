#pragma once

#include "records/docinfo.h"

#include <QList>
#include <QString>

class SessionUserInfo;

// The folder that holds a document, opened with the document among its
// items, as the commands that show a document in its place answer it; or
// why that cannot be.
struct DocHolder
{
    enum Outcome {
        Opened,
        ParentIsZero,      // the document hangs under id 0, which is no folder
        ParentNotCached,
        ParentNotReadable, // the user's mask on the parent itself
        ChainNotReadable,  // the user's mask along the parent's way to the top
        NotVisible,        // the document is not among what the user sees
    };

    Outcome outcome = Opened;
    // Whether the document itself is cached; one that is not counts as
    // lying at the top.
    bool docCached = false;
    // The parent with the user's mask and its bread crumbs; "..." at the
    // top.
    DocInfo folder;
    QList<DocInfo> items;
    QString path;
};

// With checkChain the user must also be able to read along the parent's way
// to the top.
DocHolder openDocHolder(qint64 docId, const SessionUserInfo& user, bool checkChain);

// The "information::error" code of a command that opens a document's
// holder and cannot: 10 when the document or its folder cannot be found, 11
// when the user may not see it there; 0 when it opened.
int docHolderErrorCode(const DocHolder& holder);
