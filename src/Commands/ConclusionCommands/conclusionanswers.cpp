/*
 * Builds the refusal sent for a checked item, taking the inheritance flag from the item's record
 * in the documents cache.
 */
#include "Commands/ConclusionCommands/conclusionanswers.h"

#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"

namespace ConclusionAnswers {

QString accessDenied(qint64 parentId, int perms)
{
    DocInfo parent;
    DocumentsCache::instance()->getDocument(parentId, parent);
    return CmdCreator::accessDenied(parentId, perms, parent.parent_perm);
}

} // namespace ConclusionAnswers
