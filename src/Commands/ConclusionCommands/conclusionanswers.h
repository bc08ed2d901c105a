#pragma once

#include <QString>

class DocInfo;
struct SessionUserInfo;

// What the conclusion commands answer besides their own replies.
namespace ConclusionAnswers {

// "information::error" codes: a request that no longer matches the stored
// conclusion (a stale name or mail list, an approver added twice, an answer
// from someone who is no approver), and a write the storage refused.
const int kStale = 12;
const int kNotStored = 4;

// "command::access_denied" for the checked item parentId, with the user's
// mask on it and its inheritance flag.
QString accessDenied(qint64 parentId, int perms);

} // namespace ConclusionAnswers
