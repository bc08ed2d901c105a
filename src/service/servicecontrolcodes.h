#pragma once

// The user control codes the running service answers (0 to 127; the service
// manager delivers them as the code plus 128). The administration tools send
// them after changing what a cache holds.
namespace ServiceControlCode {

enum Code : int {
    ReloadPermissions = 3,
    ReloadUsers = 4,
    ReloadStatuses = 5,
    ReloadDocuments = 6,
    ReinitMail = 7, // the mail scheduler re-reads the mail settings
    ReloadEstimateKinds = 8,
    ReloadAttributes = 9,
    ReloadSchemas = 10,
    ReinitDomainSync = 11, // the domain synchronisation re-reads its time
    ScheduleStop = 12,
};

// The codes run without a gap from the first to the last; every other code
// is ignored by the service and refused by "-c".
constexpr int kFirst = ReloadPermissions;
constexpr int kLast = ScheduleStop;

} // namespace ServiceControlCode
