#pragma once

// The journal event types: the value of access_history.event_type. The
// numbers are stored, so they never change; AccessMonitoringMgr::eventTypeName
// gives the name of each.
enum class AccessEventType : int {
    Login = 0,
    Logout = 1,
    CreateDoc = 2,
    CreateVer = 3,
    DeleteDoc = 4,
    EditDoc = 5,
    ViewDoc = 6,
    CreateFolder = 7,
    DeleteFolder = 8,
    EditFolder = 9,
    SaveToFile = 10,
    ErrorServer = 11,
    ErrorClient = 12,
    Print = 13,
    CatalogEdit = 14,
    FirmSb = 15,
    EditPermission = 16,
    OutputToPrinter = 17,
    EditUser = 18,
    CreateCumulStatement = 19,
    CreateBuilding = 20,
};

// The action of a row that journals a user's request for a document that
// was refused, under the event type the request would have made (a row of
// what was done keeps -1): the code the file channel answered. Stored, so
// the numbers never change; 2 would make the row one of an unknown login.
enum class AccessRefusal : int {
    WrongPassword = 5,
    NoRights = 9,
};

constexpr bool isAccessRefusal(int action)
{
    return action == int(AccessRefusal::WrongPassword) || action == int(AccessRefusal::NoRights);
}
