#pragma once

// The administration tools are Russian whatever the process locale says: Qt's
// own texts (standard buttons, file and colour dialogs, context menus) come
// from its Russian catalogue, and dates and day names are Russian. Called once
// by every tool before its first window; false when the catalogue is missing.
bool installRussianTexts();
