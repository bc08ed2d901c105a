/*
 * Registers callbacks that build and run the login and administrators dialogs on demand, leaving
 * start-up independent of the dialog classes.
 */
#include "admintools.h"

#include "admindlg.h"
#include "authenticationdlg.h"
#include "service/startup.h"

namespace AdminTools {

void install()
{
    setAdminLoginRunner([] {
        AuthenticationDlg login(nullptr);
        return login.exec() == QDialog::Accepted;
    });
    setAdminsDialogRunner([] {
        AdminDlg admins(nullptr);
        return admins.exec();
    });
}

} // namespace AdminTools
