#pragma once

#include <QString>

// One estimate filed in the potential winner's offer folder of a tender lot.
struct WinnerEstimateInfo
{
    // Whether a folder path (ending with "/") is an offer folder below a lot:
    // it ends with "Оферта потенциального победителя/" and names a lot, both
    // with letter case ignored.
    static bool isOfferFolderPath(const QString& path)
    {
        return path.endsWith(QStringLiteral("Оферта потенциального победителя/"), Qt::CaseInsensitive)
               && path.contains(QStringLiteral("лот"), Qt::CaseInsensitive);
    }

    qint64 id = 0;
    qint64 parent_id = 0; // the offer folder
    QString name;
    QString path; // the offer folder's path, ending with "/"
    qint64 owner = 0;
    QString date; // "yyyyMMddhhmmss"
    // The estimate's sum exceeds the setting winner_important_value.
    bool important = false;
};
