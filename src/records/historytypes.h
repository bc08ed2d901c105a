#pragma once

// The document-history types, named once for every layer that reads or
// writes doc_history (the schema upgrades below the caches too).
struct HistoryTypes
{
    // The history types: column type of doc_history and the news item's
    // action. The params of each are described where it is recorded.
    enum Type {
        NewVersion = 1,
        VersionDownload = 2,
        PasswordChange = 3,
        NewAttachmentVersion = 4, // recorded on the attachment's owner
        AttachmentDeleted = 5,
        AttachmentEdit = 6,
        AttachmentDownload = 7,
        Edit = 8,
        PermissionsChange = 9,
        InheritanceOn = 10,
        CheckFieldsChange = 11,
        ConclusionCreated = 14,
        ConclusionDeleted = 15,
        ConclusionEdited = 16,
        SubscriptionsChange = 17,
        VersionCommentChange = 18,
        Move = 19,
    };
};
