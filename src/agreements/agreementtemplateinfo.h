#pragma once

#include <QString>

// One folder or template of the approval templates tree (a row of
// templates_tree_agreement).
struct AgreementTemplateInfo
{
    // The folder that holds the top items; it has no row.
    static constexpr qint64 kRoot = 0;

    qint64 id = 0;
    qint64 parentFolderId = 0; // the folder one level above the item's folder
    qint64 curFolderId = 0;    // the folder the item lies in; 0 is the root
    qint64 ownerId = 0;
    qint8 type = 0;      // folder or template, as the client sets it
    qint8 typeOwner = 0; // 1: seen only within the owner's division
    QString name;
};
