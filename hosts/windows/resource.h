// Resource ids of Kovrant.exe (kovrant.rc).
#pragma once

#define IDI_KOVRANT 102
#define IDS_TRAY_TIP 102
#define IDR_TRAY_MENU 129
#define ID_TRAY_QUIT 32771
