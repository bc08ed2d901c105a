#pragma once

#include <QList>
#include <QPair>
#include <QString>

// A rights mask is a text with one character per right; '1' grants the right
// at its index, any other character withholds it. A user's mask is the union
// of the masks of the user's roles.
namespace RightsMask {

const int Length = 64;

// The rights the server itself tests; the others matter only to the clients.
enum Right {
    Admin = 0,
    ManageGroupUsers = 1,
    ManageAllUsers = 2,
    ReadAllDocuments = 3,
    WriteAllDocuments = 4,
    FullAccessAllDocuments = 5,
    SendToCheck = 6,
    ShowCheckTabAlways = 7,
    AssignChecker = 12,
    DoCheck = 13,
    StartCheckSelf = 14,
    IgnoreCheckLimits = 15,
    ManageConclusionAsChecker = 16,
    ManageConclusionAsGroupAssigner = 17,
    ReadConclusionsAsResponsible = 18,
    ReadConclusionsInResponsibleGroup = 19,
    ReadConclusionsInAuthorGroup = 20,
    ManageConclusionsAlways = 21,
    HideHistoryTab = 24,
    HidePermissionsTab = 25,
    HideLinksTab = 27,
    HideAttachmentsTab = 28,
    ReadAccessJournal = 47,
    ViewGroupUsers = 48,
    ViewAllUsers = 49,
    ForbidEstimatesOutsideObjects = 50,
    ForbidEditingCompanyCollections = 51,
    WriteAllDocumentsExceptCheck = 58,
    ShareAgreementTemplates = 60,
    CumulativeStatements = 63,
};

// 64 characters '0': no right at all.
QString emptyMask();

// Whether the mask grants the right at index. An administrator (character 0
// is '1') holds every right except the hide-a-tab and forbid rights and the
// cumulative-statements right, which needs its own '1'; right 7 (show the
// check tab always) implies right 6 (send to check). Never fails: an index
// outside the mask is withheld.
bool hasRight(const QString& mask, int index);

// The rights as the role editor shows them: group captions, each with its
// rights (index and caption) in display order. Covers every index 0-63.
struct RightGroup
{
    QString caption;
    QList<QPair<int, QString>> rights;
};
const QList<RightGroup>& rightGroups();

} // namespace RightsMask
