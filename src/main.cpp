#include "DocMgr/docattributewrites.h"
#include "Settings/settingsdlg.h"
#include "userManagement/Admins/admintools.h"
#include "service/qtservicecontroller.h"
#include "service/servicecontrolcodes.h"
#include "service/startup.h"
#include "texts.h"

int main(int argc, char** argv)
{
    // A change of attribute definitions asks the installed service to reload
    // its attributes cache.
    DocAttributeMgr::setReloadRequest(
        [] { QtServiceController(g_serviceName).sendCommand(ServiceControlCode::ReloadAttributes); });
    AdminTools::install();
    setSettingsWindowRunner([] {
        SettingsDlg window(nullptr);
        return window.exec();
    });
    return qMain(argc, argv);
}
